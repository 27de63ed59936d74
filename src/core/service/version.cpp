#include "core/service/version.hpp"

#include <algorithm>
#include <charconv>

namespace core::service {

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<std::uint64_t> parts;
    for (;;) {
        auto dot = text.find('.');
        auto piece = text.substr(0, dot);
        std::uint64_t n = 0;
        bool digits = !piece.empty() && std::all_of(piece.begin(), piece.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
            auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
            if (ec == std::errc() && end == piece.data() + piece.size()) parts.push_back(n);
        }
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

bool compare_versions(std::string_view a, std::string_view b) {
    auto pa = parse_version_parts(a);
    auto pb = parse_version_parts(b);
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        std::uint64_t x = i < pa.size() ? pa[i] : 0;
        std::uint64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y;
    }
    return true;
}

}  // namespace core::service
