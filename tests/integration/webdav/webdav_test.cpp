// Backups on a real WebDAV server (a private apache2 with mod_dav and Basic
// authentication), and on scripted servers for the replies apache does not give.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "cmd/webdav.hpp"
#include "config/config.hpp"
#include "config/encrypt.hpp"
#include "config/pelmar_file.hpp"
#include "core/webdav.hpp"
#include "feat/backup.hpp"
#include "support/apache_dav.hpp"
#include "support/async.hpp"
#include "support/client_env.hpp"
#include "support/effects.hpp"
#include "support/http_servers.hpp"
#include "support/log_capture.hpp"
#include "support/neighbours.hpp"
#include "support/own_components.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"
#include "utils/network.hpp"

namespace {

namespace fs = std::filesystem;
namespace cc = config::config;
using tw_test::ApacheDav;

class WebDav : public ::testing::Test {
  protected:
    void SetUp() override {
        // Archives are made in the temporary folder: one of this test's own, so counting them
        // sees no other test's.
        if (const char* t = std::getenv("TMPDIR")) old_tmpdir_ = t;
        fs::create_directories(home_.root() / "tmp");
        ::setenv("TMPDIR", (home_.root() / "tmp").c_str(), 1);
        tw_test::renew_config();
        core::backup::reset_client_cache();
        home_.write("config.yaml", "mode: rule\n");
        home_.write("profiles.yaml", "items: []\n");
    }
    void TearDown() override {
        core::backup::reset_client_cache();
        if (old_tmpdir_)
            ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Saves the settings the way the interface does.
    void configure(const std::string& url, std::string_view password = ApacheDav::kPassword) {
        auto saved = tw_test::block_on(cmd::webdav::save_webdav_config(
            {tw_test::own_config()}, url, std::string(ApacheDav::kUser), std::string(password)));
        ASSERT_TRUE(saved.has_value()) << saved.error().detail;
    }
    std::vector<feat::backup::WebDavFile> list_ok() {
        auto files = tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config()));
        EXPECT_TRUE(files.has_value()) << files.error().chained();
        return files ? *files : std::vector<feat::backup::WebDavFile>{};
    }
    std::vector<fs::path> temp_archives() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
            if (e.path().filename().string().starts_with("linux-backup-")) out.push_back(e.path());
        return out;
    }

    tw_test::TempAppHome home_;
    tw_test::TestManager manager_;
    tw_test::TestEffects effects_;
    tw_test::OwnClientEnv net_env;
    std::optional<std::string> old_tmpdir_;
};

TEST_F(WebDav, UploadListDownloadAndDeleteAgainstApache) {
    ApacheDav dav;
    dav.make_dir("remote");
    // Trailing slashes go; the collection is made below the configured URL.
    configure(dav.url("/remote///"));
    const auto temp_before = temp_archives();
    tw_test::LogCapture log;

    ASSERT_TRUE(
        tw_test::block_on(feat::backup::create_webdav_backup(tw_test::own_config())).has_value());
    EXPECT_EQ(temp_archives(), temp_before) << "the local copy goes after a good upload";
    EXPECT_EQ(log.count("Successfully created backup directory"), 1u);
    std::vector<fs::path> uploaded;
    for (const auto& e : fs::directory_iterator(dav.served("remote/tarnwick-backup")))
        uploaded.push_back(e.path());
    ASSERT_EQ(uploaded.size(), 1u);
    const std::string name = uploaded[0].filename().string();
    EXPECT_TRUE(name.starts_with("linux-backup-") && name.ends_with(".zip")) << name;

    // A foreign file and a sub-collection: files are listed whatever their names, the
    // collections not at all.
    dav.put_file("remote/tarnwick-backup/notes.txt", "not an archive");
    dav.make_dir("remote/tarnwick-backup/sub");
    auto files = list_ok();
    ASSERT_EQ(files.size(), 2u);
    std::set<std::string> hrefs;
    for (const auto& f : files) {
        hrefs.insert(f.href);
        EXPECT_EQ(f.last_modified.size(), 20u) << f.last_modified;
        EXPECT_TRUE(f.last_modified.ends_with("Z")) << f.last_modified;
    }
    EXPECT_EQ(hrefs, (std::set<std::string>{"/remote/tarnwick-backup/" + name,
                                            "/remote/tarnwick-backup/notes.txt"}));
    EXPECT_EQ(log.count("Backup directory already exists"), 1u) << "the List kind's own MKCOL";
    EXPECT_EQ(list_ok().size(), 2u);
    EXPECT_EQ(log.count("Backup directory already exists"), 1u) << "a cached client asks once";

    // Download: the archive comes back byte for byte.
    const fs::path copy = home_.root() / "copy.zip";
    ASSERT_TRUE(
        tw_test::block_on(core::backup::download(tw_test::own_config(), name, copy)).has_value());
    EXPECT_EQ(tw_test::read_file(copy), tw_test::read_file(uploaded[0]));

    // Delete, and a name that needs escaping reaches the right resource.
    dav.put_file("remote/tarnwick-backup/a b#1.zip", "x");
    ASSERT_TRUE(tw_test::block_on(cmd::webdav::delete_webdav_backup({tw_test::own_config()}, name))
                    .has_value());
    ASSERT_TRUE(
        tw_test::block_on(cmd::webdav::delete_webdav_backup({tw_test::own_config()}, "a b#1.zip"))
            .has_value());
    EXPECT_FALSE(fs::exists(uploaded[0]));
    EXPECT_FALSE(fs::exists(dav.served("remote/tarnwick-backup/a b#1.zip")));
    EXPECT_EQ(log.count("Backup directory already exists"), 3u) << "Download's, then Delete's";

    // A second deletion of the same file: the server's 404, logged; the clients stay.
    auto again = tw_test::block_on(feat::backup::delete_webdav_backup(tw_test::own_config(), name));
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().message().find("404"), std::string::npos) << again.error().message();
    EXPECT_TRUE(log.contains("Failed to delete WebDAV backup file " + name + ": "));
    EXPECT_EQ(log.count("Backup directory already exists"), 3u) << "no new MKCOL";
}

