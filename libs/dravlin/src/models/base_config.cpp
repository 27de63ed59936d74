#include "dravlin/models/base_config.hpp"

#include "pieces_codecs.hpp"
#include "record.hpp"

namespace dravlin::models {

namespace {

using namespace detail;
using T = BaseConfig;

constexpr std::array<std::string_view, 3> kModeNames{"rule", "global", "direct"};
// First spellings of every row, then the second ones: the order the message lists them.
constexpr std::array<std::string_view, 10> kLogLevelNames{
    "DEBUG", "INFO", "WARNING", "ERROR", "SILENT", "debug", "info", "warning", "error", "silent"};
constexpr std::array<std::string_view, 6> kFindProcessNames{"Strict", "Always", "Off",
                                                            "strict", "always", "off"};

template <std::size_t N>
std::optional<std::size_t> lookup(const std::array<std::string_view, N>& names,
                                  std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return i;
    return std::nullopt;
}

// A string with one of `names`; index modulo `kinds` folds the second spellings.
constexpr std::string_view type_name(CoreLogLevel) {
    return "CoreLogLevel";
}
constexpr std::string_view type_name(FindProcessMode) {
    return "FindProcessMode";
}

template <class E, std::size_t N, std::size_t Kinds>
struct SpellingCodec {
    static const std::array<std::string_view, N>& names();
    static base::Status read(Reader& r, E& v) {
        auto t = r.peek();
        if (!t) return fail(t.error());
        if (*t != Token::String) return fail(r.invalid_type("a string"));
        const auto i = lookup(names(), r.string_value());
        if (!i) return fail(r.unknown_variant(r.string_value(), names()));
        v = static_cast<E>(*i % Kinds);
        r.bump();
        return {};
    }
    static void write(Writer& w, E v) { w.string(names()[static_cast<std::size_t>(v)]); }
    // Written with the first spellings only.
    static Shape shape() { return Shape::names(type_name(E{}), std::span(names()).first(Kinds)); }
};

using LogLevelCodec = SpellingCodec<CoreLogLevel, 10, 5>;
using FindProcessCodec = SpellingCodec<FindProcessMode, 6, 3>;
template <>
const std::array<std::string_view, 10>& LogLevelCodec::names() {
    return kLogLevelNames;
}
template <>
const std::array<std::string_view, 6>& FindProcessCodec::names() {
    return kFindProcessNames;
}

// The mode also arrives in the tagged form {"rule": null}; anything that is neither a
// string nor an object is not a value of it at all.
struct ModeCodec {
    static base::Status read(Reader& r, ProxyMode& v) {
        auto t = r.peek();
        if (!t) return fail(t.error());
        if (*t == Token::String) {
            const auto i = lookup(kModeNames, r.string_value());
            if (!i) return fail(r.unknown_variant(r.string_value(), kModeNames));
            v = static_cast<ProxyMode>(*i);
            r.bump();
            return {};
        }
        if (*t != Token::BeginObject) return fail(r.error("expected value"));
        r.bump();
        if (auto s = r.enter(); !s) return s;
        t = r.peek();
        if (!t) return fail(t.error());
        if (*t != Token::String) return fail(r.error("expected value"));
        const auto i = lookup(kModeNames, r.string_value());
        if (!i) return fail(r.unknown_variant(r.string_value(), kModeNames));
        r.bump();
        if (auto s = r.colon(); !s) return s;
        auto null = r.take_null();
        if (!null) return fail(null.error());
        if (!*null) return fail(r.invalid_type("unit variant"));
        v = static_cast<ProxyMode>(*i);
        return r.end_object();
    }
    static void write(Writer& w, ProxyMode v) { w.string(kModeNames[static_cast<std::size_t>(v)]); }
    static Shape shape() { return Shape::names("ProxyMode", kModeNames); }
};

constexpr std::array<Field<GeoXUrl>, 4> kGeoFields{
    field<&GeoXUrl::geo_ip, Str>("geo-ip", "geoIp"),
    field<&GeoXUrl::mmdb, Str>("mmdb", "mmdb"),
    field<&GeoXUrl::asn, Str>("asn", "asn"),
    field<&GeoXUrl::geo_site, Str>("geo-site", "geoSite"),
};

struct GeoCodec {
    static base::Status read(Reader& r, GeoXUrl& v) {
        return assign(read_struct(r, kGeoFields, "struct GeoXUrl"), v);
    }
    static void write(Writer& w, const GeoXUrl& v) { write_struct(w, v, kGeoFields); }
    static Shape shape() { return record_shape("GeoXUrl", kGeoFields); }
};

// A section: an object only; its own reader walks the members.
template <class S, base::Result<S> (*ReadFn)(Reader&), void (*WriteFn)(Writer&, const S&),
          const char* Expected>
struct SectionCodec {
    static Shape shape() { return shape_of<S>(); }
    static base::Status read(Reader& r, S& v) {
        if (auto s = r.begin_object(Expected); !s) return s;
        if (auto s = assign(ReadFn(r), v); !s) return s;
        return r.end_object();
    }
    static void write(Writer& w, const S& v) { WriteFn(w, v); }
};

constexpr char kTunStruct[] = "struct TunConfig";
constexpr char kTuicStruct[] = "struct TuicServer";
using TunCodec = SectionCodec<TunConfig, read_tun_config, write_tun_config, kTunStruct>;
using TuicCodec = SectionCodec<TuicServer, read_tuic_server, write_tuic_server, kTuicStruct>;
using Texts = Nullable<List<Str>>;

constexpr std::array<Field<T>, 37> kFields{
    field<&T::port, U16>("port", "port"),
    field<&T::socks_port, U16>("socks-port", "socksPort"),
    field<&T::redir_port, U16>("redir-port", "redirPort"),
    field<&T::tproxy_port, U16>("tproxy-port", "tproxyPort"),
    field<&T::mixed_port, U16>("mixed-port", "mixedPort"),
    field<&T::tun, TunCodec>("tun", "tun"),
    field<&T::tuic_server, TuicCodec>("tuic-server", "tuicServer"),
    field<&T::ss_config, Str>("ss-config", "ssConfig"),
    field<&T::vmess_config, Str>("vmess-config", "vmessConfig"),
    field<&T::authentication, Texts>("authentication", "authentication"),
    field<&T::skip_auth_prefixes, Texts>("skip-auth-prefixes", "skipAuthPrefixes"),
    field<&T::lan_allowed_ips, Texts>("lan-allowed-ips", "lanAllowedIps"),
    field<&T::lan_disallowed_ips, Texts>("lan-disallowed-ips", "lanDisallowedIps"),
    field<&T::allow_lan, Bool>("allow-lan", "allowLan"),
    field<&T::bind_address, Str>("bind-address", "bindAddress"),
    field<&T::inbound_tfo, Bool>("inbound-tfo", "inboundTfo"),
    field<&T::inbound_mptcp, Bool>("inbound-mptcp", "inboundMptcp"),
    field<&T::mode, ModeCodec>("mode", "mode"),
    field<&T::unified_delay, Bool>("unified-delay", "unifiedDelay"),
    field<&T::log_level, LogLevelCodec>("log-level", "logLevel"),
    field<&T::ipv6, Bool>("ipv6", "ipv6"),
    field<&T::interface_name, Str>("interface-name", "interfaceName"),
    field<&T::routing_mark, I64Piece>("routing-mark", "routingMark"),
    field<&T::geox_url, GeoCodec>("geox-url", "geoxUrl"),
    field<&T::geo_auto_update, Bool>("geo-auto-update", "geoAutoUpdate"),
    field<&T::geo_update_interval, I64Piece>("geo-update-interval", "geoUpdateInterval"),
    field<&T::geodata_mode, Bool>("geodata-mode", "geodataMode"),
    field<&T::geodata_loader, Str>("geodata-loader", "geodataLoader"),
    field<&T::geosite_matcher, Str>("geosite-matcher", "geositeMatcher"),
    field<&T::tcp_concurrent, Bool>("tcp-concurrent", "tcpConcurrent"),
    field<&T::find_process_mode, FindProcessCodec>("find-process-mode", "findProcessMode"),
    field<&T::sniffing, Bool>("sniffing", "sniffing"),
    field<&T::global_ua, Str>("global-ua", "globalUa"),
    field<&T::etag_support, Bool>("etag-support", "etagSupport"),
    field<&T::keep_alive_interval, I64Piece>("keep-alive-interval", "keepAliveInterval"),
    field<&T::keep_alive_idle, I64Piece>("keep-alive-idle", "keepAliveIdle"),
    field<&T::disable_keep_alive, Bool>("disable-keep-alive", "disableKeepAlive"),
};

}  // namespace

template <>
Shape shape_of<BaseConfig>() {
    return record_shape("BaseConfig", kFields, true);
}

std::string_view name(ProxyMode mode) {
    return kModeNames[static_cast<std::size_t>(mode)];
}
std::string_view name(CoreLogLevel level) {
    return kLogLevelNames[static_cast<std::size_t>(level)];
}
std::string_view name(FindProcessMode mode) {
    return kFindProcessNames[static_cast<std::size_t>(mode)];
}

base::Result<BaseConfig> read_base_config(std::string_view body) {
    auto config = read_body<BaseConfig>(body, [](Reader& r) {
        return read_struct(r, kFields, "struct BaseConfig", &BaseConfig::extra);
    });
    // Read tolerantly: a core without the JSON tag would send the Go field's own name.
    if (config) {
        if (const auto* v = config->extra.find("UnifiedDelay"); v && v->is_boolean())
            config->unified_delay = v->get<bool>();
    }
    return config;
}

std::string write_base_config(const BaseConfig& config) {
    Writer w;
    write_struct(w, config, kFields, &config.extra);
    return w.take();
}

}  // namespace dravlin::models
