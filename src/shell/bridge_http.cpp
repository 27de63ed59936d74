#include "shell/bridge_http.hpp"

#include <fmt/format.h>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/url.hpp"
#include "logging/log.hpp"

namespace shell::bridge_http {

namespace {

namespace http = boost::beast::http;

// Enough for the files of the first frame and the pages opened soon after; a reload or
// a window opened again then writes them as they are, without decoding them again.
constexpr std::size_t kKeptFileBytes = 3u << 20;

constexpr std::string_view kCookie = "tw_token";

std::string_view query_param(std::string_view target, std::string_view name) {
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    for (const auto& piece : base::url::split_query(query.substr(0, query.find('#')))) {
        if (piece.key == name && piece.value) return *piece.value;
    }
    return {};
}

// `body` lives as long as the program: the bridge's own texts.
Response plain(const Request& req, http::status status, std::string_view body) {
    Response res;
    res.message = {status, req.version()};
    res.message.set(http::field::content_type, "text/plain; charset=utf-8");
    res.message.set(http::field::cache_control, "no-store");
    res.message.keep_alive(req.keep_alive());
    res.message.body() = {body.data(), body.size()};
    res.message.prepare_payload();
    return res;
}

// The bytes as the body, or only their length for a HEAD request.
void set_body(const Request& req, Response& res, std::string_view bytes) {
    res.message.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
        res.message.content_length(bytes.size());
    } else {
        res.message.body() = {bytes.data(), bytes.size()};
        res.message.prepare_payload();
    }
}

Response local_file(const Request& req, const State& state) {
    local_files::Reply local = local_files::LocalFiles(state.local_file_roots).serve(req.target());
    Response res;
    res.message = {static_cast<http::status>(local.status), req.version()};
    res.message.set(http::field::content_type, local.content_type);
    // An SVG opened on its own would run its scripts on the page's origin.
    res.message.set("Content-Security-Policy",
                    "sandbox; default-src 'none'; style-src 'unsafe-inline'");
    res.message.set("X-Content-Type-Options", "nosniff");
    res.message.set(http::field::cache_control, "no-cache");
    auto body = std::make_shared<const std::string>(std::move(local.body));
    set_body(req, res, *body);
    res.bytes = std::move(body);
    return res;
}

Response interface_file(const Request& req, State& state, std::string_view query_token) {
    // A browser that takes brotli gets the embedded stream and decodes it itself.
    auto asset =
        assets::handle_request(state.files, state.origin + std::string(req.target()), state.origin,
                               assets::accepts_brotli(req[http::field::accept_encoding]));
    bool holds_settings = false;
    if (asset.key == "/index.html") {
        State::ServedPage served = state.with_settings(std::move(asset.body));
        asset.body = std::move(served.body);
        holds_settings = served.holds_settings;
    }
    const std::string_view bytes =
        asset.body ? std::string_view(*asset.body)
                   : std::string_view(reinterpret_cast<const char*>(asset.brotli.data()),
                                      asset.brotli.size());
    Response res;
    res.message = {asset.status == 200 ? http::status::ok : http::status::not_found, req.version()};
    res.message.set(http::field::content_type, asset.content_type);
    if (!asset.body) res.message.set(http::field::content_encoding, "br");
    res.message.set(http::field::vary, "Accept-Encoding");
    res.message.set(http::field::access_control_allow_origin, state.origin);
    // A page holding the settings is never kept on disk: they may hold passwords.
    res.message.set(http::field::cache_control, holds_settings ? "no-store" : "no-cache");
    if (!query_token.empty()) {
        res.message.set(
            http::field::set_cookie,
            fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, query_token));
    }
    set_body(req, res, bytes);
    res.bytes = std::move(asset.body);
    return res;
}

}  // namespace

State::State(const assets::AssetTable& assets, std::string host, LabelFor label_for, Page page,
             local_files::LocalFiles::Roots local_file_roots)
    : host(std::move(host)),
      origin("http://" + this->host),
      label_for(std::move(label_for)),
      local_file_roots(std::move(local_file_roots)),
      files(assets, kKeptFileBytes),
      page_(std::move(page)) {}

// Settings that cannot be read leave the page to ask for them itself. They are asked for on
// each serve, so a change shows on the next load; the page is made again only when what
// goes into it differs from the last one served.
State::ServedPage State::with_settings(std::shared_ptr<const std::string> page) {
    const auto read = [](const auto& fn, std::string_view what) -> std::string {
        if (!fn) return {};
        try {
            return fn().value_or("");
        } catch (const std::exception& e) {
            TLOG_WARN(Window, "the index page goes out without the {}: {}", what, e.what());
            return {};
        }
    };
    std::string language = read(page_.language, "language");
    std::string settings = read(page_.settings, "settings");
    if (language.empty() && settings.empty() && page_.scripts.empty())
        return {std::move(page), false};
    const bool holds = !settings.empty();
    std::lock_guard lock(page_mutex_);
    if (!served_page_ || page_source_ != page || page_language_ != language ||
        page_settings_ != settings) {
        std::string body = *page;
        if (holds) body = assets::with_page_settings(std::move(body), settings);
        if (!language.empty()) body = assets::with_page_language(std::move(body), language);
        // Last in, so first in the head: they run before anything else of the page.
        if (!page_.scripts.empty())
            body = assets::with_page_scripts(std::move(body), page_.scripts);
        served_page_ = std::make_shared<const std::string>(std::move(body));
        page_source_ = std::move(page);
        page_language_ = std::move(language);
        page_settings_ = std::move(settings);
    }
    return {served_page_, holds};
}

Response handle_request(const Request& req, State& state) {
    const std::string_view target = req.target();
    const std::string_view req_origin = req[http::field::origin];
    const bool upgrade = boost::beast::websocket::is_upgrade(req);
    const std::string_view query_token = query_param(target, "token");
    std::optional<std::string> label = state.label_for(query_token);
    if (!label && !upgrade) {
        label = state.label_for(
            base::url::cookie_value(req[http::field::cookie], kCookie).value_or(""));
    }

    if (req[http::field::host] != state.host)
        return plain(req, http::status::forbidden, "unexpected host");
    if (!req_origin.empty() && req_origin != state.origin)
        return plain(req, http::status::forbidden, "cross-origin request refused");
    if (!label) return plain(req, http::status::unauthorized, "missing or invalid window token");
    if (upgrade) {
        if (target.substr(0, target.find('?')) != "/ipc")
            return plain(req, http::status::not_found, "not found");
        if (req_origin != state.origin)
            return plain(req, http::status::forbidden, "cross-origin request refused");
        Response res;
        res.page = std::move(label);
        return res;
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
        return plain(req, http::status::method_not_allowed, "method not allowed");
    if (local_files::LocalFiles::handles(target)) return local_file(req, state);
    return interface_file(req, state, query_token);
}

}  // namespace shell::bridge_http
