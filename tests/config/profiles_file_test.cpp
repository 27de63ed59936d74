#include <gtest/gtest.h>

#include "support/profiles_home.hpp"
#include "support/save_faults.hpp"

namespace {

using config::prfitem::PrfExtra;
using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using config::prfitem::PrfSelected;
using config::profiles::IProfiles;
using tw_test::block_on;
using tw_test::item;
using tw_test::uids;

using ProfilesFile = tw_test::ProfilesHome;

// The canonical file: what a save writes and what a load gives back unchanged.
const std::string kCanonical =
    "# Profiles Config for Tarnwick\n"
    "\n"
    "current: Rabc\n"
    "items:\n"
    "- uid: Rabc\n"
    "  type: remote\n"
    "  name: 'true'\n"
    "  file: Rabc.yaml\n"
    "  desc: |-\n"
    "    first line\n"
    "    second line\n"
    "  url: https://sub.example.com/api?token=x\n"
    "  selected:\n"
    "  - name: GLOBAL\n"
    "    now: null\n"
    "  - name: 代理\n"
    "    now: '007'\n"
    "  extra:\n"
    "    upload: 1\n"
    "    download: 2\n"
    "    total: 18446744073709551615\n"
    "    expire: 0\n"
    "  updated: 1700000000\n"
    "  option:\n"
    "    user_agent: tarnwick/1.0\n"
    "    update_interval: 1440\n"
    "    allow_auto_update: true\n"
    "    merge: mabc\n"
    "    script: null\n"
    "    rules: null\n"
    "    proxies: null\n"
    "    groups: null\n"
    "  home: https://example.com\n"
    "- uid: Lxyz\n"
    "  type: local\n"
    "  name: ''\n"
    "  file: Lxyz.yaml\n"
    "  selected: []\n"
    "  updated: null\n"
    "- uid: mabc\n"
    "  type: merge\n"
    "  name: null\n"
    "  file: mabc.yaml\n"
    "  updated: 12\n";

IProfiles canonical_list() {
    IProfiles p;
    p.current = "Rabc";
    PrfItem r = item("Rabc", "remote", "Rabc.yaml");
    r.name = "true";
    r.desc = "first line\nsecond line";
    r.url = "https://sub.example.com/api?token=x";
    r.selected = std::vector<PrfSelected>{{"GLOBAL", std::nullopt}, {"代理", "007"}};
    r.extra = PrfExtra{1, 2, UINT64_MAX, 0};
    r.updated = 1700000000;
    PrfOption o;
    o.user_agent = "tarnwick/1.0";
    o.update_interval = 1440;
    o.allow_auto_update = true;
    o.merge = "mabc";
    r.option = o;
    r.home = "https://example.com";
    PrfItem l = item("Lxyz", "local", "Lxyz.yaml");
    l.name = "";
    l.selected = std::vector<PrfSelected>{};
    PrfItem m = item("mabc", "merge", "mabc.yaml");
    m.updated = 12;
    p.items = std::vector<PrfItem>{r, l, m};
    return p;
}

TEST_F(ProfilesFile, SaveWritesTheFixedLayout) {
    ASSERT_TRUE(block_on(config::profiles::save_file(tw_test::own_config(), canonical_list())));
    EXPECT_EQ(list_file(), kCanonical);

    IProfiles empty;
    empty.items.emplace();
    ASSERT_TRUE(block_on(config::profiles::save_file(tw_test::own_config(), empty)));
    EXPECT_EQ(list_file(), "# Profiles Config for Tarnwick\n\ncurrent: null\nitems: []\n");
    ASSERT_TRUE(block_on(config::profiles::save_file(tw_test::own_config(), IProfiles{})));
    EXPECT_EQ(list_file(), "# Profiles Config for Tarnwick\n\ncurrent: null\nitems: null\n");

    // The first-start form, and the form without a header.
    auto path = home.path() / "profiles.yaml";
    ASSERT_TRUE(block_on(
        config::encrypt::save_profiles_file(path, std::string("# Tarnwick"), IProfiles{},
                                            tw_test::own_config().options().key_provider)));
    EXPECT_EQ(list_file(), "# Tarnwick\n\ncurrent: null\nitems: null\n");
    ASSERT_TRUE(block_on(config::encrypt::save_profiles_file(
        path, std::nullopt, empty, tw_test::own_config().options().key_provider)));
    EXPECT_EQ(list_file(), "current: null\nitems: []\n");
}

TEST_F(ProfilesFile, ListSurvivesARestartByteForByte) {
    home.write("profiles.yaml", kCanonical);
    EXPECT_EQ(committed(), canonical_list());
    // Saving what was loaded writes the same bytes; a restart reads the same list.
    ASSERT_TRUE(block_on(config::profiles::save_file_safe(tw_test::own_config())));
    EXPECT_EQ(list_file(), kCanonical);
    EXPECT_EQ(restart(), canonical_list());
}

TEST_F(ProfilesFile, EditedListSurvivesARestart) {
    home.write("profiles.yaml", kCanonical);
    PrfItem patch;
    patch.name = "renamed: with colon";
    patch.desc = "";
    ASSERT_TRUE(block_on(config::profiles::patch_item_safe(tw_test::own_config(), "Lxyz", patch)));
    IProfiles expected = canonical_list();
    (*expected.items)[1].name = "renamed: with colon";
    (*expected.items)[1].desc = "";
    EXPECT_EQ(committed(), expected);
    EXPECT_EQ(restart(), expected);
}

// Texts that a plain scalar would turn into something else come back as the same text.
TEST_F(ProfilesFile, TrickyTextsReadBackUnchanged) {
    const std::vector<std::string> texts = {
        "",     "~",    "null",   "Null",         "NULL",     "true",      "False", "12",
        "1.50", "0x10", "-007",   "+1",           "yes",      "a: b",      "#x",    "- x",
        "[x]",  "'q'",  "\"dq\"", "two\nlines\n", " padded ", "tab\there", "名前",  "end:"};
    IProfiles p;
    p.items.emplace();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        PrfItem it = item("L" + std::to_string(i), "local", "L.yaml");
        it.name = texts[i];
        it.desc = texts[i];
        it.option = PrfOption{.user_agent = texts[i], .merge = texts[i]};
        p.items->push_back(it);
    }
    install(p);
    ASSERT_TRUE(block_on(config::profiles::save_file_safe(tw_test::own_config())));
    EXPECT_EQ(restart(), p) << list_file();
}

