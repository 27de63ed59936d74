#include <gtest/gtest.h>

#include <filesystem>

#include "support/async.hpp"
#include "support/temp_home.hpp"
#include "utils/init_dns.hpp"

namespace {

std::vector<std::string> keys_of(const base::YamlValue& v) {
    std::vector<std::string> out;
    for (const auto& [k, x] : *v.as_mapping()) out.emplace_back(*k.as_str());
    return out;
}

TEST(DefaultDnsFile, CreatedWithHeaderKeyOrderAndTypes) {
    tw_test::TempAppHome home;
    ASSERT_TRUE(tw_test::block_on(utils::init::init_dns_config()));
    std::string text = home.read("dns_config.yaml");
    ASSERT_TRUE(text.starts_with("# Tarnwick DNS Config\n\ndns:\n")) << text;
    auto doc = base::yaml::parse(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(keys_of(*doc), (std::vector<std::string>{"dns", "hosts"}));
    const base::YamlValue& dns = *doc->get("dns");
    EXPECT_EQ(keys_of(dns), (std::vector<std::string>{"enable",
                                                      "ipv6",
                                                      "listen",
                                                      "enhanced-mode",
                                                      "fake-ip-range",
                                                      "fake-ip-range6",
                                                      "fake-ip-filter-mode",
                                                      "prefer-h3",
                                                      "respect-rules",
                                                      "use-hosts",
                                                      "use-system-hosts",
                                                      "fake-ip-filter",
                                                      "default-nameserver",
                                                      "nameserver",
                                                      "fallback",
                                                      "nameserver-policy",
                                                      "proxy-server-nameserver",
                                                      "direct-nameserver",
                                                      "direct-nameserver-follow-policy",
                                                      "fallback-filter"}));
    for (const char* k : {"enable", "ipv6"}) EXPECT_EQ(*dns.get(k), base::YamlValue(true)) << k;
    for (const char* k : {"prefer-h3", "respect-rules", "use-hosts", "use-system-hosts",
                          "direct-nameserver-follow-policy"})
        EXPECT_EQ(*dns.get(k), base::YamlValue(false)) << k;
    for (const char* k : {"fallback", "proxy-server-nameserver", "direct-nameserver"}) {
        ASSERT_TRUE(dns.get(k)->is_sequence()) << k;
        EXPECT_TRUE(dns.get(k)->as_sequence()->empty()) << k;
    }
    EXPECT_TRUE(dns.get("nameserver-policy")->is_mapping());
    EXPECT_TRUE(doc->get("hosts")->is_mapping());
    EXPECT_TRUE(doc->get("hosts")->as_mapping()->empty());
    EXPECT_EQ(dns.get("fake-ip-filter")->as_sequence()->size(), 9u);
    EXPECT_EQ(dns.get("default-nameserver")->as_sequence()->size(), 5u);
    EXPECT_EQ(*dns.get("listen"), base::YamlValue(":53"));  // a text, not a number
    EXPECT_EQ(keys_of(*dns.get("fallback-filter")),
              (std::vector<std::string>{"geoip", "geoip-code", "ipcidr", "domain"}));
}

TEST(DefaultDnsFile, AnythingAlreadyThereIsKept) {
    for (const char* content : {"", "not: [yaml", "dns: {}\n", "<dir>"}) {
        tw_test::TempAppHome home;
        auto path = home.path() / "dns_config.yaml";
        if (std::string_view(content) == "<dir>")
            std::filesystem::create_directory(path);
        else
            home.write("dns_config.yaml", content);
        ASSERT_TRUE(tw_test::block_on(utils::init::init_dns_config())) << content;
        if (std::string_view(content) == "<dir>")
            EXPECT_TRUE(std::filesystem::is_directory(path));
        else
            EXPECT_EQ(home.read("dns_config.yaml"), content);
    }
}

}  // namespace
