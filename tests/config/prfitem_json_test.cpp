#include <gtest/gtest.h>

#include "config/prfitem_download.hpp"
#include "config/prfitem_json.hpp"

namespace {

namespace pi = config::prfitem;
using config::profiles::IProfiles;
using pi::JsonValue;
using pi::PrfExtra;
using pi::PrfItem;
using pi::PrfOption;
using pi::PrfSelected;

JsonValue item_json(const char* text) {
    return JsonValue::parse(text);
}

TEST(PrfItemJson, OptionReader) {
    auto o = pi::read_json<pi::kind::Record<PrfOption>>(
        item_json(R"({"update_interval":1440,"with_proxy":null,"updateInterval":5,"x":[1]})"));
    ASSERT_TRUE(o);
    EXPECT_EQ(*o, (PrfOption{.update_interval = 1440}));
    EXPECT_EQ(*pi::read_json<pi::kind::Record<PrfOption>>(item_json("null")), std::nullopt);
    EXPECT_EQ(**pi::read_json<pi::kind::Record<PrfOption>>(item_json(R"(["ua", true])")),
              (PrfOption{.user_agent = "ua", .with_proxy = true}));

    struct Case {
        const char* json;
        const char* message;
    };
    const std::vector<Case> refused = {
        {R"({"update_interval":"60"})", "invalid type: string \"60\", expected u64"},
        {R"({"user_agent":5})", "invalid type: integer `5`, expected a string"},
        {R"({"timeout_seconds":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"timeout_seconds":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"with_proxy":"true"})", "invalid type: string \"true\", expected a boolean"},
        {"[null,null,null,null,null,null,null,null,null,null,null,null,null]",
         "invalid length 13, expected fewer elements in array"},
        {"\"x\"", "invalid type: string \"x\", expected struct PrfOption"},
    };
    for (const auto& c : refused) {
        auto r = pi::read_json<pi::kind::Record<PrfOption>>(item_json(c.json));
        ASSERT_FALSE(r) << c.json;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(PrfItemJson, SelectionAndFiguresReaders) {
    EXPECT_EQ(*pi::read_json<pi::kind::List<PrfSelected>>(item_json("null")), std::nullopt);
    EXPECT_EQ(**pi::read_json<pi::kind::List<PrfSelected>>(
                  item_json(R"([{"name":"G","now":null},["H","n"]])")),
              (std::vector<PrfSelected>{{"G", std::nullopt}, {"H", "n"}}));
    EXPECT_EQ(pi::read_json<pi::kind::List<PrfSelected>>(item_json("[null]")).error().message(),
              "invalid type: null, expected struct PrfSelected");
    EXPECT_EQ(pi::read_json<pi::kind::List<PrfSelected>>(item_json("{}")).error().message(),
              "invalid type: map, expected a sequence");

    EXPECT_EQ(**pi::read_json<pi::kind::Record<PrfExtra>>(
                  item_json(R"({"expire":4,"total":3,"download":2,"upload":1})")),
              (PrfExtra{1, 2, 3, 4}));
    EXPECT_EQ(**pi::read_json<pi::kind::Record<PrfExtra>>(item_json("[1,2,3,4]")),
              (PrfExtra{1, 2, 3, 4}));
    EXPECT_EQ(pi::read_json<pi::kind::Record<PrfExtra>>(item_json("[1,2,3]")).error().message(),
              "invalid length 3, expected struct PrfExtra with 4 elements");
    EXPECT_EQ(pi::read_json<pi::kind::Record<PrfExtra>>(item_json("[1,2,3,4,5]")).error().message(),
              "invalid length 5, expected fewer elements in array");
    EXPECT_EQ(pi::read_json<pi::kind::Record<PrfExtra>>(
                  item_json(R"({"upload":1,"download":2,"total":3})"))
                  .error()
                  .message(),
              "missing field `expire`");
    EXPECT_EQ(pi::read_json<pi::kind::Record<PrfExtra>>(
                  item_json(R"({"upload":null,"download":2,"total":3,"expire":4})"))
                  .error()
                  .message(),
              "invalid type: null, expected u64");
}

TEST(PrfItemJson, UserinfoFigures) {
    struct Case {
        const char* value;
        PrfExtra figures;
    };
    const std::vector<Case> cases = {
        {"upload=12; download=34; total=500; expire=99", {12, 34, 500, 99}},
        {"Upload=5; download= 7; total=+9; expire=-1", {0, 0, 9, 0}},
        {"upload=x; upload=7", {7, 0, 0, 0}},
        {"upload=5;upload=6", {5, 0, 0, 0}},
        {"upload=", {0, 0, 0, 0}},
        {"upload;download=3", {0, 3, 0, 0}},
        {"  upload=1  ;\tdownload=2\t", {1, 2, 0, 0}},
        {"total=18446744073709551615; expire=18446744073709551616", {0, 0, UINT64_MAX, 0}},
        {"upload=1; download=2 \xC3\xA9", {0, 0, 0, 0}},  // not visible ASCII: read as empty
    };
    for (const auto& c : cases) EXPECT_EQ(pi::extra_from_userinfo(c.value), c.figures) << c.value;
    EXPECT_EQ(pi::header_param_number("upload=1", "download"), std::nullopt);
}

TEST(ProfilesJson, InterfaceForm) {
    EXPECT_EQ(config::profiles::to_json(IProfiles{}), R"({"current":null,"items":null})");
    IProfiles p;
    p.items.emplace();
    EXPECT_EQ(config::profiles::to_json(p), R"({"current":null,"items":[]})");

    PrfItem bare;
    PrfItem full;
    full.uid = "R1";
    full.type = "remote";
    full.name = "名 \"q\"";
    full.file = "R1.yaml";
    full.desc = "d";
    full.url = "u";
    full.selected = std::vector<PrfSelected>{{"G", std::nullopt}};
    full.extra = PrfExtra{};
    full.updated = 7;
    full.option = PrfOption{.timeout_seconds = 5, .allow_auto_update = false, .rules = "r"};
    full.home = "h";
    full.file_data = "never shown";
    p.current = "R1";
    p.items = std::vector<PrfItem>{bare, full, PrfItem{.option = PrfOption{}}};
    EXPECT_EQ(
        config::profiles::to_json(p),
        R"({"current":"R1","items":[)"
        R"({"uid":null,"type":null,"name":null,"file":null,"updated":null},)"
        R"({"uid":"R1","type":"remote","name":"名 \"q\"","file":"R1.yaml","desc":"d","url":"u",)"
        R"("selected":[{"name":"G","now":null}],"extra":{"upload":0,"download":0,"total":0,"expire":0},)"
        R"("updated":7,"option":{"timeout_seconds":5,"allow_auto_update":false,"merge":null,"script":null,)"
        R"("rules":"r","proxies":null,"groups":null},"home":"h"},)"
        R"({"uid":null,"type":null,"name":null,"file":null,"updated":null,)"
        R"("option":{"merge":null,"script":null,"rules":null,"proxies":null,"groups":null}}]})");
}

TEST(ProfilesJson, UnlessSameUid) {
    using config::profiles::unless_same_uid;
    EXPECT_EQ(unless_same_uid("a", "a"), std::nullopt);
    EXPECT_EQ(unless_same_uid("a", "b"), "a");
    EXPECT_EQ(unless_same_uid("a", std::nullopt), "a");
    EXPECT_EQ(unless_same_uid(std::nullopt, "a"), std::nullopt);
}

}  // namespace
