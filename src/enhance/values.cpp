#include "enhance/values.hpp"

#include <cmath>

#include "base/text.hpp"

namespace enhance {

using base::YamlKind;
using base::YamlMapping;
using base::YamlValue;

std::optional<std::string_view> key_text(const YamlValue& key) {
    return key.untagged().as_str();
}

void set(YamlMapping& m, std::string_view key, YamlValue value) {
    if (YamlValue* slot = m.get_mut(key)) {
        *slot = std::move(value);
        return;
    }
    m.push_back(YamlValue(key), std::move(value));
}

std::optional<YamlValue> swap_remove(YamlMapping& m, std::string_view key) {
    const std::size_t pos = m.find(key);
    if (pos == YamlMapping::npos) return std::nullopt;
    const std::size_t last = m.size() - 1;
    YamlValue old = std::move(m.value_at(pos));
    if (pos == last) {
        m.remove(key);
        return old;
    }
    // The mapping has no in-place key replacement, so the order is rebuilt; keys are
    // copied, values moved.
    YamlMapping out;
    out.reserve(last);
    for (std::size_t i = 0; i < last; ++i) {
        const std::size_t from = (i == pos) ? last : i;
        out.push_back(m.entry(from).first, std::move(m.value_at(from)));
    }
    m = std::move(out);
    return old;
}

void extend(YamlMapping& m, YamlMapping other) {
    for (std::size_t i = 0; i < other.size(); ++i) {
        m.insert(other.entry(i).first, std::move(other.value_at(i)));
    }
}

namespace {

std::string_view strip_bang(std::string_view tag) {
    if (tag.size() > 1 && tag.front() == '!') tag.remove_prefix(1);
    return tag;
}

}  // namespace

bool value_equal(const YamlValue& a, const YamlValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case YamlKind::Null:
            return true;
        case YamlKind::Bool:
            return *a.as_bool() == *b.as_bool();
        case YamlKind::Number: {
            const bool af = a.is_f64();
            if (af != b.is_f64()) return false;
            if (af) {
                const double x = *a.as_f64();
                const double y = *b.as_f64();
                return (std::isnan(x) && std::isnan(y)) || x == y;
            }
            return a == b;
        }
        case YamlKind::String:
            return *a.as_str() == *b.as_str();
        case YamlKind::Sequence: {
            const auto& x = *a.as_sequence();
            const auto& y = *b.as_sequence();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!value_equal(x[i], y[i])) return false;
            }
            return true;
        }
        case YamlKind::Mapping: {
            const auto& x = *a.as_mapping();
            const auto& y = *b.as_mapping();
            if (x.size() != y.size()) return false;
            for (const auto& [k, v] : x) {
                const YamlValue* w = y.get(k);
                if (!w || !value_equal(v, *w)) return false;
            }
            return true;
        }
        case YamlKind::Tagged: {
            const auto& x = *a.as_tagged();
            const auto& y = *b.as_tagged();
            return strip_bang(x.tag) == strip_bang(y.tag) && value_equal(x.value, y.value);
        }
    }
    return false;
}

bool value_equal(const YamlValue* a, const YamlValue* b) {
    if (!a || !b) return !a && !b;
    return value_equal(*a, *b);
}

YamlMapping lowercase_keys(const YamlMapping& m) {
    YamlMapping out;
    out.reserve(m.size());
    for (const auto& [k, v] : m) {
        auto text = key_text(k);
        if (!text) continue;
        set(out, base::text::ascii_lower(*text), v);
    }
    return out;
}

YamlMapping lowercase_keys(YamlMapping&& m) {
    YamlMapping out;
    out.reserve(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
        auto text = key_text(m.entry(i).first);
        if (!text) continue;
        set(out, base::text::ascii_lower(*text), std::move(m.value_at(i)));
    }
    m = YamlMapping();
    return out;
}

std::vector<std::string> key_names(const YamlMapping& m) {
    std::vector<std::string> out;
    out.reserve(m.size());
    for (const auto& [k, v] : m) {
        if (auto text = key_text(k)) out.push_back(base::text::ascii_lower(*text));
    }
    return out;
}

}  // namespace enhance
