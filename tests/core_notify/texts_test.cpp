// The backend's texts have one source: no key of its tables is also defined by the
// interface's text files (ui/src/locales/<language>/<namespace>.json).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "i18n/i18n.hpp"

namespace {

namespace fs = std::filesystem;

void collect(const nlohmann::json& node, const std::string& prefix, std::set<std::string>& keys) {
    if (!node.is_object()) {
        keys.insert(prefix);
        return;
    }
    for (const auto& [name, child] : node.items()) collect(child, prefix + "." + name, keys);
}

TEST(BackendTexts, NoKeyIsDefinedAgainByTheInterface) {
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path locales = fs::path(source) / "ui/src/locales";
    std::set<std::string> interface_keys;
    for (const auto& language : fs::directory_iterator(locales)) {
        for (const auto& file : fs::directory_iterator(language.path())) {
            std::ifstream in(file.path());
            collect(nlohmann::json::parse(in), file.path().stem().string(), interface_keys);
        }
    }
    ASSERT_FALSE(interface_keys.empty()) << locales;
    for (std::string_view key : tarnwick_i18n::table_keys("en"))
        EXPECT_FALSE(interface_keys.contains(std::string(key)))
            << key << " is in both the backend's tables and the interface's files";
}

}  // namespace
