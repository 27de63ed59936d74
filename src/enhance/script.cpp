#include "enhance/script.hpp"

#include <fmt/format.h>

#include <cmath>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "enhance/json_size.hpp"
#include "enhance/values.hpp"

namespace enhance::script {

using base::YamlKind;
using base::YamlMapping;
using base::YamlValue;

std::string format_deadline(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    return fmt::format("{}ms", d.count());
}

ScriptOutcome run_blocking(std::string script, std::shared_ptr<const YamlMapping> config,
                           std::string profile_name, std::shared_ptr<RunControl> control,
                           std::chrono::nanoseconds cpu_budget) {
    return execute_script(script, *config, profile_name, *control, cpu_budget);
}

namespace {

// The JSON type names of the values a JSON text can give.
std::string_view json_type_name(const YamlValue& v) {
    switch (v.kind()) {
        case YamlKind::Null:
            return "null";
        case YamlKind::Bool:
            return "boolean";
        case YamlKind::Number:
            return "number";
        case YamlKind::String:
            return "string";
        case YamlKind::Sequence:
            return "array";
        default:
            return "object";
    }
}

base::Status write_string(std::string_view s, std::string& out) {
    if (auto bad = base::utf8::first_invalid(s)) {
        return base::failf("invalid UTF-8 byte at index {}: 0x{:02X}", *bad,
                           static_cast<unsigned char>(s[*bad]));
    }
    base::text::append_json_quoted(out, s);
    return {};
}

void write_number(const YamlValue& v, std::string& out) {
    auto to = std::back_inserter(out);
    if (v.is_u64()) {
        fmt::format_to(to, "{}", *v.as_u64());
    } else if (v.is_f64()) {
        const double f = *v.as_f64();
        // JSON has no form for these; the script sees null.
        if (std::isfinite(f))
            fmt::format_to(to, "{}", f);
        else
            out += "null";
    } else {
        fmt::format_to(to, "{}", *v.as_i64());
    }
}

base::Status write_key(const YamlValue& key, std::string& out) {
    const YamlValue& k = key.untagged();
    if (auto s = k.as_str()) return write_string(*s, out);
    if (auto b = k.as_bool()) return write_string(*b ? "true" : "false", out);
    if (k.is_number()) {
        std::string text;
        write_number(k, text);
        return write_string(text, out);
    }
    return base::fail("key must be a string");
}

base::Status write_value(const YamlValue& v, std::string& out);

base::Status write_mapping(const YamlMapping& m, std::string& out) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : m) {
        if (!first) out.push_back(',');
        first = false;
        if (auto st = write_key(k, out); !st) return st;
        out.push_back(':');
        if (auto st = write_value(e, out); !st) return st;
    }
    out.push_back('}');
    return {};
}

base::Status write_value(const YamlValue& v, std::string& out) {
    switch (v.kind()) {
        case YamlKind::Null:
            out += "null";
            return {};
        case YamlKind::Bool:
            out += *v.as_bool() ? "true" : "false";
            return {};
        case YamlKind::Number:
            write_number(v, out);
            return {};
        case YamlKind::String:
            return write_string(*v.as_str(), out);
        case YamlKind::Sequence: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : *v.as_sequence()) {
                if (!first) out.push_back(',');
                first = false;
                if (auto st = write_value(e, out); !st) return st;
            }
            out.push_back(']');
            return {};
        }
        case YamlKind::Mapping:
            return write_mapping(*v.as_mapping(), out);
        case YamlKind::Tagged:
            return write_value(v.as_tagged()->value, out);
    }
    return {};
}

}  // namespace

std::vector<std::pair<std::string, const YamlValue*>> lowercased_entries(
    const YamlMapping& config) {
    std::vector<std::pair<std::string, const YamlValue*>> entries;
    entries.reserve(config.size());
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& [k, v] : config) {
        auto text = key_text(k);
        if (!text) continue;
        std::string lowered = base::text::ascii_lower(*text);
        auto [it, fresh] = index.try_emplace(lowered, entries.size());
        if (fresh)
            entries.emplace_back(std::move(lowered), &v);
        else
            entries[it->second].second = &v;
    }
    return entries;
}

