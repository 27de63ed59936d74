// Copy-on-write holder of one configuration record: readers take shared snapshots,
// writers prepare a pending draft and apply or discard it, or run an optimistic
// modify that commits only when nobody committed meanwhile. Several records can be
// claimed together through their layers (begin_all / commit_all).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"
#include "draft/notify.hpp"

namespace draft {

inline constexpr std::string_view kOptimisticLockFailed =
    "Optimistic lock failed: Committed data has changed during async operation";

namespace detail {

// What a layer needs of a Draft, independent of the record type.
struct LayerState {
    virtual ~LayerState() = default;
    virtual void apply() = 0;
    virtual void discard() = 0;

    std::atomic<bool> layer_busy{false};
    std::atomic<bool> edit_gate{false};
    Notify notify;
};

}  // namespace detail

// Holds the edit gate of one Draft; releasing it wakes the next waiter.
class DraftEditGuard {
  public:
    DraftEditGuard() = default;
    explicit DraftEditGuard(std::shared_ptr<detail::LayerState> state) : state_(std::move(state)) {}
    DraftEditGuard(DraftEditGuard&& other) noexcept = default;
    DraftEditGuard& operator=(DraftEditGuard&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    DraftEditGuard(const DraftEditGuard&) = delete;
    DraftEditGuard& operator=(const DraftEditGuard&) = delete;
    ~DraftEditGuard() { release(); }

    void release() {
        if (auto s = std::move(state_)) {
            s->edit_gate.store(false, std::memory_order_release);
            s->notify.notify_one();
        }
    }

  private:
    std::shared_ptr<detail::LayerState> state_;
};

// The face of a Draft that an edit set uses.
class DraftLayer {
  public:
    DraftLayer(std::shared_ptr<detail::LayerState> state, std::string_view name)
        : state_(std::move(state)), name_(name) {}

    bool try_begin() {
        bool expected = false;
        return state_->layer_busy.compare_exchange_strong(expected, true,
                                                          std::memory_order_acq_rel);
    }
    void release() { state_->layer_busy.store(false, std::memory_order_release); }
    void apply() { state_->apply(); }
    void discard() { state_->discard(); }
    std::string_view name() const { return name_; }
    bool busy() const { return state_->layer_busy.load(std::memory_order_acquire); }

  private:
    std::shared_ptr<detail::LayerState> state_;
    std::string_view name_;
};

struct DraftBusy {
    std::string_view layer;
    std::string message() const {
        return "configuration layer " + std::string(layer) + " is being changed elsewhere";
    }
};

// Layers claimed together; dropping the set without commit_all discards every draft.
class DraftEditSet {
  public:
    DraftEditSet() = default;
    explicit DraftEditSet(std::vector<DraftLayer> layers) : layers_(std::move(layers)) {}
    DraftEditSet(DraftEditSet&& other) noexcept : layers_(std::move(other.layers_)) {
        other.layers_.clear();
    }
    DraftEditSet& operator=(DraftEditSet&& other) noexcept {
        if (this != &other) {
            drop();
            layers_ = std::move(other.layers_);
            other.layers_.clear();
        }
        return *this;
    }
    DraftEditSet(const DraftEditSet&) = delete;
    DraftEditSet& operator=(const DraftEditSet&) = delete;
    ~DraftEditSet() { drop(); }

    std::size_t size() const { return layers_.size(); }

  private:
    friend void commit_all(DraftEditSet set);

    void drop() {
        for (auto& l : layers_) {
            l.discard();
            l.release();
        }
        layers_.clear();
    }

    std::vector<DraftLayer> layers_;
};

// Claims every layer or none; never waits.
std::expected<DraftEditSet, DraftBusy> begin_all(std::vector<DraftLayer> layers);

// Applies every layer, then releases every layer.
void commit_all(DraftEditSet set);

template <class T>
class Draft {
    struct State final : detail::LayerState {
        explicit State(T value) : committed(std::make_shared<T>(std::move(value))) {}

