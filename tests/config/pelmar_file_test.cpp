#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/announce.hpp"
#include "config/encrypt.hpp"
#include "config/pelmar_file.hpp"
#include "support/async.hpp"
#include "support/own_config.hpp"
#include "support/pelmar_print.hpp"
#include "support/temp_home.hpp"

namespace {

using config::pelmar::IPelmar;
using tw_test::block_on;
using tw_test::read_file;
using tw_test::write_file;

base::Status save(const IPelmar& p) {
    return block_on(config::pelmar::save_file(tw_test::own_config(), p));
}

class PelmarFile : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return home.path() / "pelmar.yaml"; }
    std::vector<std::filesystem::path> kept_copies() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(home.path()))
            if (e.path().filename().string().rfind("pelmar.yaml.unreadable-", 0) == 0)
                out.push_back(e.path());
        return out;
    }

    tw_test::TempAppHome home;
};

TEST_F(PelmarFile, SaveWritesHeaderAndEncryptsWebdavThenLoadsBack) {
    IPelmar p = config::pelmar::template_(std::nullopt);
    p.webdav_url = "https://dav.example/";
    p.webdav_password = "hunter2";
    ASSERT_TRUE(save(p));

    const std::string text = read_file(file());
    EXPECT_EQ(text.rfind("# Tarnwick Config\n\napp_log_level: null\n", 0), 0u) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_EQ(text.find("dav.example"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat((home.path() / ".encryption_key").c_str(), &st), 0) << "key made on first use";
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto back =
        config::encrypt::load_pelmar_file(file(), tw_test::own_config().options().key_provider);
    ASSERT_TRUE(back) << back.error().chained();
    EXPECT_EQ(*back, p);
    EXPECT_EQ(config::pelmar::load_or_template(tw_test::own_config()), p);
}

TEST_F(PelmarFile, HeaderOnlyFileReadsAllAbsent) {
    write_file(file(), "# Tarnwick Config\n\n");
    auto r =
        config::encrypt::load_pelmar_file(file(), tw_test::own_config().options().key_provider);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, IPelmar{});
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".encryption_key"))
        << "no WebDAV value, no key file";
}

TEST_F(PelmarFile, ReadErrorsNameTheFile) {
    auto missing =
        config::encrypt::load_pelmar_file(file(), tw_test::own_config().options().key_provider);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "file not found \"" + file().string() + "\"");

    write_file(file(), "pelmar_mixed_port: 70000\n");
    auto bad =
        config::encrypt::load_pelmar_file(file(), tw_test::own_config().options().key_provider);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "failed to parse YAML file " + file().string());
    ASSERT_TRUE(bad.error().cause());
    EXPECT_NE(bad.error().cause()->message().find("expected u16"), std::string::npos);
}

TEST_F(PelmarFile, MissingFileGivesTheTemplateAndKeepsNothing) {
    EXPECT_EQ(config::pelmar::load_or_template(tw_test::own_config()), config::pelmar::template_());
    EXPECT_TRUE(kept_copies().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(PelmarFile, UnreadableFileIsKeptBeforeAnythingOverwritesIt) {
    const std::string user_text =
        "# Tarnwick Config\n\nlanguage: de\nhotkeys: [a]\npelmar_mixed_port: 70000\n";
    write_file(file(), user_text);
    ::chmod(file().c_str(), 0640);

    IPelmar loaded = config::pelmar::load_or_template(tw_test::own_config());
    EXPECT_EQ(loaded, config::pelmar::template_());
    EXPECT_EQ(read_file(file()), user_text) << "loading never rewrites the file";
    auto copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), user_text);
    struct stat st {};
    ::stat(copies[0].c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u) << "the copy is no more readable than the file";
    EXPECT_NE(st.st_mode & S_IRUSR, 0u);

    config::pelmar::load_or_template(tw_test::own_config());
    EXPECT_EQ(kept_copies().size(), 1u) << "the same content is kept once";

    // The next save replaces the file; the user's text survives in the copy.
    ASSERT_TRUE(save(loaded));
    EXPECT_NE(read_file(file()), user_text);
    EXPECT_EQ(read_file(copies[0]), user_text);
}

