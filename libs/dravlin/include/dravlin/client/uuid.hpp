// Stream ids: random version-4 UUIDs, written as 36 lower-case hyphenated characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dravlin {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh version-4 id from the operating system's random source; a failing source
    // ends the process, since no stream may open without an id.
    static Uuid new_v4();
    // Hyphenated 8-4-4-4-12, lower case, no braces.
    std::string to_string() const;
    // Accepts the hyphenated, plain 32-digit, braced and "urn:uuid:" forms, either case.
    static std::optional<Uuid> parse(std::string_view text);

    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// "[a, b]" with each id hyphenated.
template <class Range>
std::string format_id_list(const Range& ids) {
    std::string out = "[";
    bool first = true;
    for (const Uuid& id : ids) {
        if (!first) out += ", ";
        first = false;
        out += id.to_string();
    }
    out += "]";
    return out;
}

}  // namespace dravlin

template <>
struct std::hash<dravlin::Uuid> {
    std::size_t operator()(const dravlin::Uuid& u) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (auto b : u.bytes) h = (h ^ b) * 1099511628211ull;
        return h;
    }
};
