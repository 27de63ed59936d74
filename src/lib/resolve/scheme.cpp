#include "lib/resolve/scheme.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "config/prfitem_create.hpp"
#include "config/profiles.hpp"
#include "core/manager/config.hpp"
#include "core/notify/handle.hpp"
#include "core/timer.hpp"
#include "feat/profile.hpp"
#include "logging/log.hpp"
#include "utils/help.hpp"

namespace app_lib::resolve::scheme {

namespace asio = boost::asio;
using config::announce::RefreshKind;

namespace {

// The message and its causes, one per line, as a full error report shows them. Addresses
// in it are masked: download errors quote the subscription link.
std::string report(const base::Error& e) {
    std::string out = e.message();
    std::vector<std::string> causes;
    for (const base::Error* c = e.cause(); c != nullptr; c = c->cause())
        causes.push_back(c->message());
    if (!causes.empty()) {
        out += "\n\nCaused by:";
        if (causes.size() == 1) {
            out += "\n    " + causes.front();
        } else {
            for (std::size_t i = 0; i < causes.size(); ++i)
                out += fmt::format("\n    {}: {}", i, causes[i]);
        }
    }
    return utils::help::mask_urls(out);
}

bool is_absolute_url(std::string_view text) {
    return utils::url::parse(text).has_value();
}

// One pass: "%XX" becomes its byte ("+" stays), then invalid UTF-8 becomes U+FFFD.
std::string decode_pass(std::string_view s) {
    return base::utf8::lossy(base::url::percent_decode(s));
}

std::string decode_address(std::string raw) {
    if (is_absolute_url(raw)) return raw;
    std::string current = std::move(raw);
    for (int pass = 0; pass < 2; ++pass) {
        std::string next = decode_pass(current);
        if (next == current || is_absolute_url(next)) return next;
        current = std::move(next);
    }
    return current;
}

std::optional<std::string> form_value(std::string_view query, std::string_view key) {
    for (const auto& piece : base::url::split_query(query)) {
        if (piece.key.empty() && !piece.value) continue;
        if (base::utf8::lossy(base::url::form_decode(piece.key)) == key)
            return base::utf8::lossy(
                base::url::form_decode(piece.value.value_or(std::string_view())));
    }
    return std::nullopt;
}

// Where the link's own "&name=" follows the address, or npos. The address keeps the rest
// of the query, its own parameters unescaped; a "&name=" is the link's when the address has
// no query of its own (a raw "&" cannot start one of its parameters) or when it comes last.
std::size_t own_name_parameter(std::string_view address) {
    constexpr std::string_view kName = "&name=";
    const std::size_t first = address.find(kName);
    if (first == std::string_view::npos) return first;
    if (address.substr(0, first).find('?') == std::string_view::npos) return first;
    const std::size_t last = address.rfind(kName);
    if (address.find('&', last + 1) == std::string_view::npos) return last;
    return std::string_view::npos;
}

// The link itself is unusable: nothing was imported, nobody is told but the log.
void link_failure(const base::Error& e) {
    TLOG_ERROR(Setup, "[{}] {}", logging::LogCategory::Setup, e.message());
}

asio::awaitable<std::optional<std::string>> current_uid(config::config::Config& configuration) {
    auto list = co_await configuration.profiles();
    co_return list.latest()->current;
}

asio::awaitable<void> reapply_core_config(Mediator& mediator) {
    TLOG_INFO(Config, "Deep link import set current profile; refreshing core config");
    auto applied = co_await mediator.update_config(true);
    if (!applied) {
        TLOG_ERROR(Config, "Apply config error: {:#}", applied.error());
        mediator.notice("update_failed", applied.error().message());
        co_return;
    }
    if (applied->is_valid()) {
        mediator.refresh(RefreshKind::RuruvConfig);
        co_return;
    }
    const std::string text = applied->text();
    TLOG_WARN(Config, "Apply config failed: {}", text);
    mediator.notice("config_validate::error", text);
}

bool local_v4(const in_addr& a) {
    const std::uint32_t v = ntohl(a.s_addr);
    return (v >> 24) == 127 || v == 0 || (v >> 16) == 0xA9FE;
}

}  // namespace

bool is_local_host(std::string_view host) {
    std::string h = base::text::ascii_lower(host);
    while (!h.empty() && h.back() == '.') h.pop_back();
    if (h == "localhost" || h.ends_with(".localhost")) return true;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
        h = h.substr(1, h.size() - 2);
        if (auto zone = h.find('%'); zone != std::string::npos) h.resize(zone);
        in6_addr a6{};
        if (::inet_pton(AF_INET6, h.c_str(), &a6) != 1) return false;
        const auto* b = a6.s6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a6) || IN6_IS_ADDR_UNSPECIFIED(&a6)) return true;
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;
        if (IN6_IS_ADDR_V4MAPPED(&a6) || IN6_IS_ADDR_V4COMPAT(&a6)) {
            in_addr a4{};
            std::memcpy(&a4.s_addr, b + 12, 4);
            return local_v4(a4);
        }
        return false;
    }
    // inet_aton also reads the short and numeric forms ("127.1", "0x7f000001").
    in_addr a4{};
    return ::inet_aton(h.c_str(), &a4) != 0 && local_v4(a4);
}

