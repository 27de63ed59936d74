#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/async.hpp"
#include "support/neighbours.hpp"
#include "support/temp_home.hpp"
#include "utils/help.hpp"
#include "utils/yaml_transform.hpp"

namespace {

namespace fs = std::filesystem;
namespace help = utils::help;

struct Dns {
    bool enable = false;
    std::string mode;
};

base::Result<Dns> dns_from_yaml(const base::YamlValue& v) {
    auto enable = v.get("enable") ? v.get("enable")->as_bool() : std::nullopt;
    auto mode = v.get("mode") ? v.get("mode")->as_str() : std::nullopt;
    if (!enable || !mode) return base::fail("missing field");
    return Dns{*enable, std::string(*mode)};
}

base::Result<Dns> read_dns(const fs::path& p) {
    return tw_test::block_on(help::read_yaml_value<Dns>(p, dns_from_yaml));
}

TEST(SaveYamlValue, HeaderThenOneEmptyLineThenYaml) {
    tw_test::TempAppHome home;
    auto path = home.path() / "dns_config.yaml";
    help::YamlSerializer ser = [&]() -> base::Result<base::YamlValue> {
        base::YamlMapping m;
        m.insert("enable", true);
        m.insert("mode", "fake-ip");
        return base::YamlValue(std::move(m));
    };
    ASSERT_TRUE(tw_test::block_on(help::save_yaml_value(path, ser, "# Tarnwick DNS Config")));
    EXPECT_EQ(tw_test::read_file(path), "# Tarnwick DNS Config\n\nenable: true\nmode: fake-ip\n");

    // Read back as a record.
    auto dns = read_dns(path);
    ASSERT_TRUE(dns) << dns.error().chained();
    EXPECT_TRUE(dns->enable);
    EXPECT_EQ(dns->mode, "fake-ip");

    base::YamlMapping plain;
    plain.insert("a", 1);
    ASSERT_TRUE(tw_test::block_on(help::save_yaml_value(path, base::YamlValue(std::move(plain)))));
    EXPECT_EQ(tw_test::read_file(path), "a: 1\n");
}

TEST(SaveYamlValue, SerialisationFailureLeavesTheFile) {
    tw_test::TempAppHome home;
    auto path = home.write("pelmar.yaml", "old: 1\n");
    help::YamlSerializer ser = []() -> base::Result<base::YamlValue> {
        return base::fail("cannot encrypt field");
    };
    auto r = tw_test::block_on(help::save_yaml_value(path, ser, "# Tarnwick Config"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chained(), "cannot encrypt field");
    EXPECT_EQ(tw_test::read_file(path), "old: 1\n");
}

TEST(ReadYamlValue, Failures) {
    tw_test::TempAppHome home;
    const auto p = [&](const char* name) { return home.path() / name; };
    home.write("bad_utf8.yaml", "mode: \xff\n");
    home.write("syntax.yaml", "a: [1, 2\n");
    home.write("incomplete.yaml", "enable: true\n");
    struct Case {
        const char* file;
        std::string message;
        bool has_cause;
    };
    for (const auto& c : std::vector<Case>{
             {"missing.yaml", "file not found \"" + p("missing.yaml").string() + "\"", false},
             {"bad_utf8.yaml", "failed to read YAML file " + p("bad_utf8.yaml").string(), true},
             {"syntax.yaml", "failed to parse YAML file " + p("syntax.yaml").string(), true},
             {"incomplete.yaml", "failed to parse YAML file " + p("incomplete.yaml").string(),
              true},
         }) {
        auto r = read_dns(p(c.file));
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(r.error().cause() != nullptr, c.has_cause) << c.file;
    }
    EXPECT_EQ(read_dns(p("incomplete.yaml")).error().chained(),
              "failed to parse YAML file " + p("incomplete.yaml").string() + ": missing field");
}

base::Result<base::YamlMapping> read_mapping(const fs::path& p) {
    return tw_test::block_on(help::read_mapping(p));
}

TEST(ReadMapping, KeepsOrderAndReadsShortIdsAsText) {
    tw_test::TempAppHome home;
    auto path = home.write("profiles/p.yaml",
                           "zeta: 1\n"
                           "base: &b {port: 7890}\n"
                           "alpha:\n  <<: *b\n  name: a\n"
                           "proxies:\n  - {name: a, short-id: 1234}\n");
    auto m = read_mapping(path);
    ASSERT_TRUE(m) << m.error().chained();
    std::vector<std::string> keys;
    for (const auto& [k, v] : *m) keys.emplace_back(*k.as_str());
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "base", "alpha", "proxies"}));
    EXPECT_EQ(m->get("alpha")->get("port")->as_u64(), 7890u);
    const auto* sid = m->get("proxies")->get(std::size_t{0})->get("short-id");
    ASSERT_NE(sid, nullptr);
    EXPECT_EQ(sid->as_str(), "1234");
}

TEST(ReadMapping, Failures) {
    tw_test::TempAppHome home;
    const auto p = [&](const char* name) { return home.path() / name; };
    home.write("empty.yaml", "");
    home.write("list.yaml", "- a\n- b\n");
    home.write("bad.yaml", "ok: 1\nbad: \xc3\x28\n");
    fs::create_directory(p("dir.yaml"));
    struct Case {
        const char* file;
        std::string chained_prefix;
    };
    for (const auto& c : std::vector<Case>{
             {"missing.yaml", "file not found \"" + p("missing.yaml").string() + "\""},
             {"empty.yaml",
              "failed to transform to yaml mapping \"" + p("empty.yaml").string() + "\""},
             {"list.yaml",
              "failed to transform to yaml mapping \"" + p("list.yaml").string() + "\""},
             {"bad.yaml", "failed to read the file \"" + p("bad.yaml").string() +
                              "\": invalid utf-8 sequence of 1 bytes from index 11"},
             {"dir.yaml", "failed to read the file \"" + p("dir.yaml").string() + "\": "},
         }) {
        auto r = read_mapping(p(c.file));
        ASSERT_FALSE(r) << c.file;
        EXPECT_TRUE(r.error().chained().starts_with(c.chained_prefix))
            << c.file << ": " << r.error().chained();
    }
}

TEST(ReadMapping, SyntaxErrorSendsOneNoticeAndALostTaskIsReported) {
    tw_test::TempAppHome home;
    auto path = home.write("config.yaml", "a: [1, 2\n");
    tw_test::RecordedYamlNotices recorded;
    std::optional<base::ScopedInstall<help::Notices>> installed;
    installed.emplace(help::notices, recorded);
    auto r = read_mapping(path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("YAML syntax error: ")) << r.error().message();
    ASSERT_EQ(recorded.notices().size(), 1u);
    EXPECT_EQ(recorded.notices()[0].status, "config_validate::yaml_syntax_error");

    // A parsing task that dies delivers no result.
    struct Closed final : help::Notices {
        void notice_message(std::string_view, std::string) override {
            throw std::runtime_error("notice channel closed");
        }
    } closed;
    installed.reset();
    installed.emplace(help::notices, closed);
    auto lost = read_mapping(path);
    installed.reset();
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().chained(), "yaml parse task failed: notice channel closed");
}

}  // namespace
