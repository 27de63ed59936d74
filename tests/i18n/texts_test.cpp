// The built-in text tables and the language resolver.
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/i18n.hpp"

namespace {

namespace i18n = tarnwick_i18n;

std::multiset<std::string> placeholders(std::string_view text) {
    std::multiset<std::string> found;
    static const std::regex brace(R"(\{[^{}]*\})");
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), brace); it != std::sregex_iterator();
         ++it)
        found.insert(it->str());
    return found;
}

TEST(TextTables, EveryLanguageHoldsEveryKeyWithTheEnglishPlaceholders) {
    const auto english = i18n::table_keys("en");
    ASSERT_GT(english.size(), 50u);
    EXPECT_EQ(i18n::supported_languages().size(), 14u);
    for (std::string_view language : i18n::supported_languages()) {
        std::vector<std::string_view> keys = i18n::table_keys(language);
        EXPECT_EQ(keys, english) << language << " has other keys than en";
        for (std::string_view key : english) {
            const auto text = i18n::table_text(language, key);
            if (!text) continue;  // reported above
            EXPECT_FALSE(text->empty()) << language << " " << key;
            EXPECT_EQ(placeholders(*text), placeholders(*i18n::table_text("en", key)))
                << language << " " << key << ": " << *text;
        }
    }
    // The placeholders the callers fill in are really there.
    EXPECT_EQ(placeholders(*i18n::table_text("en", "notifications.ruruvModeChanged.body")),
              std::multiset<std::string>{"{mode}"});
    EXPECT_EQ(placeholders(*i18n::table_text("en", "notifications.updateReady.body")),
              std::multiset<std::string>{"{version}"});
}

TEST(TextTables, TranslateFollowsTheCurrentLanguageThenChineseThenTheKey) {
    i18n::set_language("en");
    EXPECT_EQ(i18n::translate("tray.exit"), "Exit");
    EXPECT_EQ(i18n::translate("tray.tooltip.tun"), "TUN");
    i18n::set_language("de");
    EXPECT_EQ(i18n::translate("tray.exit"), "Beenden");
    i18n::set_language("zhtw");
    EXPECT_EQ(i18n::translate("tray.exit"), "結束");
    // A language without a table reads the default one.
    i18n::set_language("xx");
    EXPECT_EQ(i18n::translate("tray.exit"), "退出");
    EXPECT_EQ(i18n::translate("no.such.key"), "no.such.key");
    // A text added at run time comes before the built-in one of its language only.
    i18n::add_text("xx", "tray.exit", "Exit!");
    EXPECT_EQ(i18n::translate("tray.exit"), "Exit!");
    i18n::set_language("en");
    EXPECT_EQ(i18n::translate("tray.exit"), "Exit");
    i18n::set_language(i18n::kDefaultLanguage);
}

TEST(TextTables, ResolveLanguageMapsLocaleTagsToTheSupportedCodes) {
    const std::map<std::string, std::optional<std::string>> cases = {
        {"ja", "jp"},
        {"jp", "jp"},
        {"ja-JP", "jp"},
        {"ja_JP", "jp"},
        {"ja-JP-mac", "jp"},
        {"zh", "zh"},
        {"zh-CN", "zh"},
        {"zh_SG", "zh"},
        {"zh-MY", "zh"},
        {"zh-CHS", "zh"},
        {"zh-Hans", "zh"},
        {"zh-Hans-CN", "zh"},
        {"zh-TW", "zhtw"},
        {"zh-HK", "zhtw"},
        {"zh_MO", "zhtw"},
        {"zh-CHT", "zhtw"},
        {"zh-Hant", "zhtw"},
        {"zh-Hant-TW", "zhtw"},
        {"ZHTW", "zhtw"},
        {"en", "en"},
        {"en-US", "en"},
        {"EN_gb", "en"},
        {"pt-BR", "pt"},
        {"tt-RU", "tt"},
        {"fa-IR", "fa"},
        {"ar-EG", "ar"},
        {"fr-FR", std::nullopt},
        {"english", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& [tag, code] : cases) EXPECT_EQ(i18n::resolve_language(tag), code) << tag;
    for (std::string_view code : i18n::supported_languages())
        EXPECT_EQ(i18n::resolve_language(code), std::string(code));
}

}  // namespace
