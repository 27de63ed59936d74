// The client's one failure value. Its display text is what callers and the interface see;
// a failed plugin command answers with that text as a JSON string.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "dravlin/client/uuid.hpp"

namespace dravlin {

enum class ErrorKind : std::uint8_t {
    MissingPathParameter = 0,
    Io = 1,
    HttpClient = 2,
    Json = 3,
    Websocket = 4,
    ConnectionNotFound = 5,
    InvalidHeaderValue = 6,
    InvalidHeaderName = 7,
    Timeout = 8,
    MethodNotSupported = 9,
    FailedResponse = 10,
    HttpError = 11,
    ParseError = 12,
};

std::string_view kind_name(ErrorKind kind);

// An error of a library this client wraps (HTTP client, JSON, I/O): its own text and,
// optionally, its own cause.
struct WrappedError {
    std::string text;
    std::optional<std::string> cause;
    std::error_code code;
};

class Error {
  public:
    static Error missing_path_parameter(std::string name);
    static Error io(WrappedError e);
    static Error http_client(WrappedError e);
    static Error json(WrappedError e);
    static Error websocket(std::string text);
    static Error connection_not_found(Uuid id);
    static Error invalid_header_value();
    static Error invalid_header_name();
    static Error timeout();
    static Error method_not_supported(std::string method);
    static Error failed_response(std::string text);
    static Error http_error(WrappedError e);
    static Error parse_error(std::string text);

    ErrorKind kind() const { return kind_; }
    // The carried text, or the wrapped error's text.
    const std::string& text() const { return text_; }
    const Uuid& id() const { return id_; }
    std::error_code code() const { return code_; }

    std::string display() const;
    // The next error down the chain, as text.
    std::optional<std::string> cause() const;
    // Kind name and payload, for debugging dumps.
    std::string debug() const;
    // The display text as a JSON string.
    std::string to_json() const;
    // The display text with the cause chain kept, for the application's error value.
    base::Error to_base() const;

  private:
    Error(ErrorKind k) : kind_(k) {}
    ErrorKind kind_;
    std::string text_;
    std::optional<std::string> cause_;
    std::error_code code_;
    Uuid id_{};
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// A JSON string literal of the text: quotes, backslashes and control bytes escaped.
using base::text::json_quote;

}  // namespace dravlin

template <>
struct fmt::formatter<dravlin::Error> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const dravlin::Error& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
