// Backend texts by key in the current language, and the mapping of locale tags to the
// supported language codes. The tables are built in from libs/i18n/locales.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_i18n {

inline constexpr std::string_view kDefaultLanguage = "zh";

// The codes of the built-in tables.
std::span<const std::string_view> supported_languages();

// Lower case, "_" as "-", then the whole tag and ever shorter prefixes; "ja" is "jp" and
// the traditional Chinese regions are "zhtw".
std::optional<std::string> resolve_language(std::string_view tag);

// The language tag of the process locale (LC_ALL, LC_MESSAGES, LANG); none for C/POSIX.
std::optional<std::string> system_locale();

void set_language(std::string_view code);
std::string current_language();

// The text of `key` in the current language, else in the default one; the key itself when
// no table holds it.
std::string translate(std::string_view key);

// Adds or replaces one text of a language at run time, ahead of the built-in tables.
void add_text(std::string_view language, std::string_view key, std::string text);

// One language's table as built in: its text of `key`, and all its keys in order.
std::optional<std::string_view> table_text(std::string_view language, std::string_view key);
std::vector<std::string_view> table_keys(std::string_view language);

}  // namespace tarnwick_i18n
