#include "enhance/script.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "enhance/values.hpp"

namespace enhance::script {

using base::YamlKind;
using base::YamlMapping;
using base::YamlValue;

std::string format_deadline(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    return fmt::format("{}ms", d.count());
}

ScriptOutcome run_blocking(std::string script, std::string config_json, std::string profile_name,
                           std::shared_ptr<RunControl> control,
                           std::chrono::nanoseconds cpu_budget) {
    return execute_script(script, config_json, profile_name, *control, cpu_budget);
}

namespace {

constexpr std::size_t kMaxResultDepth = 128;

std::size_t json_depth(const base::JsonValue& v) {
    if (!v.is_structured()) return 0;
    std::size_t inner = 0;
    for (const auto& e : v) inner = std::max(inner, json_depth(e));
    return inner + 1;
}

base::Status write_string(std::string_view s, std::string& out) {
    if (auto bad = base::utf8::first_invalid(s)) {
        return base::failf("invalid UTF-8 byte at index {}: 0x{:02X}", *bad,
                           static_cast<unsigned char>(s[*bad]));
    }
    out.push_back('"');
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
            continue;
        }
        out.push_back(static_cast<char>(c));  // UTF-8 checked above
    }
    out.push_back('"');
    return {};
}

void write_number(const YamlValue& v, std::string& out) {
    if (v.is_u64()) {
        out += fmt::format("{}", *v.as_u64());
    } else if (v.is_f64()) {
        const double f = *v.as_f64();
        // JSON has no form for these; the script sees null.
        out += std::isfinite(f) ? fmt::format("{}", f) : std::string("null");
    } else {
        out += fmt::format("{}", *v.as_i64());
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
        case YamlKind::Mapping: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : *v.as_mapping()) {
                if (!first) out.push_back(',');
                first = false;
                if (auto st = write_key(k, out); !st) return st;
                out.push_back(':');
                if (auto st = write_value(e, out); !st) return st;
            }
            out.push_back('}');
            return {};
        }
        case YamlKind::Tagged:
            return write_value(v.as_tagged()->value, out);
    }
    return {};
}

}  // namespace

base::Result<std::string> to_compact_json(const YamlMapping& config) {
    std::string out;
    out.reserve(128);
    YamlValue wrapped(config);
    if (auto st = write_value(wrapped, out); !st) return std::unexpected(st.error());
    return out;
}

base::Result<YamlMapping> parse_script_result(std::string_view text) {
    std::string_view t = base::text::trim_unicode(text);
    if (t.size() >= 2 &&
        ((t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"'))) {
        t = t.substr(1, t.size() - 2);
    }
    auto json = base::json::parse_strict(t);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object()) {
        return base::failf("invalid type: {}, expected a JSON object", json->type_name());
    }
    if (json_depth(*json) > kMaxResultDepth) return base::fail("recursion limit exceeded");
    YamlValue value = base::from_json(*json);
    return std::move(*value.as_mapping_mut());
}

}  // namespace enhance::script
