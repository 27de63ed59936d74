#include "config/prfitem_json.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/pelmar_json.hpp"

namespace config::prfitem {

namespace {

base::Error invalid_value_json(const JsonValue& v, std::string_view expected) {
    return base::Error(
        fmt::format("invalid value: {}, expected {}", pelmar::describe_json(v), expected));
}

base::Result<std::optional<bool>> flag_json(const JsonValue& v) {
    if (v.is_null()) return std::optional<bool>();
    if (!v.is_boolean()) return std::unexpected(invalid_type_json(v, "a boolean"));
    return std::optional<bool>(v.get<bool>());
}

base::Result<PrfSelected> selected_entry(const JsonValue& v) {
    static constexpr std::array<std::string_view, 2> keys = {"name", "now"};
    PrfSelected s;
    auto st = record_json(v, "struct PrfSelected", keys, [&](std::size_t i, const JsonValue& f) {
        return put(text_json(f), i == 0 ? s.name : s.now);
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return s;
}

}  // namespace

base::Error invalid_type_json(const JsonValue& v, std::string_view expected) {
    return base::Error(
        fmt::format("invalid type: {}, expected {}", pelmar::describe_json(v), expected));
}

base::Error too_many_elements(std::size_t n) {
    return base::Error(fmt::format("invalid length {}, expected fewer elements in array", n));
}

base::Result<std::optional<std::string>> text_json(const JsonValue& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return std::unexpected(invalid_type_json(v, "a string"));
    return std::optional<std::string>(v.get<std::string>());
}

base::Result<std::optional<std::uint64_t>> count_json(const JsonValue& v) {
    if (v.is_null()) return std::optional<std::uint64_t>();
    if (v.is_number_unsigned()) return std::optional<std::uint64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer()) {
        if (v.get<std::int64_t>() < 0) return std::unexpected(invalid_value_json(v, "u64"));
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()));
    }
    return std::unexpected(invalid_type_json(v, "u64"));
}

base::Result<std::optional<PrfOption>> deserialize_option_json(const JsonValue& v) {
    if (v.is_null()) return std::optional<PrfOption>();
    static constexpr std::array<std::string_view, 12> keys = {"user_agent",
                                                              "with_proxy",
                                                              "self_proxy",
                                                              "update_interval",
                                                              "timeout_seconds",
                                                              "danger_accept_invalid_certs",
                                                              "allow_auto_update",
                                                              "merge",
                                                              "script",
                                                              "rules",
                                                              "proxies",
                                                              "groups"};
    PrfOption o;
    auto st = record_json(v, "struct PrfOption", keys,
                          [&](std::size_t i, const JsonValue& f) -> base::Status {
                              switch (i) {
                                  case 0:
                                      return put(text_json(f), o.user_agent);
                                  case 1:
                                      return put(flag_json(f), o.with_proxy);
                                  case 2:
                                      return put(flag_json(f), o.self_proxy);
                                  case 3:
                                      return put(count_json(f), o.update_interval);
                                  case 4:
                                      return put(count_json(f), o.timeout_seconds);
                                  case 5:
                                      return put(flag_json(f), o.danger_accept_invalid_certs);
                                  case 6:
                                      return put(flag_json(f), o.allow_auto_update);
                                  case 7:
                                      return put(text_json(f), o.merge);
                                  case 8:
                                      return put(text_json(f), o.script);
                                  case 9:
                                      return put(text_json(f), o.rules);
                                  case 10:
                                      return put(text_json(f), o.proxies);
                                  default:
                                      return put(text_json(f), o.groups);
                              }
                          });
    if (!st) return std::unexpected(std::move(st.error()));
    return std::optional<PrfOption>(std::move(o));
}

base::Result<std::optional<std::vector<PrfSelected>>> deserialize_selected_json(
    const JsonValue& v) {
    if (v.is_null()) return std::optional<std::vector<PrfSelected>>();
    if (!v.is_array()) return std::unexpected(invalid_type_json(v, "a sequence"));
    std::vector<PrfSelected> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto s = selected_entry(e);
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return std::optional<std::vector<PrfSelected>>(std::move(out));
}

base::Result<std::optional<PrfExtra>> deserialize_extra_json(const JsonValue& v) {
    if (v.is_null()) return std::optional<PrfExtra>();
    static constexpr std::array<std::string_view, 4> keys = {"upload", "download", "total",
                                                             "expire"};
    if (v.is_array() && v.size() < keys.size())
        return base::failf("invalid length {}, expected struct PrfExtra with 4 elements", v.size());
    PrfExtra x;
    std::uint64_t* slots[] = {&x.upload, &x.download, &x.total, &x.expire};
    std::array<bool, 4> seen{};
    auto st = record_json(v, "struct PrfExtra", keys,
                          [&](std::size_t i, const JsonValue& f) -> base::Status {
                              // Required figures: null is no figure.
                              if (f.is_null()) return std::unexpected(invalid_type_json(f, "u64"));
                              auto n = count_json(f);
                              if (!n) return std::unexpected(std::move(n.error()));
                              *slots[i] = **n;
                              seen[i] = true;
                              return {};
                          });
    if (!st) return std::unexpected(std::move(st.error()));
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!seen[i]) return base::failf("missing field `{}`", keys[i]);
    return std::optional<PrfExtra>(x);
}

