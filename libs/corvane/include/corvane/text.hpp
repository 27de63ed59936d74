// Short texts kept inline, for targets on the logging path.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace corvane {

// Text kept inline up to 24 bytes, so targets cost no allocation on the logging path.
class ShortText {
  public:
    static constexpr std::size_t kInline = 24;

    ShortText() = default;
    explicit ShortText(std::string_view s) { assign(s); }
    ShortText(const ShortText& o) { assign(o.view()); }
    ShortText& operator=(const ShortText& o) {
        if (this != &o) assign(o.view());
        return *this;
    }
    ShortText(ShortText&& o) noexcept { assign_moved(std::move(o)); }
    ShortText& operator=(ShortText&& o) noexcept {
        if (this != &o) assign_moved(std::move(o));
        return *this;
    }

    void assign(std::string_view s) {
        if (s.size() <= kInline) {
            std::memcpy(inline_, s.data(), s.size());
            size_ = s.size();
            heap_.clear();
            heap_.shrink_to_fit();
            on_heap_ = false;
        } else {
            heap_.assign(s);
            on_heap_ = true;
        }
    }
    std::string_view view() const {
        return on_heap_ ? std::string_view(heap_) : std::string_view(inline_, size_);
    }
    bool on_heap() const { return on_heap_; }
    bool operator==(std::string_view s) const { return view() == s; }

  private:
    void assign_moved(ShortText&& o) {
        if (o.on_heap_) {
            heap_ = std::move(o.heap_);
            on_heap_ = true;
        } else {
            assign(o.view());
        }
    }

    char inline_[kInline]{};
    std::size_t size_ = 0;
    bool on_heap_ = false;
    std::string heap_;
};

}  // namespace corvane
