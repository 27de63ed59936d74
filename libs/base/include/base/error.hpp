// The one error type of the system: a formatted English message and the chain of
// causes below it. Fallible functions return Result<T>.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

namespace base {

class Error {
  public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}
    // An operating-system error; its code stays inspectable (e.g. "not found").
    Error(std::string message, std::error_code code) : message_(std::move(message)), code_(code) {}

    // Wraps this error as the cause of a new outer message.
    [[nodiscard]] Error context(std::string outer) const& { return Error(std::move(outer), *this); }
    [[nodiscard]] Error context(std::string outer) && {
        return Error(std::move(outer), std::move(*this));
    }

    // Plain form: the outermost message alone.
    const std::string& message() const { return message_; }
    // Chained form: the message and each cause's message, joined by ": ".
    std::string chained() const;

    const Error* cause() const { return cause_.get(); }
    // The innermost error of the chain (this one when there is no cause).
    const Error& root() const;
    // The first operating-system error code in the chain, if any.
    std::error_code code() const;

    // Marks this link with a typed value (a classification other layers look for later).
    template <class T>
    [[nodiscard]] Error with_tag(T value) && {
        tag_ = std::make_shared<const T>(std::move(value));
        tag_type_ = &typeid(T);
        return std::move(*this);
    }
    // The first tag of type T, searching this link and then each cause, outermost first.
    template <class T>
    const T* find_tag() const {
        for (const Error* e = this; e != nullptr; e = e->cause()) {
            if (e->tag_type_ != nullptr && *e->tag_type_ == typeid(T))
                return static_cast<const T*>(e->tag_.get());
        }
        return nullptr;
    }

    bool operator==(const Error& other) const { return chained() == other.chained(); }

  private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
    std::error_code code_;
    std::shared_ptr<const void> tag_;
    const std::type_info* tag_type_ = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// An error built from errno / std::error_code with the system's text as its cause.
Error os_error(std::string message, std::error_code code);
Error os_error(std::string message, int errno_value);

}  // namespace base

// "{}" prints the plain form, "{:#}" the chained form.
template <>
struct fmt::formatter<base::Error> {
    bool alternate = false;
    constexpr auto parse(format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            alternate = true;
            ++it;
        }
        return it;
    }
    template <class FormatContext>
    auto format(const base::Error& e, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "{}", alternate ? e.chained() : e.message());
    }
};