TEST_F(ProfilesFile, LoadRepairsItemsInMemoryOnly) {
    const std::string text =
        "# Tarnwick\n\ncurrent: nowhere\nitems:\n"
        "- type: local\n"
        "- uid: R1\n  type: remote\n"
        "- uid: R2\n  type: remote\n  option:\n    allow_auto_update: false\n"
        "- uid: R3\n  type: remote\n  option:\n    update_interval: 60\n"
        "- uid: L2\n  type: local\n  home: '  https://example.com/page  '\n";
    home.write("profiles.yaml", text);
    IProfiles p = committed();
    ASSERT_EQ(p.items->size(), 5u);
    const auto& first = (*p.items)[0];
    ASSERT_TRUE(first.uid);
    EXPECT_EQ(first.uid->size(), 12u);
    EXPECT_EQ(first.uid->front(), 'd');
    EXPECT_EQ((*p.items)[1].option, (PrfOption{.allow_auto_update = true}));
    EXPECT_EQ((*p.items)[2].option->allow_auto_update, false);
    EXPECT_EQ((*p.items)[3].option->allow_auto_update, true);
    EXPECT_EQ((*p.items)[3].option->update_interval, 60u);
    EXPECT_EQ((*p.items)[4].home, "  https://example.com/page  ");
    EXPECT_FALSE((*p.items)[0].option);
    EXPECT_EQ(p.current, "nowhere");
    // Nothing dropped, so the file is left as it was.
    EXPECT_EQ(list_file(), text);
}

TEST_F(ProfilesFile, LoadDropsAHomeThatIsNoWebPageAndRewritesTheFile) {
    home.write(
        "profiles.yaml",
        "current: null\nitems:\n- uid: A\n  home: ftp://example.com\n- uid: B\n  home: not a url\n"
        "- uid: C\n  home: http://host\n- uid: D\n  home: 'https://'\n");
    IProfiles p = committed();
    EXPECT_FALSE((*p.items)[0].home);
    EXPECT_FALSE((*p.items)[1].home);
    EXPECT_EQ((*p.items)[2].home, "http://host");
    EXPECT_FALSE((*p.items)[3].home);
    std::string file = list_file();
    EXPECT_TRUE(file.starts_with("# Profiles Config for Tarnwick\n\n"));
    EXPECT_EQ(file.find("ftp://"), std::string::npos);
    EXPECT_NE(file.find("http://host"), std::string::npos);
}

TEST_F(ProfilesFile, EmptyAndHeaderOnlyFilesLoadAsAnEmptyList) {
    for (const char* text :
         {"", "# Profiles Config for Tarnwick\n", "# Tarnwick\n\ncurrent: ~\nitems: ~\n"}) {
        home.write("profiles.yaml", text);
        IProfiles p = restart();
        EXPECT_FALSE(p.current) << text;
        ASSERT_TRUE(p.items) << text;
        EXPECT_TRUE(p.items->empty()) << text;
        EXPECT_TRUE(files_starting("profiles.yaml.unreadable-").empty()) << text;
    }
}

TEST_F(ProfilesFile, MissingFileLoadsEmptyAndKeepsNothing) {
    IProfiles p = committed();
    EXPECT_EQ(p, IProfiles{});
    EXPECT_FALSE(exists("profiles.yaml"));
    EXPECT_TRUE(files_starting("profiles.yaml").empty());
    auto read = config::profiles::read_list_file(home.path() / "profiles.yaml",
                                                 tw_test::own_config().options().key_provider);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(),
              "file not found \"" + (home.path() / "profiles.yaml").string() + "\"");
}

