// The readers and writers derived from the record tables: every field of every stored
// record comes back from both of its forms, and the readers treat unknown keys, nulls
// and wrong types as they always have.
#include <gtest/gtest.h>

#include "config/prfitem_json.hpp"

namespace {

namespace pi = config::prfitem;
using config::profiles::IProfiles;
using pi::JsonValue;
using pi::PrfExtra;
using pi::PrfItem;
using pi::PrfOption;
using pi::PrfSelected;

// Every field set, each to a value no other field of its kind holds, and every flag to
// the opposite of the one before it.
IProfiles every_field() {
    PrfItem full;
    full.uid = "R1";
    full.type = "remote";
    full.name = "name";
    full.file = "R1.yaml";
    full.desc = "desc";
    full.url = "https://example.com/sub";
    full.selected = std::vector<PrfSelected>{{"G", "DIRECT"}, {"H", std::nullopt}};
    full.extra = PrfExtra{1, 2, 3, 4};
    full.updated = 5;
    full.option = PrfOption{.user_agent = "ua",
                            .with_proxy = true,
                            .self_proxy = false,
                            .update_interval = 6,
                            .timeout_seconds = 7,
                            .danger_accept_invalid_certs = true,
                            .allow_auto_update = false,
                            .merge = "m",
                            .script = "s",
                            .rules = "r",
                            .proxies = "p",
                            .groups = "g"};
    full.home = "https://example.com";
    IProfiles p;
    p.current = "R1";
    p.items = std::vector<PrfItem>{full, PrfItem{}, PrfItem{.option = PrfOption{}}};
    return p;
}

TEST(ProfileRecords, EveryFieldSurvivesBothForms) {
    const IProfiles p = every_field();

    auto yaml =
        config::profiles::deserialize_yaml(base::yaml::to_string(config::profiles::to_yaml(p)));
    ASSERT_TRUE(yaml) << yaml.error().message();
    EXPECT_EQ(*yaml, p);

    auto json = pi::record_from_json<IProfiles>(JsonValue::parse(config::profiles::to_json(p)));
    ASSERT_TRUE(json) << json.error().message();
    EXPECT_EQ(*json, p);

    // The in-memory text is neither written nor read.
    IProfiles with_data = p;
    (*with_data.items)[0].file_data = "text";
    EXPECT_EQ(config::profiles::to_json(with_data), config::profiles::to_json(p));
    EXPECT_EQ(base::yaml::to_string(config::profiles::to_yaml(with_data)),
              base::yaml::to_string(config::profiles::to_yaml(p)));
}

// Reads `json` as the record R and gives the message, or "" and the record.
template <class R>
std::pair<std::string, R> read(const char* json) {
    auto r = pi::record_from_json<R>(JsonValue::parse(json));
    if (!r) return {r.error().message(), R{}};
    return {"", *r};
}

TEST(ProfileRecords, JsonReadersKeepUnknownNullAndWrongType) {
    using Selected = std::pair<std::string, PrfSelected>;
    EXPECT_EQ(read<PrfSelected>(R"({"name":"G","now":null,"x":[1]})"),
              (Selected{"", {"G", std::nullopt}}));
    EXPECT_EQ(read<PrfSelected>(R"({"now":5})").first,
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(read<PrfSelected>(R"(["a","b","c"])").first,
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read<PrfSelected>("5").first,
              "invalid type: integer `5`, expected struct PrfSelected");

    EXPECT_EQ(read<PrfExtra>(R"({"upload":1,"download":2,"total":3,"expire":4,"x":null})").second,
              (PrfExtra{1, 2, 3, 4}));
    EXPECT_EQ(read<PrfExtra>(R"({"upload":"1","download":2,"total":3,"expire":4})").first,
              "invalid type: string \"1\", expected u64");
    EXPECT_EQ(read<PrfExtra>(R"({"download":2,"total":3,"expire":4})").first,
              "missing field `upload`");
    EXPECT_EQ(read<PrfExtra>("[]").first,
              "invalid length 0, expected struct PrfExtra with 4 elements");

    using Option = std::pair<std::string, PrfOption>;
    EXPECT_EQ(read<PrfOption>(R"({"merge":"m","Merge":"x","script":null,"self_proxy":null})"),
              (Option{"", PrfOption{.merge = "m"}}));
    EXPECT_EQ(read<PrfOption>(R"({"self_proxy":"yes"})").first,
              "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(read<PrfOption>(R"({"danger_accept_invalid_certs":0})").first,
              "invalid type: integer `0`, expected a boolean");
    EXPECT_EQ(read<PrfOption>(R"({"groups":["g"]})").first,
              "invalid type: sequence, expected a string");

    // Positional form: each field in table order, each read by its own kind.
    auto all = read<PrfOption>(R"(["ua",true,false,6,7,true,false,"m","s","r","p","g"])");
    EXPECT_EQ(all.first, "");
    EXPECT_EQ(all.second, *(*every_field().items)[0].option);
}

TEST(ProfileRecords, YamlReaderKeepsUnknownNullAndWrongType) {
    struct Case {
        const char* yaml;
        const char* message;  // "" when the document is read
    };
    const std::vector<Case> cases = {
        {"other: [1]\ncurrent: ~\nitems:\n- {option: {self_proxy: ~, timeout_seconds: ~}}\n", ""},
        {"current: [a]\n", "current: invalid type: sequence, expected a string"},
        {"items:\n- option: {self_proxy: 1}\n", "expected a boolean"},
        {"items:\n- option: {timeout_seconds: x}\n", "expected u64"},
        {"items:\n- option: {danger_accept_invalid_certs: 'true'}\n", "expected a boolean"},
        {"items:\n- option: {groups: [g]}\n", "expected a string"},
        {"items:\n- extra:\n  selected:\n  option: ~\n", ""},
        {"items:\n- extra: {upload: ~, download: 2, total: 3, expire: 4}\n", "expected u64"},
        {"items:\n- selected: [{now: 5, x: y}]\n", ""},
        {"items:\n- selected: [{now: [5]}]\n", "now: invalid type: sequence, expected a string"},
        {"items:\n- file_data: a\n  file_data: b\n", ""},
    };
    for (const auto& c : cases) {
        auto r = config::profiles::deserialize_yaml(c.yaml);
        if (*c.message == '\0') {
            EXPECT_TRUE(r) << c.yaml << "\n-> " << r.error().message();
            continue;
        }
        ASSERT_FALSE(r) << c.yaml;
        EXPECT_NE(r.error().message().find(c.message), std::string::npos)
            << c.yaml << "\n-> " << r.error().message();
    }
    auto read =
        config::profiles::deserialize_yaml("items:\n- file_data: a\n  selected: [{now: 5}]\n");
    ASSERT_TRUE(read);
    EXPECT_EQ((*read->items)[0],
              (PrfItem{.selected = std::vector<PrfSelected>{{std::nullopt, "5"}}}));
}

}  // namespace