// Each broken form gives the defaults, keeps the user's text beside the file before any
// save can replace it, and leaves a notice for the interface naming the file and the copy.
TEST_F(PelmarFile, BrokenFilesAreKeptAndReported) {
    struct Case {
        const char* name;
        std::string text;
        std::string reason;  // in the notice
        bool kept;
    };
    const std::string bomb =
        "a: &a [x,x,x,x,x,x,x,x,x]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]\n"
        "c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]\nd: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]\n"
        "e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]\n";
    const std::vector<Case> cases = {
        {"unparsable", "language: [de\n", "at line", true},
        {"no known key", "colour: blue\nsize: 3\n", "none of its keys is a setting", true},
        {"deeply nested", "language: de\ndeep: " + std::string(100000, '['),
         "recursion limit exceeded", true},
        {"alias bomb", bomb + "home_cards: [*e,*e,*e,*e,*e,*e,*e,*e,*e]\n",
         "repetition limit exceeded", true},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0\xff\xfe",
                     13),
         "could not be used", true},
        {"empty", "", "holds no settings", false},
        {"header only", std::string(config::pelmar::kHeader) + "\n\n", "holds no settings", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& copy : kept_copies()) std::filesystem::remove(copy);
        tw_test::own_config().take_file_problems();
        write_file(file(), c.text);

        EXPECT_EQ(config::pelmar::load_or_template(tw_test::own_config()),
                  config::pelmar::template_());
        EXPECT_EQ(read_file(file()), c.text) << "loading never rewrites the file";
        auto copies = kept_copies();
        auto notes = tw_test::own_config().take_file_problems();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_TRUE(notes[0].starts_with("pelmar.yaml ")) << notes[0];
        EXPECT_NE(notes[0].find(c.reason), std::string::npos) << notes[0];
        if (!c.kept) {
            EXPECT_TRUE(copies.empty());
            continue;
        }
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_file(copies[0]), c.text);
        EXPECT_NE(notes[0].find(copies[0].filename().string()), std::string::npos) << notes[0];

        // An edit made on the defaults replaces the file, never the copy.
        IPelmar edited = config::pelmar::template_();
        edited.language = "en";
        ASSERT_TRUE(save(edited));
        EXPECT_EQ(read_file(copies[0]), c.text);
        EXPECT_EQ(config::pelmar::load_or_template(tw_test::own_config()).language, "en");
    }
}

TEST_F(PelmarFile, LostKeyKeepsTheFileWithItsEncryptedValues) {
    IPelmar p = config::pelmar::template_(std::nullopt);
    p.webdav_password = "pw";
    ASSERT_TRUE(save(p));
    const std::string saved = read_file(file());
    std::filesystem::remove(home.path() / ".encryption_key");

    EXPECT_EQ(config::pelmar::load_or_template(tw_test::own_config()), config::pelmar::template_());
    auto copies = kept_copies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), saved);
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".encryption_key")) << "a new key was made";
}

TEST_F(PelmarFile, StartPageHomeIsReadAsRoot) {
    write_file(file(), "start_page: /home\n");
    EXPECT_EQ(config::pelmar::load_or_template(tw_test::own_config()).start_page, "/");
    write_file(file(), "start_page: /home/\n");
    EXPECT_EQ(config::pelmar::load_or_template(tw_test::own_config()).start_page, "/home/");
}

TEST_F(PelmarFile, FailedSaveLeavesThePreviousFile) {
    IPelmar p = config::pelmar::template_(std::nullopt);
    ASSERT_TRUE(save(p));
    const std::string before = read_file(file());
    tw_test::renew_config({.key_provider = []() -> base::Result<std::string> {
        return base::fail("Failed to read encryption key: Permission denied (os error 13)");
    }});
    p.webdav_password = "pw";
    p.language = "en";
    auto st = save(p);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(),
              "Failed to read encryption key: Permission denied (os error 13)");
    EXPECT_EQ(read_file(file()), before);
}

}  // namespace
