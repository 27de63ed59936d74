#include "base/json_surrogates.hpp"

namespace base::json {

namespace {

// The code unit of the four hexadecimal digits at `at`, when there are four.
std::optional<unsigned> hex_unit_at(std::string_view text, std::size_t at) {
    if (text.size() < at + 4) return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9') {
            unit |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            unit |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            unit |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

bool high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> replace_lone_surrogates(std::string_view text) {
    std::string out;
    std::size_t copied = 0;  // what comes before is in `out`
    bool replaced = false;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            in_string = !in_string;
            continue;
        }
        if (!in_string || c != '\\') continue;
        // An escape: six bytes for a code unit, two for any other.
        if (i + 1 >= text.size() || text[i + 1] != 'u') {
            ++i;
            continue;
        }
        const auto unit = hex_unit_at(text, i + 2);
        if (!unit) {
            ++i;
            continue;
        }
        if (high_surrogate(*unit) && text.substr(i + 6, 2) == "\\u") {
            if (const auto next = hex_unit_at(text, i + 8); next && low_surrogate(*next)) {
                i += 11;
                continue;
            }
        }
        if (high_surrogate(*unit) || low_surrogate(*unit)) {
            out.append(text.substr(copied, i - copied));
            out += "\\ufffd";
            copied = i + 6;
            replaced = true;
        }
        i += 5;
    }
    if (!replaced) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

}  // namespace base::json
