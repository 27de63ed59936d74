#include "i18n/i18n.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/text.hpp"
#include "texts.hpp"

namespace tarnwick_i18n {

namespace {

constexpr auto kSupported = std::to_array<std::string_view>(
    {"ar", "de", "en", "es", "fa", "id", "jp", "ko", "pt", "ru", "tr", "tt", "zh", "zhtw"});

using Table = std::map<std::string_view, std::string_view, std::less<>>;

// Built once from the embedded rows; read-only afterwards, so lookups need no lock.
const std::map<std::string_view, Table, std::less<>>& tables() {
    static const auto* t = [] {
        auto* all = new std::map<std::string_view, Table, std::less<>>();
        for (std::size_t i = 0; i < detail::kEmbeddedTextCount; ++i) {
            const auto& row = detail::kEmbeddedTexts[i];
            (*all)[row.language][row.key] = row.text;
        }
        return all;
    }();
    return *t;
}

std::mutex g_mutex;
std::string g_language(kDefaultLanguage);
// Texts added at run time, by language and key (under g_mutex).
std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> g_added;

}  // namespace

std::span<const std::string_view> supported_languages() {
    return kSupported;
}

std::optional<std::string> resolve_language(std::string_view tag) {
    std::string t = base::text::ascii_lower(tag);
    std::replace(t.begin(), t.end(), '_', '-');
    for (;;) {
        if (t == "ja" || t == "jp" || t == "ja-jp") return "jp";
        if (t == "zh" || t == "zh-cn" || t == "zh-sg" || t == "zh-my" || t == "zh-chs" ||
            t == "zh-hans")
            return "zh";
        if (t == "zh-tw" || t == "zh-hk" || t == "zh-mo" || t == "zh-cht" || t == "zh-hant")
            return "zhtw";
        if (std::find(kSupported.begin(), kSupported.end(), t) != kSupported.end()) return t;
        auto dash = t.rfind('-');
        if (dash == std::string::npos) return std::nullopt;
        t.resize(dash);
    }
}

std::optional<std::string> system_locale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s(v);
        s = s.substr(0, s.find_first_of(".@"));
        if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
        return s;
    }
    return std::nullopt;
}

void set_language(std::string_view code) {
    std::lock_guard lock(g_mutex);
    g_language = std::string(code);
}

std::string current_language() {
    std::lock_guard lock(g_mutex);
    return g_language;
}

std::string translate(std::string_view key) {
    std::lock_guard lock(g_mutex);
    for (std::string_view lang : {std::string_view(g_language), kDefaultLanguage}) {
        if (auto added = g_added.find(lang); added != g_added.end()) {
            if (auto it = added->second.find(key); it != added->second.end()) return it->second;
        }
        if (auto text = table_text(lang, key)) return std::string(*text);
    }
    return std::string(key);
}

void add_text(std::string_view language, std::string_view key, std::string text) {
    std::lock_guard lock(g_mutex);
    g_added[std::string(language)][std::string(key)] = std::move(text);
}

std::optional<std::string_view> table_text(std::string_view language, std::string_view key) {
    const auto& all = tables();
    auto table = all.find(language);
    if (table == all.end()) return std::nullopt;
    auto it = table->second.find(key);
    if (it == table->second.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string_view> table_keys(std::string_view language) {
    std::vector<std::string_view> keys;
    const auto& all = tables();
    if (auto table = all.find(language); table != all.end())
        for (const auto& [key, text] : table->second) keys.push_back(key);
    return keys;
}

}  // namespace tarnwick_i18n
