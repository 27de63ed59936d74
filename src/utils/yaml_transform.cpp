#include "utils/yaml_transform.hpp"

#include "base/text.hpp"
#include "logging/log.hpp"

namespace utils::help {

namespace {

bool is_short_id_key(const base::YamlValue& key) {
    auto s = key.untagged().as_str();
    return s && *s == "short-id";
}

}  // namespace

TARNWICK_SEAM(Notices, notices, "utils::help::notices");

bool has_numeric_short_id(const base::YamlValue& value) {
    if (const base::YamlMapping* m = value.as_mapping()) {
        for (const auto& [k, v] : *m) {
            if (is_short_id_key(k) && v.is_number()) return true;
            if (has_numeric_short_id(v)) return true;
        }
    } else if (const base::YamlSequence* s = value.as_sequence()) {
        for (const base::YamlValue& item : *s) {
            if (has_numeric_short_id(item)) return true;
        }
    }
    return false;
}

bool same_except_short_id(const base::YamlValue& a, const base::YamlValue& b) {
    if (a.is_sequence() && b.is_sequence()) {
        const base::YamlSequence& x = *a.as_sequence();
        const base::YamlSequence& y = *b.as_sequence();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!same_except_short_id(x[i], y[i])) return false;
        }
        return true;
    }
    if (a.is_mapping() && b.is_mapping()) {
        const base::YamlMapping& x = *a.as_mapping();
        const base::YamlMapping& y = *b.as_mapping();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const auto& [ka, va] = x.entry(i);
            const auto& [kb, vb] = y.entry(i);
            if (!(ka == kb)) return false;
            if (is_short_id_key(ka) && va.is_number() && vb.is_string()) continue;
            if (!same_except_short_id(va, vb)) return false;
        }
        return true;
    }
    return a == b;
}

std::string quote_short_ids(std::string_view text) {
    static constexpr std::string_view kKey = "short-id:";
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(kKey, pos);
        if (hit == std::string_view::npos) {
            out.append(text, pos);
            return out;
        }
        std::size_t i = hit + kKey.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        out.append(text, pos, i - pos);
        std::size_t run_end = i;
        while (run_end < text.size() && base::text::hex_value(text[run_end]) >= 0) ++run_end;
        std::string_view run = text.substr(i, run_end - i);
        bool ends_value =
            run_end == text.size() ||
            std::string_view("\t\n\r ,}").find(text[run_end]) != std::string_view::npos;
        if (!run.empty() && ends_value) {
            out += '"';
            out += run;
            out += '"';
        } else {
            out += run;
        }
        pos = run_end;
    }
}

base::Result<base::YamlMapping> transform_mapping(std::string text, std::filesystem::path path) {
    const std::string shown = path.string();
    auto parsed = base::yaml::parse(text);
    if (!parsed) {
        const std::string& reason = parsed.error().message();
        std::string notice = fmt::format("YAML syntax error in {}: {}", shown, reason);
        TLOG_ERROR(Config, "{}", notice);
        notices->notice_message("config_validate::yaml_syntax_error", notice);
        return base::failf("YAML syntax error: {}", reason);
    }
    base::YamlValue value = std::move(*parsed);

    if (has_numeric_short_id(value)) {
        auto requoted = base::yaml::parse(quote_short_ids(text));
        if (requoted && same_except_short_id(value, *requoted)) {
            value = std::move(*requoted);
        } else {
            TLOG_WARN(Config, "kept numeric short-id in {}", shown);
        }
    }

    if (auto merged = base::yaml::apply_merge(value); !merged) {
        return std::unexpected(
            merged.error().context(fmt::format("failed to apply merge \"{}\"", shown)));
    }

    if (base::YamlMapping* map = value.as_mapping_mut()) return std::move(*map);
    return base::failf("failed to transform to yaml mapping \"{}\"", shown);
}

}  // namespace utils::help