base::Result<std::string> to_compact_json_lowercased(const YamlMapping& config) {
    std::string out;
    out.reserve(128);
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : lowercased_entries(config)) {
        if (!first) out.push_back(',');
        first = false;
        if (auto st = write_string(k, out); !st) return std::unexpected(st.error());
        out.push_back(':');
        if (auto st = write_value(*v, out); !st) return std::unexpected(st.error());
    }
    out.push_back('}');
    return out;
}

std::string number_json_text(const YamlValue& number) {
    std::string out;
    write_number(number, out);
    return out;
}

namespace {

// What write_number would add; integers, the common case, without writing them.
std::size_t number_size(const YamlValue& v) {
    if (v.is_u64()) return json_size::integer_digits(*v.as_u64());
    if (v.is_f64()) return number_json_text(v).size();
    return json_size::signed_digits(*v.as_i64());
}

// What write_string would add, or its error.
base::Result<std::size_t> string_size(std::string_view s) {
    if (auto bad = base::utf8::first_invalid(s)) {
        return base::failf("invalid UTF-8 byte at index {}: 0x{:02X}", *bad,
                           static_cast<unsigned char>(s[*bad]));
    }
    return json_size::quoted(s);
}

base::Result<std::size_t> value_size(const YamlValue& v) {
    switch (v.kind()) {
        case YamlKind::Null:
            return 4;
        case YamlKind::Bool:
            return *v.as_bool() ? 4 : 5;
        case YamlKind::Number:
            return number_size(v);
        case YamlKind::String:
            return string_size(*v.as_str());
        case YamlKind::Sequence: {
            const auto& seq = *v.as_sequence();
            std::size_t n = 2 + (seq.empty() ? 0 : seq.size() - 1);
            for (const auto& e : seq) {
                auto m = value_size(e);
                if (!m) return m;
                n += *m;
            }
            return n;
        }
        case YamlKind::Mapping: {
            const auto& map = *v.as_mapping();
            std::size_t n = 2 + (map.empty() ? 0 : map.size() * 2 - 1);
            for (const auto& [k, e] : map) {
                const YamlValue& key = k.untagged();
                base::Result<std::size_t> ks = std::size_t{0};
                if (auto t = key.as_str())
                    ks = string_size(*t);
                else if (auto b = key.as_bool())
                    ks = *b ? 6 : 7;
                else if (key.is_number())
                    ks = string_size(number_json_text(key));
                else
                    return base::fail("key must be a string");
                if (!ks) return ks;
                auto vs = value_size(e);
                if (!vs) return vs;
                n += *ks + *vs;
            }
            return n;
        }
        case YamlKind::Tagged:
            return value_size(v.as_tagged()->value);
    }
    return 0;
}

}  // namespace

base::Result<std::size_t> compact_json_size_lowercased(const YamlMapping& config) {
    const auto entries = lowercased_entries(config);
    std::size_t n = 2 + (entries.empty() ? 0 : entries.size() * 2 - 1);
    for (const auto& [k, v] : entries) {
        auto ks = string_size(k);
        if (!ks) return ks;
        auto vs = value_size(*v);
        if (!vs) return vs;
        n += *ks + *vs;
    }
    return n;
}

base::Result<YamlMapping> parse_script_result(std::string_view text) {
    std::string_view t = base::text::trim_unicode(text);
    if (t.size() >= 2 &&
        ((t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"'))) {
        t = t.substr(1, t.size() - 2);
    }
    auto value = base::json::parse_strict_yaml(t);
    if (!value) return std::unexpected(value.error());
    if (!value->is_mapping()) {
        return base::failf("invalid type: {}, expected a JSON object", json_type_name(*value));
    }
    return std::move(*value->as_mapping_mut());
}

}  // namespace enhance::script
