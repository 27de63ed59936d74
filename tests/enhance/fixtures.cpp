#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "enhance/values.hpp"
#include "support/async.hpp"

namespace enhance::testing {

base::YamlValue value(std::string_view yaml) {
    auto v = base::yaml::parse(yaml);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().chained()) << "\n" << yaml;
    return v ? std::move(*v) : base::YamlValue();
}

base::YamlMapping map(std::string_view yaml) {
    base::YamlValue v = value(yaml);
    if (v.is_null()) return {};
    EXPECT_TRUE(v.is_mapping()) << yaml;
    return v.is_mapping() ? std::move(*v.as_mapping_mut()) : base::YamlMapping{};
}

std::string text(const base::YamlMapping& m) {
    return base::yaml::to_string(base::YamlValue(m));
}

GuardedFields snapshot_of(const base::YamlMapping& config) {
    return snapshot_guarded_fields(config, template_tun_keys({}), {});
}

std::vector<std::string> keys(const base::YamlMapping& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) {
        auto t = key_text(k);
        out.push_back(t ? std::string(*t) : std::string("?"));
    }
    return out;
}

TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-enhance-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    root_ = tmpl;
}

TempHome::~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void TempHome::write(const std::filesystem::path& rel, std::string_view text) const {
    const auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

base::Runtime& runtime() {
    // The one the test manager of every program runs on: a second would end the process.
    // The test main shuts it down at exit, so its pool threads take their script contexts
    // along.
    return tw_test::test_runtime();
}

}  // namespace enhance::testing
