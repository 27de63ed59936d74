// Backend texts by key in the current language, and the mapping of locale tags to the
// supported language codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_i18n {

inline constexpr std::string_view kDefaultLanguage = "zh";

// Lower case, "_" as "-", then the whole tag and ever shorter prefixes; "ja" is "jp" and
// the traditional Chinese regions are "zhtw".
std::optional<std::string> resolve_language(std::string_view tag);

// The language tag of the process locale (LC_ALL, LC_MESSAGES, LANG); none for C/POSIX.
std::optional<std::string> system_locale();

void set_language(std::string_view code);
std::string current_language();

// The text of `key` in the current language; the key itself when no table holds it.
std::string translate(std::string_view key);

// Adds or replaces one text of a language's table.
void add_text(std::string_view language, std::string_view key, std::string text);

}  // namespace tarnwick_i18n