// One bad item must not cost every profile: the load starts empty but the unreadable
// file is kept beside itself before any save can replace it.
TEST_F(ProfilesFile, UnreadableFilesAreKeptAndNamedInTheError) {
    struct Case {
        const char* name;
        std::string text;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"extra without expire",
         "current: R1\nitems:\n- uid: R1\n  extra: {upload: 1, download: 2, total: 3}\n",
         "missing field `expire`"},
        {"null item entry", "items:\n- uid: A\n- ~\n", "expected struct PrfItem"},
        {"quoted count", "items:\n- uid: A\n  updated: '5'\n", "expected usize"},
        {"negative interval", "items:\n- option: {update_interval: -5}\n", "u64"},
        {"quoted flag", "items:\n- option: {with_proxy: 'true'}\n", "expected a boolean"},
        {"duplicate key", "items:\n- uid: A\n  uid: B\n", "duplicate field `uid`"},
        {"root is a list", "- uid: A\n", "expected struct IProfiles"},
        {"items is a map", "items: {uid: A}\n", "expected a sequence"},
        {"two documents", "current: A\n---\ncurrent: B\n", "more than one document"},
        {"unknown anchor", "current: *nothere\n", "unknown anchor"},
        {"syntax error", "items:\n- uid: [A\n", ""},
        {"invalid utf-8", std::string("current: \xff\xfe\n"), ""},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\xff\xfe",
                     13),
         ""},
        {"no key of a profile list", "proxies: [a, b]\nmode: rule\n",
         "none of its keys belongs to a profile list"},
        {"deeply nested", "current: " + std::string(100000, '[') + std::string(100000, ']'),
         "recursion limit exceeded"},
        {"alias bomb under a foreign key",
         "a: &a [x,x,x,x,x,x,x,x,x]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]\n"
         "c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]\nd: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]\n"
         "e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]\nf: [*e,*e,*e,*e,*e,*e,*e,*e,*e]\n",
         "none of its keys belongs to a profile list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_home();
        auto path = home.write("profiles.yaml", c.text);
        auto read =
            config::profiles::read_list_file(path, tw_test::own_config().options().key_provider);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), "failed to parse YAML file " + path.string());
        if (!c.fault.empty()) {
            EXPECT_NE(read.error().chained().find(c.fault), std::string::npos)
                << read.error().chained();
        }

        EXPECT_EQ(restart(), IProfiles{});
        auto kept = files_starting("profiles.yaml.unreadable-");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(home.read(kept[0]), c.text);
        EXPECT_EQ(list_file(), c.text);

        // Loading the same bad file again adds no second copy; a later save replaces the
        // file and the kept copy stays.
        restart();
        EXPECT_EQ(files_starting("profiles.yaml.unreadable-"), kept);
        ASSERT_TRUE(block_on(config::profiles::save_file_safe(tw_test::own_config())));
        EXPECT_NE(list_file(), c.text);
        EXPECT_EQ(home.read(kept[0]), c.text);
    }
}

TEST_F(ProfilesFile, SaveFailureKeepsThePreviousFile) {
    home.write("profiles.yaml", kCanonical);
    tw_test::FailingSaves faults([](utils::help::SaveStep s) {
        return s == utils::help::SaveStep::Write
                   ? std::make_error_code(std::errc::no_space_on_device)
                   : std::error_code{};
    });
    auto st = block_on(config::profiles::save_file(tw_test::own_config(), IProfiles{}));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("failed to write temporary file for"), std::string::npos);
    EXPECT_EQ(list_file(), kCanonical);
}

TEST_F(ProfilesFile, CurrentFile) {
    using config::profiles::current_file;
    EXPECT_TRUE(block_on(current_file(IProfiles{}))->empty());

    IProfiles p;
    p.current = "L1";
    p.items = std::vector<PrfItem>{item("L0", "local", "L0.yaml"), item("L1", "local", "L1.yaml"),
                                   item("L1", "local", "other.yaml")};
    home.write("profiles/L1.yaml", "proxies: []\nrules: [a]\n");
    auto m = block_on(current_file(p));
    ASSERT_TRUE(m) << m.error().chained();
    ASSERT_EQ(m->size(), 2u);
    EXPECT_EQ(m->entry(0).first, base::YamlValue("proxies"));

    p.current = "gone";
    EXPECT_EQ(block_on(current_file(p)).error().message(),
              "failed to find the current profile \"uid:gone\"");
    p.current = "L0";
    (*p.items)[0].file.reset();
    EXPECT_EQ(block_on(current_file(p)).error().message(), "failed to get the file field");
    for (const char* bad : {"../profiles.yaml", "/etc/hostname", ".."}) {
        (*p.items)[0].file = bad;
        EXPECT_EQ(block_on(current_file(p)).error().message(),
                  "profile file must be a single filename")
            << bad;
    }
}

}  // namespace
