#include "base/error.hpp"

namespace base {

std::string Error::chained() const {
    std::string out = message_;
    for (const Error* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
        out += ": ";
        out += c->message_;
    }
    return out;
}

const Error& Error::root() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
}

std::error_code Error::code() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
        if (e->code_) return e->code_;
    }
    return {};
}

Error os_error(std::string message, std::error_code code) {
    return Error(std::move(message), Error(code.message(), code));
}

Error os_error(std::string message, int errno_value) {
    return os_error(std::move(message), std::error_code(errno_value, std::generic_category()));
}

}  // namespace base