TEST_F(WebDav, WrongPasswordFailsMasksItAndASavedFixTakesEffect) {
    ApacheDav dav;
    dav.make_dir("remote");
    const std::string wrong = "wrong-Secret-42";
    configure(dav.url("/remote"), wrong);
    tw_test::LogCapture log;
    auto listed = tw_test::block_on(cmd::webdav::list_webdav_backup({tw_test::own_config()}));
    ASSERT_FALSE(listed.has_value());
    EXPECT_TRUE(listed.error().detail.starts_with("Failed to create backup directory: "))
        << listed.error().detail;
    EXPECT_NE(listed.error().detail.find("401"), std::string::npos) << listed.error().detail;
    EXPECT_TRUE(log.contains("Failed to list WebDAV backup files: "));
    // The password is stored encrypted and is in no message.
    EXPECT_EQ(home_.read("pelmar.yaml").find(wrong), std::string::npos);
    EXPECT_FALSE(log.contains(wrong));
    EXPECT_EQ(listed.error().detail.find(wrong), std::string::npos);

    configure(dav.url("/remote"));
    EXPECT_TRUE(list_ok().empty()) << "the saved settings reach the next operation";
    EXPECT_FALSE(log.contains(std::string(ApacheDav::kPassword)));
}

// The credentials are hidden where they stand as credentials, never as a text anywhere: a
// password of one letter leaves the server's "port" as it is.
TEST_F(WebDav, ErrorTextsHideTheCredentialsAndNothingElse) {
    const auto port = std::to_string(tw_test::closed_port());
    configure("http://127.0.0.1:" + port + "/dav", "p");
    auto refused = tw_test::block_on(cmd::webdav::list_webdav_backup({tw_test::own_config()}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().detail.find("127.0.0.1 port " + port), std::string::npos)
        << refused.error().detail;
    EXPECT_EQ(refused.error().detail.find("***"), std::string::npos) << refused.error().detail;

    // Credentials in the URL's user part, which the password setting does not hold.
    configure("ftp://someone:S3cret@127.0.0.1:" + port + "/dav", "p");
    auto invalid = tw_test::block_on(cmd::webdav::list_webdav_backup({tw_test::own_config()}));
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().detail,
              "Failed to create backup directory: invalid WebDAV URL: "
              "ftp://***@127.0.0.1:" +
                  port + "/dav/tarnwick-backup");
}

