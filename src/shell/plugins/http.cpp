#include "shell/plugins/http.hpp"

#include <cctype>

#include "shell/permissions.hpp"
#include "shell/plugins/args.hpp"
#include "utils/network.hpp"

namespace shell::plugins {

namespace asio = boost::asio;
namespace network = utils::network;

// A request prepared by "fetch"; once sent it holds the response body until it is read.
struct HttpPlugin::Request {
    network::PlainRequest plain;
    unsigned max_redirects = 10;
    std::optional<std::string> body;  // after "fetch_send"
};

namespace {

constexpr std::string_view kFetch = "plugin:http|fetch";

// Headers come as [[name, value], ...] or as {name: value}.
std::optional<network::HeaderList> headers_of(const Json& h) {
    network::HeaderList out;
    if (h.is_null()) return out;
    if (h.is_object()) {
        for (const auto& [k, v] : h.items()) {
            if (!v.is_string()) return std::nullopt;
            out.emplace_back(k, v.get<std::string>());
        }
        return out;
    }
    if (!h.is_array()) return std::nullopt;
    for (const Json& pair : h) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return std::nullopt;
        out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return out;
}

std::optional<std::uint64_t> rid_of(const Json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

InvokeResult no_such(std::uint64_t rid) {
    return args::refused(fmt::format("no request with the id {}", rid));
}

}  // namespace

std::uint64_t HttpPlugin::add(std::shared_ptr<Request> request) {
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_rid_++;
    requests_.emplace(rid, std::move(request));
    return rid;
}

std::shared_ptr<HttpPlugin::Request> HttpPlugin::take(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(rid);
    if (it == requests_.end()) return nullptr;
    auto r = std::move(it->second);
    requests_.erase(it);
    return r;
}

void HttpPlugin::commands(CommandTable& table) {
    table.add("fetch", [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        const Json config = args::object(inv.args, "clientConfig");
        auto url = args::text(config, "url");
        if (!url) co_return args::invalid(kFetch, "clientConfig.url", "expected a text");
        if (auto refused = permissions::check_url(inv.scopes, *url))
            co_return args::refused(*refused);
        auto r = std::make_shared<Request>();
        r->plain.url = std::move(*url);
        r->plain.method = args::text(config, "method").value_or("GET");
        for (char& c : r->plain.method)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto headers = headers_of(config.value("headers", Json()));
        if (!headers)
            co_return args::invalid(kFetch, "clientConfig.headers", "expected pairs of texts");
        r->plain.headers = std::move(*headers);
        if (const Json data = config.value("data", Json()); !data.is_null()) {
            auto bytes = args::bytes(data);
            if (!bytes) co_return args::invalid(kFetch, "clientConfig.data", "expected bytes");
            r->plain.body = std::move(*bytes);
        }
        if (const Json t = config.value("connectTimeout", Json()); t.is_number_unsigned())
            r->plain.timeout_seconds = (t.get<std::uint64_t>() + 999) / 1000;
        if (const Json m = config.value("maxRedirections", Json()); m.is_number_unsigned())
            r->max_redirects =
                static_cast<unsigned>(std::min<std::uint64_t>(m.get<std::uint64_t>(), 50));
        co_return Json(add(std::move(r)));
    });

    // Sends the prepared request, following redirects that stay inside the scope.
    table.add("fetch_send", [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        const auto rid = rid_of(inv.args);
        if (!rid) co_return args::invalid(inv.command, "rid", "expected a request id");
        auto r = take(*rid);
        if (!r || r->body) co_return no_such(*rid);
        network::PlainRequest plain = r->plain;
        for (unsigned hop = 0;; ++hop) {
            auto res = co_await network::send_plain(plain);
            if (!res) co_return args::refused(res.error().chained());
            const bool redirect = res->status >= 300 && res->status < 400 && res->redirect_url;
            if (redirect && hop < r->max_redirects) {
                if (auto refused = permissions::check_url(inv.scopes, *res->redirect_url))
                    co_return args::refused(*refused);
                plain.url = *res->redirect_url;
                // 301, 302 and 303 go on as a GET without the body; 307 and 308 keep both.
                if (res->status <= 303 && plain.method != "HEAD") {
                    plain.method = "GET";
                    plain.body.reset();
                }
                continue;
            }
            Json headers = Json::array();
            for (const auto& [k, v] : res->headers) headers.push_back(Json::array({k, v}));
            r->body = std::move(res->body);
            const std::uint64_t body_rid = add(r);
            co_return Json{{"status", res->status},
                           {"statusText", network::status_text(res->status).substr(4)},
                           {"url", plain.url},
                           {"headers", std::move(headers)},
                           {"rid", body_rid}};
        }
    });

    table.add("fetch_read_body", [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        const auto rid = rid_of(inv.args);
        if (!rid) co_return args::invalid(inv.command, "rid", "expected a request id");
        auto r = take(*rid);
        if (!r || !r->body) co_return no_such(*rid);
        co_return args::byte_array(*r->body);
    });

    // Forgets the request or its unread body; a request already on its way is not stopped,
    // its answer is dropped.
    const auto cancel = [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        const auto rid = rid_of(inv.args);
        if (!rid) co_return args::invalid(inv.command, "rid", "expected a request id");
        take(*rid);
        co_return Json();
    };
    table.add("fetch_cancel", cancel);
    table.add("fetch_cancel_body", cancel);
}

}  // namespace shell::plugins
