#include "dravlin/client/rest.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "json_scan.hpp"
#include "logging/log.hpp"
#include "rest_call.hpp"

namespace dravlin::mihomo {

namespace asio = boost::asio;

Result<HttpRequest> send_request(const ControllerSettings& settings, std::string_view method,
                                 std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string url;
    if (settings.protocol == Protocol::LocalSocket) {
        url = fmt::format("http://localhost/{}", path);
    } else {
        if (!settings.external_host) {
            return std::unexpected(Error::missing_path_parameter("external_host"));
        }
        url = fmt::format("http://{}:{}/{}", *settings.external_host,
                          settings.external_port.value_or(9090), path);
    }
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", "localhost"}, {"Content-Type", "application/json"}};
    if (settings.protocol == Protocol::Http && settings.secret) {
        std::string value = "Bearer " + *settings.secret;
        for (unsigned char c : value) {
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                return std::unexpected(Error::invalid_header_value());
            }
        }
        headers.emplace_back("Authorization", std::move(value));
    }
    if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE" &&
        method != "PATCH") {
        PLOG_ERROR("dravlin::mihomo", "method not supported: {}", method);
        return std::unexpected(Error::method_not_supported(std::string(method)));
    }
    HttpRequest req;
    req.client = settings.client;
    req.method = std::string(method);
    req.url = std::move(url);
    req.headers = std::move(headers);
    req.timeout = settings.timeout;
    return req;
}

WrappedError decode_failure(const std::string& url, std::string why) {
    return WrappedError{
        fmt::format("error decoding response body for url ({})", url), std::move(why), {}};
}

RestCall make_call(std::string method, std::string path, bool want_body,
                   std::function<std::string(const std::string&)> fail) {
    RestCall c;
    c.method = std::move(method);
    c.path = std::move(path);
    c.want_body = want_body;
    c.fail_text = std::move(fail);
    return c;
}

std::function<std::string(const std::string&)> prefixed(std::string prefix) {
    return [prefix = std::move(prefix)](const std::string& why) { return prefix + why; };
}

std::expected<std::string, WrappedError> decode_error_response(const std::string& url,
                                                               std::string_view body) {
    auto scanned = json_scan::scan(body);
    if (!scanned) return std::unexpected(decode_failure(url, scanned.error()));
    auto& v = scanned->value;
    if (v.is_object()) {
        int seen = 0;
        for (auto& k : scanned->top_keys) seen += k == "message";
        if (seen > 1) return std::unexpected(decode_failure(url, "duplicate field `message`"));
        if (seen == 0) return std::string();
        auto& m = v["message"];
        if (!m.is_string()) {
            return std::unexpected(decode_failure(
                url, fmt::format("invalid type: {}, expected a string", json_scan::type_name(m))));
        }
        return m.get<std::string>();
    }
    if (v.is_array()) {
        if (v.empty()) return std::string();
        if (v.size() > 1) {
            return std::unexpected(decode_failure(
                url, "invalid length, expected struct ErrorResponse with 1 element"));
        }
        if (!v[0].is_string()) {
            return std::unexpected(decode_failure(
                url,
                fmt::format("invalid type: {}, expected a string", json_scan::type_name(v[0]))));
        }
        return v[0].get<std::string>();
    }
    return std::unexpected(decode_failure(
        url,
        fmt::format("invalid type: {}, expected struct ErrorResponse", json_scan::type_name(v))));
}

namespace {

// What a failed reply whose body is no JSON says, after the operation's failure phrase. The
// core's own errors are JSON; a plain-text 404 is its router's answer to a route this
// release does not have.
std::string plain_error_reply(unsigned status, std::string_view body) {
    if (status == 404) return "not supported by this core";
    std::string_view text = base::text::trim_ascii(body.substr(0, body.find('\n')));
    constexpr std::size_t kShown = 200;
    if (text.size() > kShown) {
        std::size_t n = kShown;
        // Cut before a character, not inside one.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        text = text.substr(0, n);
    }
    if (text.empty() || !base::utf8::is_valid(text)) {
        return fmt::format("the core answered {}", status);
    }
    return fmt::format("the core answered {}: {}", status, text);
}

}  // namespace

asio::awaitable<std::expected<std::string, WrappedError>> read_error_message(
    HttpResponse response) {
    const unsigned status = response.status();
    auto body = co_await response.read_body();
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (!nlohmann::json::accept(*body)) {
        co_return std::unexpected(WrappedError{plain_error_reply(status, *body), {}, {}});
    }
    co_return decode_error_response(response.url(), *body);
}

asio::awaitable<Result<HttpResponse>> send_call(const Mihomo& state, const RestCall& call) {
    // The snapshot is held only until the reply's head has arrived.
    SettingsPtr settings = load_settings(state);
    auto req = send_request(*settings, call.method, call.path);
    if (!req) co_return std::unexpected(std::move(req.error()));
    if (call.timeout) req->timeout = *call.timeout;
    req->add_query(call.query);
    if (call.body) req->set_json_body(*call.body);
    auto client = req->client;
    auto sent = co_await client->send(std::move(*req));
    if (!sent) co_return std::unexpected(Error::http_client(std::move(sent.error())));
    co_return std::move(*sent);
}

asio::awaitable<Error> failed_reply(HttpResponse response, const RestCall& call) {
    auto message = co_await read_error_message(std::move(response));
    if (message) co_return Error::failed_response(std::move(*message));
    co_return Error::failed_response(call.fail_text(message.error().text));
}

asio::awaitable<Result<RestReply>> perform(const Mihomo& state, const RestCall& call) {
    auto response = co_await send_call(state, call);
    if (!response) co_return std::unexpected(std::move(response.error()));
    unsigned status = response->status();
    if (status >= 200 && status <= 299) {
        RestReply reply{{}, response->url()};
        if (!call.want_body) co_return reply;
        auto body = co_await response->read_body();
        if (!body) co_return std::unexpected(Error::http_client(std::move(body.error())));
        reply.body = std::move(*body);
        co_return reply;
    }
    co_return std::unexpected(co_await failed_reply(std::move(*response), call));
}

}  // namespace dravlin::mihomo
