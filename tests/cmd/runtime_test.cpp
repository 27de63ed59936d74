// Following and rewriting the `dialer-proxy` links of the runtime configuration.
#include <gtest/gtest.h>

#include "base/yaml.hpp"
#include "cmd/runtime.hpp"

namespace {

using base::YamlMapping;
using base::YamlValue;

YamlMapping doc(std::string_view text) {
    auto v = base::yaml::parse(text);
    EXPECT_TRUE(v.has_value());
    return *v->as_mapping();
}

// The names of the chain's entries, in order.
std::vector<std::string> names(const base::Result<base::YamlSequence>& chain) {
    std::vector<std::string> out;
    if (!chain) return {"<" + chain.error().message() + ">"};
    for (const auto& e : *chain) out.emplace_back(*e.as_mapping()->get("name")->as_str());
    return out;
}

constexpr std::string_view kChain = R"(proxies:
  - {name: A, type: ss}
  - {name: B, type: ss, dialer-proxy: A}
  - {name: C, type: ss, dialer-proxy: B}
  - {name: D, type: ss, dialer-proxy: G}
  - {name: E, dialer-proxy: F}
  - {name: F, dialer-proxy: E}
proxy-groups:
  - {name: G, type: select, proxies: [A]}
)";

TEST(ProxyChain, WalksBackFromTheExitNodeToTheEntryProxy) {
    const auto config = doc(kChain);
    struct Case {
        std::string exit;
        std::vector<std::string> chain;
    };
    for (const auto& c : std::vector<Case>{
             {"C", {"A", "B", "C"}},
             {"B", {"A", "B"}},
             {"A", {}},          // the entry proxy alone holds no link
             {"nobody", {}},     // no failure for an unknown name
             {"D", {"D"}},       // a link to a group ends the chain
             {"E", {"F", "E"}},  // a cycle ends before an entry is taken twice
         }) {
        EXPECT_EQ(names(cmd::runtime::proxy_chain(config, c.exit)), c.chain) << c.exit;
    }
    EXPECT_EQ(names(cmd::runtime::proxy_chain(doc("mode: rule\n"), "C")),
              (std::vector<std::string>{"<failed to get proxies or proxy-groups>"}));
    EXPECT_EQ(names(cmd::runtime::proxy_chain(doc("proxies: {a: 1}\n"), "C")),
              (std::vector<std::string>{"<failed to get proxies or proxy-groups>"}));
}

TEST(ProxyChain, RelinkingClearsEveryLinkThenLinksTheListInOrder) {
    auto config = doc(R"(proxies:
  - {name: A, dialer-proxy: X, type: ss, port: 1}
  - {name: B, type: ss}
  - {name: C, type: ss}
  - {name: Z, dialer-proxy: A, type: ss}
)");
    auto list = base::yaml::parse("[A, missing, B, C]\n");
    cmd::runtime::relink_proxy_chain(config, *list);
    // The removed key's place goes to the mapping's last key.
    EXPECT_EQ(base::yaml::to_string(config), R"(proxies:
- name: A
  port: 1
  type: ss
- name: B
  type: ss
  dialer-proxy: missing
- name: C
  type: ss
  dialer-proxy: B
- name: Z
  type: ss
)");
    EXPECT_EQ(names(cmd::runtime::proxy_chain(config, "C")), (std::vector<std::string>{"B", "C"}));

    for (const auto& arg : std::vector<std::optional<YamlValue>>{
             std::nullopt, YamlValue(), *base::yaml::parse("[A]\n"), YamlValue(std::string("A"))}) {
        auto c = config;
        cmd::runtime::relink_proxy_chain(c, arg);
        EXPECT_EQ(base::yaml::to_string(c).find("dialer-proxy"), std::string::npos);
    }
}

}  // namespace