TEST(WebDavMask, HidesTheUserPartOfAUrlAndAnAuthorizationHeader) {
    const core::backup::WebDavClient client({"http://dav.example", "me", "p"}, 30);
    const std::pair<std::string, std::string> cases[] = {
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms",
         "Failed to connect to 127.0.0.1 port 9 after 0 ms"},
        {"invalid WebDAV URL: http://me:p@ss@dav.example:8080/remote",
         "invalid WebDAV URL: http://***@dav.example:8080/remote"},
        {"see \"https://me@dav.example/a\" and http://dav.example/b",
         "see \"https://***@dav.example/a\" and http://dav.example/b"},
        // An address in the path is no user part.
        {"https://dav.example/remote.php/dav/files/me@example.org/",
         "https://dav.example/remote.php/dav/files/me@example.org/"},
        {"PUT /x\r\nAuthorization: Basic bWU6cA==\r\nDepth: 1",
         "PUT /x\r\nAuthorization: ***\r\nDepth: 1"},
        {"proxy-authorization:Basic bWU6cA==", "proxy-authorization:***"},
        {"Authorization:", "Authorization:"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(client.mask(text), masked) << text;
}

TEST_F(WebDav, MissingParentCollectionIsReportedAndEveryKindTriesAgain) {
    ApacheDav dav;
    configure(dav.url("/nothere"));
    tw_test::LogCapture log;
    for (int i = 0; i < 2; ++i) {
        auto listed = tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config()));
        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error().message(),
                  "Failed to create backup directory: parent directory does not exist");
    }
    EXPECT_EQ(log.count("Backup directory cannot be created because its parent folder does not "
                        "exist"),
              2u);
    dav.make_dir("nothere");
    EXPECT_TRUE(list_ok().empty());
}

TEST_F(WebDav, NamesThatAreNotOnePlainComponentAreRefusedBeforeAnyRequest) {
    ApacheDav dav;
    dav.make_dir("remote");
    dav.put_file("remote/victim.zip", "keep me");
    dav.put_file("victim.zip", "keep me too");
    configure(dav.url("/remote"));
    for (const char* bad : {"../victim.zip", "../../victim.zip", "..", ".", "", "a/b.zip",
                            "..\\victim.zip", "/victim.zip", "C:victim.zip"}) {
        SCOPED_TRACE(bad);
        auto removed =
            tw_test::block_on(feat::backup::delete_webdav_backup(tw_test::own_config(), bad));
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().message(), "Invalid backup file name");
        auto restored = tw_test::block_on(
            feat::backup::restore_webdav_backup(effects_.over(manager_.manager), bad));
        ASSERT_FALSE(restored.has_value());
        EXPECT_EQ(restored.error().message(), "Invalid backup file name");
    }
    EXPECT_TRUE(fs::exists(dav.served("remote/victim.zip")));
    EXPECT_TRUE(fs::exists(dav.served("victim.zip")));
    EXPECT_FALSE(fs::exists(dav.served("remote/tarnwick-backup"))) << "no request was sent";
}

TEST_F(WebDav, OverHttpsWithTheTestCa) {
    tw_test::TestCa ca;
    ApacheDav dav(ca.issue());
    dav.make_dir("remote");
    configure(dav.url("/remote"));
    auto untrusted = tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config()));
    ASSERT_FALSE(untrusted.has_value()) << "the certificate is checked";
    net_env->platform = {ca.ca_file().string(), std::nullopt};
    auto created = tw_test::block_on(feat::backup::create_webdav_backup(tw_test::own_config()));
    ASSERT_TRUE(created.has_value()) << created.error().chained();
    EXPECT_EQ(list_ok().size(), 1u);
}

// The refusal needs no archive: it answers while every thread of the blocking pool, where an
// archive is made, is taken.
TEST_F(WebDav, MissingSettingsAreRefusedBeforeAnyArchiveWork) {
    home_.write("pelmar.yaml", "theme_mode: dark\n");
    (void)tw_test::block_on(tw_test::own_config().records())->pelmar.committed();
    const auto temp_before = temp_archives();
    auto& runtime = tw_test::test_runtime();
    std::atomic<unsigned> held{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // One at a time: a job posted while an idle thread has not yet woken would only queue.
    for (unsigned i = 0; i < runtime.max_blocking(); ++i) {
        runtime.post_blocking([&held, released] {
            held.fetch_add(1);
            held.notify_all();
            released.wait();
        });
        held.wait(i);
    }
    auto answer = std::async(std::launch::async, [] {
        return tw_test::block_on(cmd::webdav::create_webdav_backup({tw_test::own_config()}));
    });
    // The bound only ends a hang: an answer that needs the pool comes after the release.
    const bool before_release =
        answer.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    release.set_value();
    auto made = answer.get();
    EXPECT_TRUE(before_release) << "the refusal waited for the blocking pool";
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().detail,
              "Unable to create web dav client, please make sure the webdav config is correct");
    EXPECT_EQ(temp_archives(), temp_before) << "no copy of the settings stays behind";
}

