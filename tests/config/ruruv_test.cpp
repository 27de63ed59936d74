#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/ruruv.hpp"
#include "support/async.hpp"
#include "support/own_config.hpp"
#include "support/places.hpp"
#include "support/temp_home.hpp"
#include "utils/dirs.hpp"

namespace {

using base::YamlMapping;
using base::YamlValue;
using config::ruruv::IRuruvTemp;

std::vector<std::string> keys_of(const YamlMapping& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.emplace_back(k.as_str().value_or("?"));
    return out;
}

YamlMapping parse_mapping(std::string_view text) {
    auto v = base::yaml::parse(text);
    EXPECT_TRUE(v && v->is_mapping()) << text;
    return *v->as_mapping();
}

std::string socket_text() {
    return utils::dirs::sidecar_ipc_path()->string();
}

TEST(RuruvTemplate, KeysValuesAndPlaceholderSecret) {
    tw_test::TempAppHome home;
    IRuruvTemp t = config::ruruv::template_();
    EXPECT_EQ(keys_of(t), (std::vector<std::string>{
                              "mixed-port", "socks-port", "port", "log-level", "allow-lan", "ipv6",
                              "mode", "external-controller", "external-controller-unix", "tun",
                              "secret", "external-controller-cors", "unified-delay"}));
    EXPECT_EQ(*t.get("mixed-port"), YamlValue(7897));
    EXPECT_EQ(*t.get("external-controller-unix"), YamlValue(socket_text()));
    auto secret = config::ruruv::default_controller_secret();
    EXPECT_EQ(secret.size(), 15u);
    EXPECT_EQ(*t.get("secret"), YamlValue(secret));
    const YamlMapping* tun = t.get("tun")->as_mapping();
    EXPECT_EQ(keys_of(*tun),
              (std::vector<std::string>{"enable", "stack", "auto-route", "strict-route",
                                        "auto-detect-interface", "dns-hijack"}));
    EXPECT_EQ(t.get("external-controller-cors")->get("allow-origins")->as_sequence()->size(), 5u);
}

// Every way the file can fail to give a mapping falls back to the template and leaves
// whatever is on disk as it was.
TEST(RuruvLoad, FailuresFallBackToTemplateAndLeaveFileUntouched) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file; "<dir>": a directory
    } cases[] = {
        {"missing", std::nullopt},
        {"unparseable", std::string("mode: [unclosed\n")},
        {"sequence root", std::string("- a\n- b\n")},
        {"scalar root", std::string("just text\n")},
        {"invalid utf-8", std::string("mode: \xff\xfe\n")},
        {"binary", std::string("\x7f"
                               "ELF\x02\x01\x01\0\0\0\xff\xfe",
                               13)},
        {"deeply nested",
         "mixed-port: 7891\nx: " + std::string(100000, '[') + std::string(100000, ']') + "\n"},
        {"alias bomb",
         std::string("mixed-port: 7891\na: &a [x,x,x,x,x,x,x,x,x]\n"
                     "b: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]\nc: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]\n"
                     "d: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]\ne: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]\n"
                     "f: [*e,*e,*e,*e,*e,*e,*e,*e,*e]\n")},
        {"directory", std::string("<dir>")},
    };
    for (const auto& c : cases) {
        tw_test::TempAppHome home;
        auto path = home.path() / "config.yaml";
        if (c.content && *c.content == "<dir>")
            std::filesystem::create_directory(path);
        else if (c.content)
            home.write("config.yaml", *c.content);

        tw_test::own_config().take_file_problems();
        IRuruvTemp loaded = tw_test::block_on(config::ruruv::new_ruruv_temp(tw_test::own_config()));
        EXPECT_TRUE(loaded.ordered_equal(config::ruruv::template_())) << c.name;
        if (!c.content)
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        else if (*c.content == "<dir>")
            EXPECT_TRUE(std::filesystem::is_directory(path)) << c.name;
        else
            EXPECT_EQ(home.read("config.yaml"), *c.content) << c.name;

        // A file that exists is kept beside itself and reported before defaults can be
        // saved over it; an edit then replaces the file, not the copy.
        auto notes = tw_test::own_config().take_file_problems();
        if (!c.content) {
            EXPECT_TRUE(notes.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(notes.size(), 1u) << c.name;
        EXPECT_TRUE(notes[0].starts_with("config.yaml could not be used (")) << notes[0];
        std::vector<std::filesystem::path> copies;
        for (const auto& e : std::filesystem::directory_iterator(home.path()))
            if (e.path().filename().string().starts_with("config.yaml.unreadable-"))
                copies.push_back(e.path());
        if (*c.content == "<dir>") {
            EXPECT_TRUE(copies.empty());
            EXPECT_NE(notes[0].find("could not be copied aside"), std::string::npos) << notes[0];
            continue;
        }
        ASSERT_EQ(copies.size(), 1u) << c.name;
        EXPECT_EQ(home.read(copies[0].filename().string()), *c.content) << c.name;
        EXPECT_NE(notes[0].find(copies[0].filename().string()), std::string::npos) << notes[0];
        ASSERT_TRUE(tw_test::block_on(config::ruruv::save_config(loaded)));
        EXPECT_NE(home.read("config.yaml"), *c.content);
        EXPECT_EQ(home.read(copies[0].filename().string()), *c.content) << c.name;
    }
}

TEST(RuruvLoad, NoAppHomeFallsBackToTemplate) {
    tw_test::TempAppHome home;
    std::optional<tw_test::OwnPlaces> places(std::in_place);
    places->data_home_fn = []() -> base::Result<std::filesystem::path> {
        return base::fail("no data folder");
    };
    IRuruvTemp loaded = tw_test::block_on(config::ruruv::new_ruruv_temp(tw_test::own_config()));
    places.reset();
    EXPECT_EQ(keys_of(loaded), keys_of(config::ruruv::template_()));
    EXPECT_EQ(*loaded.get("mixed-port"), YamlValue(7897));
}

TEST(RuruvLoad, MissingKeysAppendedInTemplateOrderAfterTheFilesKeys) {
    tw_test::TempAppHome home;
    home.write("config.yaml", "# Tarnwick\n\nmode: global\ntun:\n  enable: true\nextra-key: 1\n");
    IRuruvTemp loaded = tw_test::block_on(config::ruruv::new_ruruv_temp(tw_test::own_config()));
    EXPECT_EQ(keys_of(loaded),
              (std::vector<std::string>{"mode", "tun", "extra-key", "mixed-port", "socks-port",
                                        "port", "log-level", "allow-lan", "ipv6",
                                        "external-controller", "external-controller-unix", "secret",
                                        "external-controller-cors", "unified-delay"}));
    EXPECT_EQ(*loaded.get("mode"), YamlValue("global"));
    // Sections are not merged with the template's.
    EXPECT_EQ(keys_of(*loaded.get("tun")->as_mapping()), std::vector<std::string>{"enable"});
}

TEST(RuruvLoad, SecretAndControllerSocketRepairs) {
    tw_test::TempAppHome home;
    struct Case {
        const char* file;
        YamlValue secret;
        std::optional<std::string> info_secret;
    } cases[] = {
        {"secret: ''\n", YamlValue(config::ruruv::default_controller_secret()),
         config::ruruv::default_controller_secret()},
        {"mode: rule\n", YamlValue(config::ruruv::default_controller_secret()),
         config::ruruv::default_controller_secret()},
        {"secret: null\n", YamlValue(), std::nullopt},
        {"secret: 12345\n", YamlValue(12345), std::string("12345")},
        {"secret: true\n", YamlValue(true), std::string("true")},
        {"secret: abc\n", YamlValue("abc"), std::string("abc")},
    };
    for (const auto& c : cases) {
        home.write("config.yaml",
                   std::string(c.file) + "external-controller-unix: /somewhere/else\n");
        IRuruvTemp loaded = tw_test::block_on(config::ruruv::new_ruruv_temp(tw_test::own_config()));
        EXPECT_EQ(*loaded.get("secret"), c.secret) << c.file;
        EXPECT_EQ(config::ruruv::get_client_info(loaded).secret, c.info_secret) << c.file;
        EXPECT_EQ(*loaded.get("external-controller-unix"), YamlValue(socket_text())) << c.file;
    }
}

// A file of an earlier version names the controller by the pipe key, which a Linux core
// ignores: the socket key takes its place, in the same position, and the pipe key is gone.
TEST(RuruvLoad, StoredPipeKeyBecomesTheControllerSocket) {
    tw_test::TempAppHome home;
    struct Case {
        const char* file;
        std::vector<std::string> head;  // the first keys after loading
    } cases[] = {
        {"mode: global\nexternal-controller-pipe: /old/pipe\nipv6: false\n",
         {"mode", "external-controller-unix", "ipv6"}},
        {"mode: global\nexternal-controller-pipe: /old/pipe\nipv6: false\n"
         "external-controller-unix: /x.sock\n",
         {"mode", "ipv6", "external-controller-unix"}},
    };
    for (const auto& c : cases) {
        home.write("config.yaml", c.file);
        IRuruvTemp loaded = tw_test::block_on(config::ruruv::new_ruruv_temp(tw_test::own_config()));
        EXPECT_FALSE(loaded.contains("external-controller-pipe")) << c.file;
        EXPECT_EQ(*loaded.get("external-controller-unix"), YamlValue(socket_text())) << c.file;
        auto keys = keys_of(loaded);
        ASSERT_GE(keys.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3), c.head) << c.file;
        EXPECT_EQ(std::count(keys.begin(), keys.end(), "external-controller-unix"), 1) << c.file;
    }
    // The template that is saved back carries the migrated key only.
    home.write("config.yaml", "external-controller-pipe: /old/pipe\n");
    IRuruvTemp loaded = tw_test::block_on(config::ruruv::new_ruruv_temp(tw_test::own_config()));
    ASSERT_TRUE(tw_test::block_on(config::ruruv::save_config(std::move(loaded))).has_value());
    const std::string saved = home.read("config.yaml");
    EXPECT_EQ(saved.find("external-controller-pipe"), std::string::npos) << saved;
    EXPECT_NE(saved.find("external-controller-unix: " + socket_text()), std::string::npos) << saved;
}

