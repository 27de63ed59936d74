#include "utils/conn_limits.hpp"

#include <algorithm>
#include <cerrno>

#include "base/clock.hpp"
#include "logging/log.hpp"

namespace utils::conn {

Entry::Entry(std::weak_ptr<ConnectionTable> table, std::function<void()> close)
    : table_(std::move(table)), close_(std::move(close)) {}

Entry::~Entry() {
    if (auto t = table_.lock()) t->forget(this);
}

void Entry::await_request() {
    if (auto t = table_.lock()) t->set(*this, t->limits().request_timeout, true);
}

void Entry::await_write() {
    if (auto t = table_.lock()) t->set(*this, t->limits().write_timeout, false);
}

void Entry::busy() {
    if (auto t = table_.lock()) t->set(*this, std::nullopt, false);
}

std::shared_ptr<Entry> ConnectionTable::admit(std::function<void()> close) {
    std::function<void()> evict;
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        std::size_t live = 0;
        for (Entry* e : entries_)
            if (!e->closing_) ++live;
        if (live >= limits_.max_connections) {
            auto oldest = std::find_if(entries_.begin(), entries_.end(),
                                       [](Entry* e) { return e->idle_ && !e->closing_; });
            if (oldest == entries_.end()) return nullptr;
            (*oldest)->closing_ = true;
            evict = (*oldest)->close_;
        }
        entry = std::make_shared<Entry>(weak_from_this(), std::move(close));
        // Waiting for its first request from now on: a newcomer admitted before this one's
        // task has run may close it to make room, instead of being refused for want of an
        // idle connection.
        entry->deadline_ = base::steady_now() + limits_.request_timeout;
        entry->idle_ = true;
        entries_.push_back(entry.get());
    }
    if (evict) evict();
    return entry;
}

void ConnectionTable::set(Entry& e, std::optional<std::chrono::milliseconds> timeout, bool idle) {
    std::lock_guard lock(mutex_);
    e.deadline_.reset();
    if (timeout) e.deadline_ = base::steady_now() + *timeout;
    e.idle_ = idle;
}

void ConnectionTable::forget(const Entry* e) {
    std::lock_guard lock(mutex_);
    std::erase(entries_, e);
}

void ConnectionTable::sweep() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        const auto now = base::steady_now();
        for (Entry* e : entries_) {
            if (e->closing_ || !e->deadline_ || *e->deadline_ > now) continue;
            e->closing_ = true;
            due.push_back(e->close_);
        }
    }
    for (auto& f : due) f();
}

void ConnectionTable::close_all() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    close_where(false);
}

bool ConnectionTable::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void ConnectionTable::close_idle() {
    close_where(true);
}

void ConnectionTable::close_where(bool idle_only) {
    std::vector<std::function<void()>> all;
    {
        std::lock_guard lock(mutex_);
        for (Entry* e : entries_) {
            if (e->closing_ || (idle_only && !e->idle_)) continue;
            e->closing_ = true;
            all.push_back(e->close_);
        }
    }
    for (auto& f : all) f();
}

std::size_t ConnectionTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

boost::asio::awaitable<void> sweep_loop(std::weak_ptr<ConnectionTable> table) {
    while (true) {
        std::chrono::milliseconds period;
        {
            auto t = table.lock();
            // A stopped server's sweeper ends now instead of lingering another period.
            if (!t || t->closed()) co_return;
            t->sweep();
            period = t->limits().sweep_period;
        }
        co_await base::sleep_for(period);
    }
}

boost::asio::awaitable<void> pause_after_accept_error(const boost::system::error_code& ec,
                                                      std::chrono::milliseconds& pause) {
    const bool short_of_descriptors = ec.value() == EMFILE || ec.value() == ENFILE ||
                                      ec.value() == ENOBUFS || ec.value() == ENOMEM;
    if (pause.count() == 0) {
        TLOG_WARN(Window, "accepting a connection failed: {}", ec.message());
        pause = std::chrono::milliseconds(short_of_descriptors ? 50 : 10);
    } else {
        pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::seconds(1));
    }
    co_await base::sleep_for(pause);
}

}  // namespace utils::conn