// Replies apache does not give: the directory outcomes by message text, a server that
// never answers, and an upload that fails twice.
TEST_F(WebDav, DirectoryOutcomesStallsAndTheUploadRetry) {
    tw_test::HttpServer server;
    configure(server.url("/dav/"));
    auto error_doc = [](std::string message) {
        return "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\" "
               "xmlns:s=\"http://sabredav.org/ns\">"
               "<s:exception>Sabre\\DAV\\Exception\\Forbidden</s:exception><s:message>" +
               message + "</s:message></d:error>";
    };
    tw_test::Reply exists{403,
                          "Forbidden",
                          {{"Content-Type", "application/xml"}},
                          error_doc("The resource ALREADY EXISTS here")};
    server.route("/dav/tarnwick-backup", exists);
    server.route("/dav/tarnwick-backup/",
                 {207, "Multi-Status", {}, "<d:multistatus xmlns:d=\"DAV:\"/>"});
    EXPECT_TRUE(list_ok().empty()) << "counts as an existing directory";

    core::backup::reset_client_cache();
    server.route("/dav/tarnwick-backup",
                 {403, "Forbidden", {{"Content-Type", "application/xml"}}, error_doc("Forbidden")});
    auto refused = tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().starts_with("Failed to create backup directory: "))
        << refused.error().message();

    // A listing that never answers ends on its limit (seconds shortened for the test).
    net_env->timeout_unit = std::chrono::milliseconds(20);
    server.route("/dav/tarnwick-backup", {405, "Method Not Allowed", {}, ""});
    tw_test::Reply stall;
    stall.mode = tw_test::Reply::Mode::StallHeaders;
    server.route("/dav/tarnwick-backup/", stall);
    tw_test::LogCapture log;
    auto stalled = tw_test::block_on(feat::backup::list_webdav_backup(tw_test::own_config()));
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().message(), "deadline has elapsed");
    EXPECT_TRUE(log.contains("Failed to list WebDAV backup files: deadline has elapsed"));

    // An upload refused twice: one warning, a retry after 500 ms on the clock, the archive
    // removed and the clients dropped.
    const auto temp_before = temp_archives();
    base::ManualClock clock;
    base::ScopedTimeSource time(clock);
    auto create = std::async(std::launch::async, [] {
        return tw_test::block_on(cmd::webdav::create_webdav_backup({tw_test::own_config()}));
    });
    tw_test::eventually([&] { return clock.sleepers() > 0; });
    ASSERT_EQ(clock.sleepers(), 1u);
    clock.advance(std::chrono::milliseconds(499));
    EXPECT_EQ(create.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    auto created = create.get();
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(log.count("Upload failed: "), 1u);
    EXPECT_TRUE(log.contains(", retrying in 500ms"));
    EXPECT_TRUE(log.contains("Failed to upload to WebDAV: "));
    int puts = 0;
    for (const auto& r : server.requests()) puts += r.method == "PUT";
    EXPECT_EQ(puts, 2);
    EXPECT_EQ(temp_archives(), temp_before) << "no copy of the settings stays behind";
}

TEST(WebDavListing, MultistatusReading) {
    const std::string reply =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
        "<d:response><d:href>/dav/tarnwick-backup/</d:href><d:propstat><d:prop>"
        "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "<d:response><d:href>/dav/tarnwick-backup/b&amp;1.zip</d:href>"
        "<d:propstat><d:prop><d:getcontentlength/></d:prop>"
        "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
        "<d:propstat><d:prop><d:resourcetype/>"
        "<d:getlastmodified>Sun, 09 Mar 2025 13:05:59 +0000</d:getlastmodified></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "<d:response><d:href>/dav/tarnwick-backup/a.zip</d:href><d:propstat><d:prop>"
        "<d:getlastmodified>Sun, 09 Mar 2025 13:05:59 GMT</d:getlastmodified></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "</d:multistatus>";
    auto entries = core::backup::parse_propfind(reply);
    ASSERT_TRUE(entries.has_value()) << entries.error().message();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_TRUE((*entries)[0].folder);
    EXPECT_EQ((*entries)[1].href, "/dav/tarnwick-backup/b&1.zip");
    EXPECT_EQ((*entries)[1].last_modified, (*entries)[2].last_modified) << "+0000 reads as GMT";
    EXPECT_EQ((*entries)[2].last_modified, 1741525559);

    struct Bad {
        const char* what;
        std::string body;
    };
    const std::vector<Bad> bad = {
        {"only a 404 propstat",
         "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/x</d:href><d:propstat><d:prop/>"
         "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response></d:multistatus>"},
        {"a date that is none",
         "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/x</d:href><d:propstat><d:prop>"
         "<d:getlastmodified>yesterday</d:getlastmodified></d:prop>"
         "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>"},
        {"no XML", "<html>oops"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(core::backup::parse_propfind(b.body).has_value());
    }
}

}  // namespace
