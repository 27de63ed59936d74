#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "media_unlock/checks.hpp"
#include "media_unlock/utils.hpp"

namespace tarnwick_media_unlock {

namespace utils {

// Objects keep their members sorted by name, so the walk visits them in byte order.
std::optional<std::string_view> find_string_deep(const nlohmann::json& value,
                                                 std::string_view name) {
    if (value.is_object()) {
        if (auto it = value.find(name); it != value.end() && it->is_string())
            return std::string_view(it->get_ref<const std::string&>());
        for (const auto& [key, member] : value.items())
            if (auto found = find_string_deep(member, name)) return found;
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (auto found = find_string_deep(element, name)) return found;
    }
    return std::nullopt;
}

std::optional<bool> find_bool_deep(const nlohmann::json& value, std::string_view name) {
    if (value.is_object()) {
        if (auto it = value.find(name); it != value.end() && it->is_boolean())
            return it->get<bool>();
        for (const auto& [key, member] : value.items())
            if (auto found = find_bool_deep(member, name)) return found;
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (auto found = find_bool_deep(element, name)) return found;
    }
    return std::nullopt;
}

}  // namespace utils

namespace disney_plus {

namespace {

constexpr std::string_view kName = "Disney+";
constexpr std::string_view kRefreshQuery =
    "mutation refreshToken($input: RefreshTokenInput!) { refreshToken(refreshToken: $input) { "
    "activeSession { sessionId } } }";

std::string_view reason_phrase(std::uint16_t code) {
    switch (code) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

std::string status_text(std::uint16_t code) {
    return fmt::format("{} {}", code, reason_phrase(code));
}

// The URL standard's application/x-www-form-urlencoded byte serializer.
std::string form_encode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// Members in byte order of their names, written compactly.
nlohmann::json device_body() {
    return {{"applicationRuntime", "chrome"},
            {"attributes", nlohmann::json::object()},
            {"deviceFamily", "browser"},
            {"deviceProfile", "windows"}};
}

nlohmann::json graph_body(const std::string& refresh_token) {
    return {{"query", kRefreshQuery},
            {"variables", {{"input", {{"refreshToken", refresh_token}}}}}};
}

std::string token_form(std::string_view assertion) {
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
        {"latitude", "0"},
        {"longitude", "0"},
        {"platform", "browser"},
        {"subject_token", assertion},
        {"subject_token_type", "urn:bamtech:params:oauth:token-type:device"},
    };
    std::string form;
    for (const auto& [k, v] : pairs) {
        if (!form.empty()) form += '&';
        form += form_encode(k) + "=" + form_encode(v);
    }
    return form;
}

Request with_bearer_header(Request request) {
    request.headers.emplace_back("authorization", "Bearer " + endpoints().disney_plus_client_token);
    return request;
}

Request post_json(std::string url, const nlohmann::json& body) {
    return with_bearer_header(Request{.method = "POST",
                                      .url = std::move(url),
                                      .headers = {{"Content-Type", "application/json"}},
                                      .body = body.dump()});
}

Request post_form(std::string url, std::string form) {
    return with_bearer_header(
        Request{.method = "POST",
                .url = std::move(url),
                .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                .body = std::move(form)});
}

UnlockItem item(std::string status, std::optional<std::string> region = std::nullopt) {
    return UnlockItem::make(std::string(kName), std::move(status), std::move(region));
}

UnlockItem available_item(std::string_view code) {
    return item("Yes", utils::region_with_flag(code));
}

boost::asio::awaitable<std::optional<UnlockItem>> check_from_main_page(CheckClient& client) {
    auto page = co_await utils::fetch_text(client, endpoints().disney_plus_main_page_url);
    if (!page) co_return std::nullopt;
    auto region = utils::find_json_string_field(*page, "region");
    if (!region) co_return std::nullopt;
    co_return item("Yes", utils::region_with_flag(*region) + " (from main page)");
}

}  // namespace

Check check_disney_plus(CheckClient& client) {
    const auto& ep = endpoints();

    auto device =
        co_await client.send(post_json(ep.disney_plus_api_base + "/devices", device_body()));
    if (!device) co_return item("Failed (Network Connection)");
    if (device->status == 403) co_return item("No (IP Banned By Disney+)");
    auto assertion = device->body ? utils::read_string_record(*device->body,
                                                              "struct DeviceResponse", "assertion")
                                  : base::Result<std::string>(base::fail(device->body_error));
    if (!assertion) co_return item("Failed (Cannot extract assertion)");

    auto token =
        co_await client.send(post_form(ep.disney_plus_api_base + "/token", token_form(*assertion)));
    if (!token) co_return item("Failed (Network Connection)");
    if (!token->body) co_return item("Failed (Cannot read token response)");
    if (token->status == 403 || utils::contains(*token->body, "forbidden-location") ||
        utils::contains(*token->body, "403 ERROR"))
        co_return item("No (IP Banned By Disney+)");
    auto refresh = utils::read_string_record(*token->body, "struct TokenResponse", "refresh_token");
    if (!refresh)
        co_return item(
            fmt::format("Failed (Cannot extract refresh token: {})", status_text(token->status)));

    // A failed home page counts as unavailable as much as a preview or unavailable page.
    auto home = co_await client.send(utils::plain_get(ep.disney_plus_home_url));
    const bool unavailable = !home || utils::contains(home->final_url, "preview") ||
                             utils::contains(home->final_url, "unavailable");

    auto graph = co_await client.send(
        post_json(ep.disney_plus_api_base + "/graph/v1/device/graphql", graph_body(*refresh)));
    if (!graph) co_return item("Failed (Network Connection)");
    const std::string body = graph->body.value_or("");

    if (graph->status < 200 || graph->status > 299 || body.empty()) {
        if (auto fallback = co_await check_from_main_page(client)) co_return std::move(*fallback);
        co_return item(fmt::format("Failed (GraphQL: {})", status_text(graph->status)));
    }
    auto reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_discarded()) {
        if (auto fallback = co_await check_from_main_page(client)) co_return std::move(*fallback);
        co_return item("Failed (Invalid GraphQL Response)");
    }
    auto country = utils::find_string_deep(reply, "countryCode");
    if (!country) {
        if (auto fallback = co_await check_from_main_page(client)) co_return std::move(*fallback);
        co_return item("No");
    }
    const std::string code(*country);
    if (code == "JP") co_return available_item(code);
    if (unavailable) co_return item("No");
    auto supported = utils::find_bool_deep(reply, "inSupportedLocation");
    if (!supported) co_return item(fmt::format("Failed (Unknown region status for {})", code));
    if (*supported) co_return available_item(code);
    co_return item("Soon", utils::region_with_flag(code) + "（即将上线）");
}

}  // namespace disney_plus
}  // namespace tarnwick_media_unlock