        void apply() override {
            std::shared_ptr<T> old;  // released outside the lock
            std::lock_guard lock(mutex);
            if (draft) {
                old = std::exchange(committed, std::move(draft));
                draft.reset();
            }
        }
        void discard() override {
            std::shared_ptr<T> old;
            std::lock_guard lock(mutex);
            old = std::move(draft);
            draft.reset();
        }

        mutable std::mutex mutex;
        std::shared_ptr<T> committed;
        std::shared_ptr<T> draft;
        // Readers still holding the draft. Its use count would say the same, but is read
        // without ordering: a reader's last reads would not be ordered before an edit in place.
        std::shared_ptr<std::atomic<long>> draft_readers = std::make_shared<std::atomic<long>>(0);
    };

  public:
    explicit Draft(T value) : state_(std::make_shared<State>(std::move(value))) {}

    std::shared_ptr<const T> committed() const {
        std::lock_guard lock(state_->mutex);
        return state_->committed;
    }

    std::shared_ptr<const T> latest() const {
        std::lock_guard lock(state_->mutex);
        if (!state_->draft) return state_->committed;
        auto readers = state_->draft_readers;
        readers->fetch_add(1, std::memory_order_relaxed);
        return std::shared_ptr<const T>(state_->draft.get(),
                                        [value = state_->draft, readers](const T*) {
                                            readers->fetch_sub(1, std::memory_order_release);
                                        });
    }

    // Runs a short synchronous edit on the pending draft (made from the committed value
    // when there is none), copying the value only when a reader still holds it.
    template <class F>
    auto edit_draft(F&& edit) -> std::invoke_result_t<F, T&> {
        std::lock_guard lock(state_->mutex);
        std::shared_ptr<T> value;
        if (state_->draft && state_->draft_readers->load(std::memory_order_acquire) == 0) {
            value = std::move(state_->draft);
        } else {
            value = std::make_shared<T>(
                std::as_const(state_->draft ? *state_->draft : *state_->committed));
            // Readers of the old draft count down on its own counter.
            if (state_->draft_readers->load(std::memory_order_relaxed) != 0)
                state_->draft_readers = std::make_shared<std::atomic<long>>(0);
        }
        state_->draft.reset();
        struct Store {
            std::shared_ptr<T>& slot;
            std::shared_ptr<T>& value;
            ~Store() { slot = std::move(value); }
        } store{state_->draft, value};
        return std::forward<F>(edit)(*value);
    }

    void apply() { state_->apply(); }
    void discard() { state_->discard(); }

    // Tasks waiting for the edit gate.
    std::size_t gate_waiters() const { return state_->notify.waiting(); }

    bool has_draft() const {
        std::lock_guard lock(state_->mutex);
        return static_cast<bool>(state_->draft);
    }

    DraftLayer layer() const { return DraftLayer(state_, T::kTypeName); }

    boost::asio::awaitable<DraftEditGuard> acquire_edit() const {
        auto& s = *state_;
        if (try_gate()) co_return DraftEditGuard(state_);
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
        for (;;) {
            if (try_gate()) co_return DraftEditGuard(state_);
            co_await s.notify.async_wait(boost::asio::use_awaitable);
        }
    }

    // body: T -> awaitable<Result<std::pair<T, R>>>. Commits the changed value only
    // when the committed pointer is still the one the body started from.
    template <class R, class Body>
    boost::asio::awaitable<base::Result<R>> modify_optimistic(Body body) const {
        DraftEditGuard guard = co_await acquire_edit();
        std::shared_ptr<T> start;
        {
            std::lock_guard lock(state_->mutex);
            start = state_->committed;
        }
        base::Result<std::pair<T, R>> out = co_await body(T(std::as_const(*start)));
        if (!out) co_return std::unexpected(std::move(out.error()));
        auto changed = std::make_shared<T>(std::move(out->first));
        std::shared_ptr<T> old;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->committed != start)
                co_return std::unexpected(base::Error(std::string(kOptimisticLockFailed)));
            old = std::exchange(state_->committed, std::move(changed));
        }
        co_return std::move(out->second);
    }

  private:
    bool try_gate() const {
        bool expected = false;
        return state_->edit_gate.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
    }

    std::shared_ptr<State> state_;
};

}  // namespace draft
