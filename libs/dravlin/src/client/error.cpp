#include "dravlin/client/error.hpp"

#include <array>

namespace dravlin {

std::string_view kind_name(ErrorKind kind) {
    static constexpr auto names = std::to_array<std::string_view>(
        {"MissingPathParameter", "Io", "HttpClient", "Json", "Websocket", "ConnectionNotFound",
         "InvalidHeaderValue", "InvalidHeaderName", "Timeout", "MethodNotSupported",
         "FailedResponse", "HttpError", "ParseError"});
    return names[static_cast<std::size_t>(kind)];
}

Error Error::missing_path_parameter(std::string name) {
    Error e(ErrorKind::MissingPathParameter);
    e.text_ = std::move(name);
    return e;
}
Error Error::io(WrappedError w) {
    Error e(ErrorKind::Io);
    e.cause_ = w.text;
    e.text_ = std::move(w.text);
    e.code_ = w.code;
    return e;
}
Error Error::http_client(WrappedError w) {
    Error e(ErrorKind::HttpClient);
    e.text_ = std::move(w.text);
    e.cause_ = std::move(w.cause);
    e.code_ = w.code;
    return e;
}
Error Error::json(WrappedError w) {
    Error e = http_client(std::move(w));
    e.kind_ = ErrorKind::Json;
    return e;
}
Error Error::http_error(WrappedError w) {
    Error e = http_client(std::move(w));
    e.kind_ = ErrorKind::HttpError;
    return e;
}
Error Error::websocket(std::string text) {
    Error e(ErrorKind::Websocket);
    e.text_ = std::move(text);
    return e;
}
Error Error::connection_not_found(Uuid id) {
    Error e(ErrorKind::ConnectionNotFound);
    e.id_ = id;
    return e;
}
Error Error::invalid_header_value() {
    return Error(ErrorKind::InvalidHeaderValue);
}
Error Error::invalid_header_name() {
    return Error(ErrorKind::InvalidHeaderName);
}
Error Error::timeout() {
    Error e(ErrorKind::Timeout);
    e.cause_ = "deadline has elapsed";
    return e;
}
Error Error::method_not_supported(std::string method) {
    Error e(ErrorKind::MethodNotSupported);
    e.text_ = std::move(method);
    return e;
}
Error Error::failed_response(std::string text) {
    Error e(ErrorKind::FailedResponse);
    e.text_ = std::move(text);
    return e;
}
Error Error::parse_error(std::string text) {
    Error e(ErrorKind::ParseError);
    e.text_ = std::move(text);
    return e;
}

std::string Error::display() const {
    switch (kind_) {
        case ErrorKind::MissingPathParameter:
            return fmt::format("Missing {} parameter", text_);
        case ErrorKind::Io:
            return fmt::format("I/O error: {}", text_);
        case ErrorKind::HttpClient:
        case ErrorKind::Json:
        case ErrorKind::HttpError:
            return text_;
        case ErrorKind::Websocket:
            return fmt::format("Websocket error: {}", text_);
        case ErrorKind::ConnectionNotFound:
            return fmt::format("Connection not found for the given id: {}", id_.to_string());
        case ErrorKind::InvalidHeaderValue:
            return "failed to parse header value";
        case ErrorKind::InvalidHeaderName:
            return "invalid HTTP header name";
        case ErrorKind::Timeout:
            return "IPC send timeout";
        case ErrorKind::MethodNotSupported:
            return fmt::format("The {} method not supported", text_);
        case ErrorKind::FailedResponse:
            return fmt::format("Failed Response, {}", text_);
        case ErrorKind::ParseError:
            return fmt::format("Parse error, {}", text_);
    }
    return {};
}

std::optional<std::string> Error::cause() const {
    switch (kind_) {
        case ErrorKind::Io:
        case ErrorKind::Timeout:
        case ErrorKind::HttpClient:
        case ErrorKind::Json:
        case ErrorKind::HttpError:
            return cause_;
        default:
            return std::nullopt;
    }
}

std::string Error::debug() const {
    std::string payload;
    switch (kind_) {
        case ErrorKind::ConnectionNotFound:
            payload = id_.to_string();
            break;
        case ErrorKind::InvalidHeaderValue:
        case ErrorKind::InvalidHeaderName:
            payload = "()";
            break;
        case ErrorKind::Timeout:
            payload = "Elapsed(())";
            break;
        default:
            payload = json_quote(text_);
    }
    return fmt::format("{}({})", kind_name(kind_), payload);
}

std::string Error::to_json() const {
    return json_quote(display());
}

base::Error Error::to_base() const {
    auto c = cause();
    if (c) return base::Error(display(), base::Error(*c));
    return base::Error(display());
}

}  // namespace dravlin
