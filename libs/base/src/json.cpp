#include "base/json.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "base/json_reader.hpp"
#include "yaml_scalar.hpp"

namespace base {

namespace {

Result<std::string> key_text(const YamlValue& key) {
    const YamlValue& k = key.untagged();
    switch (k.kind()) {
        case YamlKind::String:
            return std::string(*k.as_str());
        case YamlKind::Bool:
            return std::string(*k.as_bool() ? "true" : "false");
        case YamlKind::Number: {
            std::string out;
            if (k.number_kind() == NumberKind::Unsigned) {
                out = std::to_string(*k.as_u64());
            } else if (k.number_kind() == NumberKind::Signed) {
                out = std::to_string(*k.as_i64());
            } else {
                yaml::format_float(*k.as_f64(), out);
            }
            return out;
        }
        default:
            return fail("key must be a string");
    }
}

// `open`: the collections around `v`. A tag is no level, as in the YAML reader.
Result<JsonValue> to_json_at(const YamlValue& v, std::size_t open) {
    switch (v.kind()) {
        case YamlKind::Null:
            return JsonValue(nullptr);
        case YamlKind::Bool:
            return JsonValue(*v.as_bool());
        case YamlKind::Number:
            if (v.number_kind() == NumberKind::Unsigned) return JsonValue(*v.as_u64());
            if (v.number_kind() == NumberKind::Signed) return JsonValue(*v.as_i64());
            if (!std::isfinite(*v.as_f64())) return JsonValue(nullptr);
            return JsonValue(*v.as_f64());
        case YamlKind::String:
            return JsonValue(std::string(*v.as_str()));
        case YamlKind::Sequence: {
            if (open >= kMaxNesting) return fail(nested_too_deep("value"));
            JsonValue arr = JsonValue::array();
            for (const YamlValue& item : *v.as_sequence()) {
                auto j = to_json_at(item, open + 1);
                if (!j) return j;
                arr.push_back(std::move(*j));
            }
            return arr;
        }
        case YamlKind::Mapping: {
            if (open >= kMaxNesting) return fail(nested_too_deep("value"));
            JsonValue obj = JsonValue::object();
            for (const auto& [k, val] : *v.as_mapping()) {
                auto name = key_text(k);
                if (!name) return std::unexpected(name.error());
                auto j = to_json_at(val, open + 1);
                if (!j) return j;
                obj[*name] = std::move(*j);
            }
            return obj;
        }
        case YamlKind::Tagged: {
            const YamlTagged& t = *v.as_tagged();
            auto j = to_json_at(t.value, open);
            if (!j) return j;
            JsonValue obj = JsonValue::object();
            obj[t.tag.starts_with("!") ? t.tag : "!<" + t.tag + ">"] = std::move(*j);
            return obj;
        }
    }
    return JsonValue(nullptr);
}

Result<YamlValue> from_json_at(const JsonValue& j, std::size_t open) {
    switch (j.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            return YamlValue();
        case nlohmann::json::value_t::boolean:
            return YamlValue(j.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return YamlValue(static_cast<long long>(j.get<std::int64_t>()));
        case nlohmann::json::value_t::number_unsigned:
            return YamlValue(static_cast<unsigned long long>(j.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float:
            return YamlValue(j.get<double>());
        case nlohmann::json::value_t::string:
            return YamlValue(j.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            if (open >= kMaxNesting) return fail(nested_too_deep("value"));
            YamlSequence seq;
            seq.reserve(j.size());
            for (const JsonValue& item : j) {
                auto y = from_json_at(item, open + 1);
                if (!y) return y;
                seq.push_back(std::move(*y));
            }
            return YamlValue(std::move(seq));
        }
        case nlohmann::json::value_t::object: {
            if (open >= kMaxNesting) return fail(nested_too_deep("value"));
            YamlMapping map;
            map.reserve(j.size());
            for (auto it = j.begin(); it != j.end(); ++it) {
                auto y = from_json_at(it.value(), open + 1);
                if (!y) return y;
                map.push_back(YamlValue(it.key()), std::move(*y));
            }
            return YamlValue(std::move(map));
        }
        case nlohmann::json::value_t::binary: {
            if (open >= kMaxNesting) return fail(nested_too_deep("value"));
            YamlSequence seq;
            for (std::uint8_t b : j.get_binary()) seq.emplace_back(static_cast<unsigned>(b));
            return YamlValue(std::move(seq));
        }
    }
    return YamlValue();
}

}  // namespace

Result<JsonValue> to_json(const YamlValue& v) {
    return to_json_at(v, 0);
}

Result<YamlValue> from_json(const JsonValue& j) {
    return from_json_at(j, 0);
}

namespace json {

std::size_t nesting(std::string_view text, std::size_t cap) {
    std::size_t open = 0;
    std::size_t deepest = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            // To the closing quote: one after an even run of backslashes.
            for (;;) {
                const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
                if (quote == nullptr) return deepest;
                const char* q = static_cast<const char*>(quote);
                const char* run = q;
                while (run > p && run[-1] == '\\') --run;
                p = q + 1;
                if ((q - run) % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            if (++open > deepest && (deepest = open) > cap) return deepest;
        } else if ((c == ']' || c == '}') && open > 0) {
            --open;
        }
    }
    return deepest;
}

namespace {

Status read_yaml(Reader& r, YamlValue& out, std::size_t& depth) {
    auto t = r.peek();
    if (!t) return std::unexpected(t.error());
    switch (*t) {
        case Token::Null:
            out = YamlValue();
            break;
        case Token::True:
        case Token::False:
            out = YamlValue(*t == Token::True);
            break;
        case Token::String:
            out = YamlValue(r.string_value());
            break;
        case Token::Unsigned:
            out = YamlValue(static_cast<unsigned long long>(r.unsigned_value()));
            break;
        case Token::Integer:
            out = YamlValue(static_cast<long long>(r.integer_value()));
            break;
        case Token::Float: {
            const double d = r.float_value();
            if (!std::isfinite(d)) return std::unexpected(r.error("number out of range"));
            out = YamlValue(d);
            break;
        }
        case Token::BeginArray: {
            if (auto s = r.begin_array(); !s) return s;
            YamlSequence seq;
            std::size_t inner = 0;
            auto s = r.elements([&]() -> Status {
                std::size_t d = 0;
                seq.emplace_back();
                if (auto s = read_yaml(r, seq.back(), d); !s) return s;
                inner = std::max(inner, d);
                return {};
            });
            if (!s) return s;
            depth = inner + 1;
            out = YamlValue(std::move(seq));
            return {};
        }
        case Token::BeginObject: {
            if (auto s = r.begin_object("a map"); !s) return s;
            YamlMapping map;
            std::size_t inner = 0;
            auto s = r.members([&](std::string k) -> Status {
                YamlValue member;
                std::size_t d = 0;
                if (auto s = read_yaml(r, member, d); !s) return s;
                if (map.contains(k)) return failf("duplicate key \"{}\" in JSON object", k);
                inner = std::max(inner, d);
                map.push_back(YamlValue(std::move(k)), std::move(member));
                return {};
            });
            if (!s) return s;
            depth = inner + 1;
            out = YamlValue(std::move(map));
            return {};
        }
        case Token::End:
            return std::unexpected(r.error("EOF while parsing a value"));
        default:
            return std::unexpected(r.error("expected value"));
    }
    r.bump();
    return {};
}

}  // namespace

Result<YamlValue> parse_strict_yaml(std::string_view text, std::size_t* depth) {
    Reader reader(text);
    YamlValue out;
    std::size_t d = 0;
    Status st = read_yaml(reader, out, d);
    if (st) st = reader.finish();
    if (!st) return failf("JSON parse error: {}", st.error().message());
    if (depth) *depth = d;
    return out;
}

Result<JsonValue> parse_strict(std::string_view text) {
    Reader reader(text);
    JsonValue out;
    Status st = reader.read_value(out, Repeats::Refuse);
    if (st) st = reader.finish();
    if (!st) return failf("JSON parse error: {}", st.error().message());
    return out;
}

}  // namespace json

}  // namespace base
