#include <functional>

#include <gtest/gtest.h>

#include "config/prfitem.hpp"

namespace {

using config::prfitem::PrfItem;
using config::profiles::IProfiles;

TEST(ProfilesYamlRead, AcceptedDocuments) {
    struct Case {
        const char* name;
        std::string yaml;
        std::function<void(const IProfiles&)> check;
    };
    const std::vector<Case> cases = {
        {"bare dash entry is an empty item", "current: L1\nitems:\n-\n- uid: L1\n",
         [](const IProfiles& p) {
             EXPECT_EQ(p.current, "L1");
             ASSERT_EQ(p.items->size(), 2u);
             EXPECT_EQ((*p.items)[0], PrfItem{});
             EXPECT_EQ((*p.items)[1].uid, "L1");
         }},
        {"texts",
         "items:\n- {uid: 123, name: '', desc: ~, url: NULL, file: 'null', type: remote}\n",
         [](const IProfiles& p) {
             const auto& i = (*p.items)[0];
             EXPECT_EQ(i.uid, "123");
             EXPECT_EQ(i.name, "");
             EXPECT_FALSE(i.desc);
             EXPECT_FALSE(i.url);
             EXPECT_EQ(i.file, "null");
             EXPECT_EQ(i.type, "remote");
             EXPECT_FALSE(i.file_data);
         }},
        {"updated forms", "items:\n- {updated: 0x10}\n- {updated: +5}\n- {updated: 1700000000}\n",
         [](const IProfiles& p) {
             EXPECT_EQ((*p.items)[0].updated, 16u);
             EXPECT_EQ((*p.items)[1].updated, 5u);
             EXPECT_EQ((*p.items)[2].updated, 1700000000u);
         }},
        {"options",
         "items:\n- option: {with_proxy: True, update_interval: 1440, user_agent: x, merge: m1}\n"
         "- option: {}\n- option:\n",
         [](const IProfiles& p) {
             const auto& o = *(*p.items)[0].option;
             EXPECT_EQ(o.with_proxy, true);
             EXPECT_EQ(o.update_interval, 1440u);
             EXPECT_EQ(o.user_agent, "x");
             EXPECT_EQ(o.merge, "m1");
             EXPECT_EQ((*p.items)[1].option, config::prfitem::PrfOption{});
             EXPECT_FALSE((*p.items)[2].option);
         }},
        {"extra and selected",
         "items:\n- extra: {upload: 1, download: 2, total: 3, expire: 4, more: x}\n"
         "  selected:\n  - {name: GLOBAL, now: DIRECT}\n  -\n- extra: ~\n  selected: []\n",
         [](const IProfiles& p) {
             EXPECT_EQ((*p.items)[0].extra, (config::prfitem::PrfExtra{1, 2, 3, 4}));
             ASSERT_EQ((*p.items)[0].selected->size(), 2u);
             EXPECT_EQ((*(*p.items)[0].selected)[0].now, "DIRECT");
             EXPECT_EQ((*(*p.items)[0].selected)[1], config::prfitem::PrfSelected{});
             EXPECT_FALSE((*p.items)[1].extra);
             EXPECT_EQ((*p.items)[1].selected, std::vector<config::prfitem::PrfSelected>{});
         }},
        {"unknown keys skipped and may repeat",
         "items:\n- {icon: a, Name: b, icon: c, <<: {uid: x}}\n",
         [](const IProfiles& p) { EXPECT_EQ((*p.items)[0], PrfItem{}); }},
        {"empty list, absent list", "items: []\n",
         [](const IProfiles& p) { EXPECT_EQ(p.items->size(), 0u); }},
        {"items with nothing after it", "items:\n",
         [](const IProfiles& p) { EXPECT_FALSE(p.items); }},
        {"alias of an earlier item", "base: &i {uid: R1, name: n}\nitems:\n- *i\n- *i\n",
         [](const IProfiles& p) {
             ASSERT_EQ(p.items->size(), 2u);
             EXPECT_EQ((*p.items)[0], (*p.items)[1]);
             EXPECT_EQ((*p.items)[1].name, "n");
         }},
        {"duplicate uids are both kept", "items:\n- {uid: a}\n- {uid: a}\n",
         [](const IProfiles& p) { EXPECT_EQ(p.items->size(), 2u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = config::profiles::deserialize_yaml(c.yaml);
        ASSERT_TRUE(r) << r.error().message();
        c.check(*r);
    }
}

TEST(ProfilesYamlRead, RefusedDocuments) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"items:\n- ~\n", "items[0]: invalid type: unit value, expected struct PrfItem"},
        {"items:\n- null\n", "expected struct PrfItem"},
        {"items: {a: 1}\n", "invalid type: map, expected a sequence"},
        {"items:\n- {updated: '16'}\n", "expected usize"},
        {"items:\n- {updated: -5}\n", "expected usize"},
        {"items:\n- {updated: 007}\n", "expected usize"},
        {"items:\n- option: {update_interval: 1.5}\n", "expected u64"},
        {"items:\n- option: {with_proxy: yes}\n", "expected a boolean"},
        {"items:\n- option: {with_proxy: 'true'}\n", "expected a boolean"},
        {"items:\n- option: [a]\n", "expected struct PrfOption"},
        {"items:\n- {name: a, name: b}\n", "duplicate field `name`"},
        {"items:\n- {name: ~, name: b}\n", "duplicate field `name`"},
        {"items:\n- extra: {upload: 1, download: 2, total: 3}\n", "missing field `expire`"},
        {"items:\n- extra: {}\n", "missing field `upload`"},
        {"items:\n- extra: 5\n", "expected struct PrfExtra"},
        {"items:\n- selected: {a: b}\n", "expected a sequence"},
        {"items:\n- selected: [~]\n", "expected struct PrfSelected"},
        {"items:\n- {[k]: v}\n", "expected field identifier"},
        {"items:\n- {uid: [x]}\n", "items[0].uid: invalid type: sequence, expected a string"},
        {"items:\n- {name: !!null x}\n", "expected null"},
    };
    for (const auto& [yaml, message] : cases) {
        auto r = config::profiles::deserialize_yaml(yaml);
        ASSERT_FALSE(r) << yaml;
        EXPECT_NE(r.error().message().find(message), std::string::npos)
            << yaml << "\n-> " << r.error().message();
    }
}

TEST(ProfilesYamlRead, DeepValuesUnderUnknownKeysAreSkipped) {
    std::string deep =
        "items:\n- option: {x: " + std::string(300, '[') + std::string(300, ']') + "}\n";
    EXPECT_TRUE(config::profiles::deserialize_yaml(deep));
}

// The budget allows exactly 128 open levels per document.
TEST(YamlReader, NestingBudgetIs128Levels) {
    for (int depth : {128, 129}) {
        auto parsed =
            config::yaml::parse_document(std::string(depth, '[') + std::string(depth, ']'));
        ASSERT_TRUE(parsed);
        config::yaml::Reader reader(*parsed);
        std::function<base::Status()> descend = [&]() -> base::Status {
            const auto& e = reader.peek();
            if (e.kind != config::yaml::EventKind::SequenceStart) return {};
            if (auto u = reader.take_unit(e); !u) return u;
            reader.advance();
            auto st = descend();
            reader.give_unit();
            if (!st) return st;
            reader.advance();
            return {};
        };
        auto st = descend();
        if (depth == 128) {
            EXPECT_TRUE(st);
        } else {
            ASSERT_FALSE(st);
            EXPECT_NE(st.error().message().find("recursion limit exceeded"), std::string::npos);
        }
    }
}

}  // namespace
