#include "i18n/i18n.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace tarnwick_i18n {

namespace builtin {
const std::vector<std::pair<std::string_view, std::string_view>>& english();
}  // namespace builtin

namespace {

constexpr std::array<std::string_view, 14> kSupported = {
    "ar", "de", "en", "es", "fa", "id", "jp", "ko", "pt", "ru", "tr", "tt", "zh", "zhtw"};

std::mutex g_mutex;
std::string g_language(kDefaultLanguage);

std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>& tables() {
    static auto* t = [] {
        auto* all = new std::map<std::string, std::map<std::string, std::string, std::less<>>,
                                 std::less<>>();
        auto& en = (*all)["en"];
        for (const auto& [key, text] : builtin::english()) en.emplace(key, text);
        return all;
    }();
    return *t;
}

}  // namespace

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
    auto& all = tables();
    for (std::string_view lang : {std::string_view(g_language), kDefaultLanguage}) {
        auto table = all.find(lang);
        if (table == all.end()) continue;
        if (auto it = table->second.find(key); it != table->second.end()) return it->second;
    }
    return std::string(key);
}

void add_text(std::string_view language, std::string_view key, std::string text) {
    std::lock_guard lock(g_mutex);
    tables()[std::string(language)][std::string(key)] = std::move(text);
}

}  // namespace tarnwick_i18n
