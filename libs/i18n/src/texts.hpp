// The text tables as built into the library (generated from locales/*.json).
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace tarnwick_i18n::detail {

struct EmbeddedText {
    std::string_view language;
    std::string_view key;
    std::string_view text;
};

extern const EmbeddedText kEmbeddedTexts[];
extern const std::size_t kEmbeddedTextCount;

}  // namespace tarnwick_i18n::detail