TEST(RuruvPorts, ReadPortAcceptsOnlyValidNonZeroPorts) {
    struct Case {
        const char* yaml;
        std::uint16_t port;
    } cases[] = {
        {"p: 7890", 7890},   {"p: '7890'", 7890}, {"p: '+8080'", 8080},   {"p: '007'", 7},
        {"p: 65535", 65535}, {"p: '-1'", 1},      {"p: ' 8080'", 1},      {"p: '8080 '", 1},
        {"p: 8080.0", 1},    {"p: 0", 1},         {"p: 65536", 1},        {"p: 70000", 1},
        {"p: -5", 1},        {"p: '+'", 1},       {"p: ''", 1},           {"p: '++1'", 1},
        {"p: '65536'", 1},   {"p: '0'", 1},       {"p: null", 1},         {"p: true", 1},
        {"p: [1]", 1},       {"p: {a: 1}", 1},    {"p: !custom 8080", 1}, {"q: 8080", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config::ruruv::read_port(parse_mapping(c.yaml), "p", 1), c.port) << c.yaml;
}

TEST(RuruvPorts, LoadStoresRepairedPortsAsNumbers) {
    tw_test::TempAppHome home;
    home.write("config.yaml", "mixed-port: '7890'\nsocks-port: 0\nport: '+8080'\n");
    IRuruvTemp loaded = tw_test::block_on(config::ruruv::new_ruruv_temp(tw_test::own_config()));
    EXPECT_EQ(*loaded.get("mixed-port"), YamlValue(7890));
    EXPECT_TRUE(loaded.get("mixed-port")->is_number());
    EXPECT_EQ(*loaded.get("socks-port"), YamlValue(7898));
    EXPECT_EQ(*loaded.get("port"), YamlValue(8080));
    EXPECT_EQ(keys_of(loaded)[0], "mixed-port");
}

TEST(RuruvController, AddressNormalisationAndInterfaceServer) {
    struct Case {
        const char* yaml;
        const char* stored;
        const char* server;
    } cases[] = {
        {"external-controller: ':9090'", "127.0.0.1:9090", "127.0.0.1:9090"},
        {"external-controller: 'localhost:9097'", "127.0.0.1:9097", "127.0.0.1:9097"},
        {"external-controller: '0.0.0.0:9097'", "0.0.0.0:9097", "127.0.0.1:9097"},
        {"external-controller: '[::]:9097'", "[::]:9097", "127.0.0.1:9097"},
        {"external-controller: '[::1]:9097'", "[::1]:9097", "[::1]:9097"},
        {"external-controller: '[fe80::1%3]:80'", "[fe80::1%3]:80", "[fe80::1%3]:80"},
        {"external-controller: \"\\u3000 10.0.0.2:8000 \\t\"", "10.0.0.2:8000", "10.0.0.2:8000"},
        {"external-controller: '192.168.001.1:80'", "127.0.0.1:9097", "127.0.0.1:9097"},
        {"external-controller: '1.2.3.4:+80'", "127.0.0.1:9097", "127.0.0.1:9097"},
        {"external-controller: '1.2.3.4:65536'", "127.0.0.1:9097", "127.0.0.1:9097"},
        {"external-controller: '1.2.3.4'", "127.0.0.1:9097", "127.0.0.1:9097"},
        {"external-controller: 9090", "127.0.0.1:9097", "127.0.0.1:9097"},
        {"external-controller: !ctl '5.6.7.8:1'", "5.6.7.8:1", "5.6.7.8:1"},
        {"mode: rule", "127.0.0.1:9097", "127.0.0.1:9097"},
    };
    for (const auto& c : cases) {
        YamlMapping m = parse_mapping(c.yaml);
        EXPECT_EQ(config::ruruv::controller_address(m), c.stored) << c.yaml;
        EXPECT_EQ(config::ruruv::get_client_info(m).server, c.server) << c.yaml;
    }
}

TEST(RuruvPatch, ReplacesValuesInPlaceAndSectionsWhole) {
    tw_test::TempAppHome home;
    YamlMapping record = config::ruruv::template_();
    config::ruruv::patch_config(record,
                                parse_mapping("tun: {enable: true}\nmixed-port: 0\nnew-key: x\n"));
    EXPECT_EQ(keys_of(*record.get("tun")->as_mapping()), std::vector<std::string>{"enable"});
    EXPECT_EQ(keys_of(record).front(), "mixed-port");
    EXPECT_EQ(*record.get("mixed-port"), YamlValue(0));  // not normalised until the next load
    EXPECT_EQ(keys_of(record).back(), "new-key");
}

TEST(RuruvSave, HeaderEmptyLineAndRecordOrderRoundTrip) {
    tw_test::TempAppHome home;
    IRuruvTemp record = config::ruruv::template_();
    config::ruruv::patch_config(record, parse_mapping("zz-last: 1\naa-after: 2\n"));
    ASSERT_TRUE(tw_test::block_on(config::ruruv::save_config(record)));
    std::string text = home.read("config.yaml");
    ASSERT_TRUE(text.starts_with("# Generated by Tarnwick\n\nmixed-port: 7897\n")) << text;
    EXPECT_LT(text.find("zz-last"), text.find("aa-after"));
    IRuruvTemp again = tw_test::block_on(config::ruruv::new_ruruv_temp(tw_test::own_config()));
    EXPECT_TRUE(again.ordered_equal(record));
}

TEST(RuruvInfo, JsonForm) {
    config::ruruv::RuruvInfo info{1, 2, 3, "127.0.0.1:9097", std::nullopt};
    EXPECT_EQ(
        config::ruruv::to_json(info).dump(),
        R"({"mixed_port":1,"socks_port":2,"port":3,"server":"127.0.0.1:9097","secret":null})");
}

}  // namespace