void ApplicationScheme::notice(std::string_view status, std::string message) {
    notices_.notice_message(status, std::move(message));
}
void ApplicationScheme::refresh(RefreshKind kind) {
    notices_.queue_refresh(kind);
}
void ApplicationScheme::send_event(std::string event, std::string payload) {
    notices_.send_event({std::move(event), std::move(payload)});
}
asio::awaitable<void> ApplicationScheme::refresh_timer() {
    return timer_.refresh();
}
asio::awaitable<base::Result<core::validate::ValidationOutcome>> ApplicationScheme::update_config(
    bool force) {
    return core_.update_config_with_force(force);
}

std::string raw_query_of(std::string_view link) {
    const std::size_t q = link.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view rest = link.substr(q + 1);
    return std::string(rest.substr(0, rest.find('#')));
}

std::optional<ImportRequest> parse_url_param(const utils::url::Url& link,
                                             std::string_view raw_query) {
    if (link.scheme != "ruruv" && link.scheme != "tarnwick") return std::nullopt;
    const std::size_t at = raw_query.find("url=");
    if (at == std::string_view::npos) return std::nullopt;
    ImportRequest request;
    request.name = form_value(raw_query, "name");
    std::string_view address = raw_query.substr(at + 4);
    address = address.substr(0, own_name_parameter(address));
    request.url = decode_address(std::string(base::text::trim_unicode(address)));
    return request;
}

asio::awaitable<void> resolve_scheme(std::string param, Mediator& mediator) {
    std::string link = param;
    if (param.size() >= 5 && param.front() == '[') {
        // A JSON array holding one link: bracket and quotation mark on either side.
        const std::size_t begin = 2;
        const std::size_t end = param.size() - 2;
        auto boundary = [&](std::size_t i) {
            return (static_cast<unsigned char>(param[i]) & 0xC0) != 0x80;
        };
        if (!boundary(begin) || !boundary(end)) {
            link_failure(base::Error("Invalid string slice boundaries"));
            co_return;
        }
        link = param.substr(begin, end - begin);
    }
    const std::string masked = utils::help::mask_url(link);
    TLOG_DEBUG(Config, "received deep link: {}", masked);

    auto parsed = utils::url::parse(link);
    if (!parsed) {
        link_failure(base::Error(fmt::format("failed to parse deep link: {}, param: {}",
                                             parsed.error().message(), masked)));
        co_return;
    }
    auto request = parse_url_param(*parsed, raw_query_of(link));
    if (!request) {
        TLOG_WARN(Config, "missing url parameter in deep link: {}", masked);
        co_return;
    }

    if (!mediator.local_hosts_allowed()) {
        auto target = utils::url::parse(request->url);
        if (target && is_local_host(target->host)) {
            const std::string text =
                fmt::format("A deep link may not import from this machine or its local network: {}",
                            target->host);
            TLOG_WARN(Config, "refused deep link import from {}",
                      utils::help::mask_url(request->url));
            mediator.notice("import_sub_url::error", text);
            co_return;
        }
    }

    auto& configuration = mediator.configuration();
    const bool had_current = (co_await current_uid(configuration)).has_value();
    std::vector<std::string> made;
    auto item = co_await config::prfitem::from_url(configuration, request->url, request->name,
                                                   std::nullopt, std::nullopt, &made);
    if (!item) {
        TLOG_ERROR(Config, "failed to parse profile from url: {}", report(item.error()));
        co_await config::profiles::withdraw_import(configuration, std::move(made), std::nullopt);
        mediator.notice("import_sub_url::error", item.error().message());
        co_return;
    }
    const std::string uid = item->uid.value_or("");
    std::optional<std::string> file = item->file;

    if (auto st = co_await config::profiles::append_item_safe(configuration, std::move(*item));
        !st) {
        TLOG_ERROR(Config, "failed to import subscription url: {}", report(st.error()));
        auto list = co_await configuration.profiles();
        list.discard();
        co_await config::profiles::withdraw_import(configuration, std::move(made), std::move(file));
        mediator.notice("import_sub_url::error", st.error().message());
        co_return;
    }
    if (auto st = co_await config::profiles::save_file_safe(configuration); !st) {
        TLOG_ERROR(Config, "failed to save imported subscription: {}",
                   utils::help::mask_urls(st.error().chained()));
        mediator.notice("import_sub_url::error", st.error().message());
        co_return;
    }
    co_await mediator.refresh_timer();

    mediator.notice("import_sub_url::ok", "");
    mediator.refresh(RefreshKind::PelmarConfig);
    mediator.send_event("profile-changed", uid);

    if (had_current || uid.empty()) co_return;
    if (co_await current_uid(configuration) != uid) co_return;
    co_await reapply_core_config(mediator);
}

}  // namespace app_lib::resolve::scheme