std::optional<std::uint64_t> parse_userinfo_field(std::string_view value, std::string_view key) {
    while (true) {
        auto semi = value.find(';');
        std::string_view piece = base::text::trim_ascii(value.substr(0, semi));
        if (auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == key) {
            std::string_view num = piece.substr(eq + 1);
            if (!num.empty() && num.front() == '+') num.remove_prefix(1);
            std::uint64_t out = 0;
            bool digits =
                !num.empty() && num.find_first_not_of("0123456789") == std::string_view::npos;
            if (digits) {
                auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), out);
                if (ec == std::errc() && p == num.data() + num.size()) return out;
            }
        }
        if (semi == std::string_view::npos) return std::nullopt;
        value.remove_prefix(semi + 1);
    }
}

PrfExtra extra_from_userinfo(std::string_view header_value) {
    for (unsigned char c : header_value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) {
            header_value = {};
            break;
        }
    }
    PrfExtra x;
    x.upload = parse_userinfo_field(header_value, "upload").value_or(0);
    x.download = parse_userinfo_field(header_value, "download").value_or(0);
    x.total = parse_userinfo_field(header_value, "total").value_or(0);
    x.expire = parse_userinfo_field(header_value, "expire").value_or(0);
    return x;
}

}  // namespace config::prfitem

namespace config::profiles {

namespace {

using prfitem::JsonValue;

JsonValue text_or_null(const std::optional<std::string>& t) {
    return t ? JsonValue(*t) : JsonValue(nullptr);
}

JsonValue option_json(const prfitem::PrfOption& o) {
    JsonValue j = JsonValue::object();
    if (o.user_agent) j["user_agent"] = *o.user_agent;
    if (o.with_proxy) j["with_proxy"] = *o.with_proxy;
    if (o.self_proxy) j["self_proxy"] = *o.self_proxy;
    if (o.update_interval) j["update_interval"] = *o.update_interval;
    if (o.timeout_seconds) j["timeout_seconds"] = *o.timeout_seconds;
    if (o.danger_accept_invalid_certs)
        j["danger_accept_invalid_certs"] = *o.danger_accept_invalid_certs;
    if (o.allow_auto_update) j["allow_auto_update"] = *o.allow_auto_update;
    j["merge"] = text_or_null(o.merge);
    j["script"] = text_or_null(o.script);
    j["rules"] = text_or_null(o.rules);
    j["proxies"] = text_or_null(o.proxies);
    j["groups"] = text_or_null(o.groups);
    return j;
}

JsonValue item_json(const prfitem::PrfItem& it) {
    JsonValue j = JsonValue::object();
    j["uid"] = text_or_null(it.uid);
    j["type"] = text_or_null(it.type);
    j["name"] = text_or_null(it.name);
    j["file"] = text_or_null(it.file);
    if (it.desc) j["desc"] = *it.desc;
    if (it.url) j["url"] = *it.url;
    if (it.selected) {
        JsonValue sel = JsonValue::array();
        for (const auto& s : *it.selected) {
            JsonValue e = JsonValue::object();
            e["name"] = text_or_null(s.name);
            e["now"] = text_or_null(s.now);
            sel.push_back(std::move(e));
        }
        j["selected"] = std::move(sel);
    }
    if (it.extra) {
        JsonValue x = JsonValue::object();
        x["upload"] = it.extra->upload;
        x["download"] = it.extra->download;
        x["total"] = it.extra->total;
        x["expire"] = it.extra->expire;
        j["extra"] = std::move(x);
    }
    j["updated"] = it.updated ? JsonValue(*it.updated) : JsonValue(nullptr);
    if (it.option) j["option"] = option_json(*it.option);
    if (it.home) j["home"] = *it.home;
    return j;
}

}  // namespace

std::string to_json(const IProfiles& profiles) {
    JsonValue j = JsonValue::object();
    j["current"] = text_or_null(profiles.current);
    if (profiles.items) {
        JsonValue items = JsonValue::array();
        for (const auto& it : *profiles.items) items.push_back(item_json(it));
        j["items"] = std::move(items);
    } else {
        j["items"] = nullptr;
    }
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> unless_same_uid(const std::optional<std::string>& a,
                                           const std::optional<std::string>& b) {
    if (a && b && *a == *b) return std::nullopt;
    return a;
}

}  // namespace config::profiles
