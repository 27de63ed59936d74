#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/text.hpp"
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
        co_return item(fmt::format("Failed (Cannot extract refresh token: {})",
                                   base::text::http_status_text(token->status)));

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
        co_return item(
            fmt::format("Failed (GraphQL: {})", base::text::http_status_text(graph->status)));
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
