// The bridge's HTTP answers, asked for without a socket.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

#include "shell/asset_build.hpp"
#include "shell/asset_handler.hpp"
#include "shell/bridge_http.hpp"
#include "support/bridge_client.hpp"
#include "support/test_assets.hpp"

namespace {

using tw_test::HttpReply;
namespace http = boost::beast::http;

class BridgeHttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        use_files({{"/index.html", "<!doctype html><div id=\"root\"></div>"},
                   {"/assets/index-AAAAAAAA.js", "export {};"},
                   {"/assets/big-BBBBBBBB.js", std::string(4u << 20, ' ')}});
    }

    void use_files(const std::vector<shell::assets::SourceFile>& files) {
        ASSERT_TRUE(tw_test::build_assets(table_, view_, files));
        restart();
    }

    // The state anew, with the page's settings and roots as the test has set them.
    void restart() {
        state_ = std::make_unique<shell::bridge_http::State>(
            view_, host(),
            [this](std::string_view token) -> std::optional<std::string> {
                if (token.empty()) return std::nullopt;
                if (token == main_token_) return "main";
                if (token == splash_token_) return "update-splash";
                return std::nullopt;
            },
            shell::bridge_http::State::Page{page_language_, page_settings_, page_scripts_},
            local_file_roots_);
    }

    static std::string host() { return "127.0.0.1:4100"; }
    static std::string origin() { return "http://" + host(); }

    shell::bridge_http::Response answer(http::verb verb, const std::string& target,
                                        const std::map<std::string, std::string>& headers,
                                        std::optional<std::string> host_field) {
        shell::bridge_http::Request req{verb, target, 11};
        req.set(http::field::host, host_field.value_or(host()));
        for (const auto& [k, v] : headers) req.set(k, v);
        req.keep_alive(true);
        return shell::bridge_http::handle_request(req, *state_);
    }

    HttpReply get(const std::string& target, const std::map<std::string, std::string>& headers = {},
                  std::optional<std::string> host_field = std::nullopt,
                  http::verb verb = http::verb::get) {
        const shell::bridge_http::Response r = answer(verb, target, headers, host_field);
        EXPECT_FALSE(r.page) << target;
        HttpReply out{static_cast<int>(r.message.result_int()),
                      std::string(r.message.body().data(), r.message.body().size()),
                      {}};
        for (const auto& f : r.message)
            out.headers[std::string(f.name_string())] = std::string(f.value());
        return out;
    }

    std::function<std::optional<std::string>()> page_language_;
    std::function<std::optional<std::string>()> page_settings_;
    shell::local_files::LocalFiles::Roots local_file_roots_;
    std::string page_scripts_;
    shell::assets::BuiltTable table_;
    shell::assets::AssetTable view_;
    std::unique_ptr<shell::bridge_http::State> state_;
    const std::string main_token_ = std::string(64, 'a');
    const std::string splash_token_ = std::string(64, 'b');
};

TEST_F(BridgeHttpTest, LocalFilesGoOnlyToThePageAndCannotRunOnItsOrigin) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("bridge-icons-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "cache");
    std::ofstream(dir / "cache" / "a.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
    local_file_roots_ = [dir] { return std::vector<std::filesystem::path>{dir}; };
    restart();
    const std::string address = shell::local_files::address_of(dir / "cache" / "a.svg");
    EXPECT_EQ(get(address).status, 401);
    const std::string cookie = "tw_token=" + main_token_;
    HttpReply svg = get(address, {{"Cookie", cookie}});
    EXPECT_EQ(svg.status, 200);
    EXPECT_EQ(svg.headers["Content-Type"], "image/svg+xml");
    EXPECT_EQ(svg.headers["X-Content-Type-Options"], "nosniff");
    EXPECT_TRUE(svg.headers["Content-Security-Policy"].starts_with("sandbox;"));
    EXPECT_EQ(svg.body, "<svg xmlns='http://www.w3.org/2000/svg'/>");
    // Nothing outside the roots, and the interface's own files are not reached this way.
    EXPECT_EQ(get("/local-file/etc/passwd", {{"Cookie", cookie}}).status, 404);
    EXPECT_EQ(get("/local-file/assets/index-AAAAAAAA.js", {{"Cookie", cookie}}).status, 404);
    std::filesystem::remove_all(dir);
}

TEST_F(BridgeHttpTest, TheIndexPageCarriesTheSettingsLanguageAsItIsWhenServed) {
    const std::string page =
        "<!doctype html><html><head><title>T</title></head><body><div id=\"root\"></div></body>"
        "</html>";
    ASSERT_TRUE(tw_test::build_assets(
        table_, view_,
        {{"/index.html", page}, {"/assets/index-AAAAAAAA.js", "export const head = '<head>';"}}));
    std::mutex language_mutex;
    std::optional<std::string> language = "en";
    bool unreadable = false;
    page_language_ = [&]() -> std::optional<std::string> {
        std::lock_guard lock(language_mutex);
        if (unreadable) throw std::runtime_error("the settings file cannot be read");
        return language;
    };
    restart();
    const auto set = [&](std::optional<std::string> value, bool fails) {
        std::lock_guard lock(language_mutex);
        language = std::move(value);
        unreadable = fails;
    };

    const std::string cookie = "tw_token=" + main_token_;
    const auto with_meta = [](std::string_view content) {
        return "<!doctype html><html><head><meta name=\"tarnwick-language\" content=\"" +
               std::string(content) +
               "\"><title>T</title></head><body><div id=\"root\"></div></body></html>";
    };
    HttpReply first = get("/?token=" + main_token_);
    EXPECT_EQ(first.body, with_meta("en"));
    // Revalidated on every load, so a changed language is never taken from the cache.
    EXPECT_EQ(first.headers["Cache-Control"], "no-cache");
    // Interface routes fall back to the same page.
    EXPECT_EQ(get("/proxies", {{"Cookie", cookie}}).body, with_meta("en"));

    // A changed setting shows on the next load; what the settings hold cannot leave the
    // attribute.
    set("zh\"><script>alert('x')</script>&", false);
    EXPECT_EQ(get("/", {{"Cookie", cookie}}).body,
              with_meta("zh&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;"));

    // Settings that cannot be read, or hold no language: the page as built.
    set("en", true);
    EXPECT_EQ(get("/", {{"Cookie", cookie}}).body, page);
    set(std::nullopt, false);
    EXPECT_EQ(get("/", {{"Cookie", cookie}}).body, page);
    set("", false);
    EXPECT_EQ(get("/", {{"Cookie", cookie}}).body, page);

    // Other files go out as they are.
    set("en", false);
    EXPECT_EQ(get("/assets/index-AAAAAAAA.js", {{"Cookie", cookie}}).body,
              "export const head = '<head>';");
    // Back to a language served before, and on to another, each shows on the next load.
    EXPECT_EQ(get("/", {{"Cookie", cookie}}).body, with_meta("en"));
    set("de", false);
    EXPECT_EQ(get("/settings", {{"Cookie", cookie}}).body, with_meta("de"));
    EXPECT_EQ(get("/", {{"Cookie", cookie}}).body, with_meta("de"));
}

TEST_F(BridgeHttpTest, TheIndexPageCarriesTheSettingsAndIsThenNeverStored) {
    const std::string page = "<!doctype html><html><head><title>T</title></head></html>";
    ASSERT_TRUE(tw_test::build_assets(table_, view_, {{"/index.html", page}}));
    std::mutex settings_mutex;
    std::optional<std::string> settings = R"({"language":"de"})";
    bool unreadable = false;
    page_language_ = [] { return std::optional<std::string>("de"); };
    page_settings_ = [&]() -> std::optional<std::string> {
        std::lock_guard lock(settings_mutex);
        if (unreadable) throw std::runtime_error("the settings file cannot be read");
        return settings;
    };
    restart();
    const auto set = [&](std::optional<std::string> value, bool fails) {
        std::lock_guard lock(settings_mutex);
        settings = std::move(value);
        unreadable = fails;
    };
    const auto with = [](std::string_view json) {
        return R"(<!doctype html><html><head><meta name="tarnwick-language" content="de">)"
               R"(<script type="application/json" id="tarnwick-settings">)" +
               std::string(json) + "</script><title>T</title></head></html>";
    };

    const std::string cookie = "tw_token=" + main_token_;
    HttpReply first = get("/?token=" + main_token_);
    EXPECT_EQ(first.body, with(R"({"language":"de"})"));
    EXPECT_EQ(first.headers["Cache-Control"], "no-store");

    // A changed record shows on the next load, and no text it holds can end the element.
    set(R"({"note":"</script><!-- x"})", false);
    EXPECT_EQ(get("/profile", {{"Cookie", cookie}}).body,
              with(R"({"note":"\u003c/script>\u003c!-- x"})"));

    // Settings that cannot be read: the page with the language only, revalidated as before,
    // and the interface asks for the settings itself.
    for (const bool fails : {true, false}) {
        set(fails ? std::optional<std::string>("{}") : std::nullopt, fails);
        HttpReply r = get("/", {{"Cookie", cookie}});
        EXPECT_EQ(r.body, R"(<!doctype html><html><head><meta name="tarnwick-language" )"
                          R"(content="de"><title>T</title></head></html>)")
            << fails;
        EXPECT_EQ(r.headers["Cache-Control"], "no-cache") << fails;
    }
}

TEST_F(BridgeHttpTest, ABrowserTakingBrotliGetsTheEmbeddedStreamsAndThePageAsItIsServed) {
    const std::string cookie = "tw_token=" + main_token_;
    const std::map<std::string, std::string> brotli = {
        {"Cookie", cookie}, {"Accept-Encoding", "gzip, deflate, br, zstd"}};
    for (const std::string path : {"/assets/index-AAAAAAAA.js", "/assets/big-BBBBBBBB.js"}) {
        HttpReply r = get(path, brotli);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.headers["Content-Encoding"], "br") << path;
        EXPECT_EQ(r.headers["Content-Type"], "text/javascript") << path;
        EXPECT_EQ(r.headers["Vary"], "Accept-Encoding") << path;
        const auto decoded = shell::assets::brotli_decode(
            {reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()});
        ASSERT_TRUE(decoded) << path;
        EXPECT_EQ(*decoded, *view_.get(path)) << path;
    }
    // The page carries what is put into it, so it goes out as it is.
    HttpReply page = get("/", brotli);
    EXPECT_EQ(page.headers.count("Content-Encoding"), 0u);
    EXPECT_EQ(page.body, "<!doctype html><div id=\"root\"></div>");
    // Refused, or not offered: the file itself.
    for (const std::string refusal : {"br;q=0", "gzip, deflate"}) {
        HttpReply r =
            get("/assets/index-AAAAAAAA.js", {{"Cookie", cookie}, {"Accept-Encoding", refusal}});
        EXPECT_EQ(r.headers.count("Content-Encoding"), 0u) << refusal;
        EXPECT_EQ(r.body, "export {};") << refusal;
    }
    // Missing stays missing, and nothing is served without the token.
    EXPECT_EQ(get("/assets/missing-BBBBBBBB.js", brotli).status, 404);
    EXPECT_EQ(get("/assets/index-AAAAAAAA.js", {{"Accept-Encoding", "br"}}).status, 401);
}

TEST(PageLanguage, GoesRightAfterTheOpeningHeadTagOrNowhere) {
    struct Case {
        std::string_view page;
        std::string_view expected;
    };
    const Case cases[] = {
        {"<html><head><title>",
         R"(<html><head><meta name="tarnwick-language" content="de"><title>)"},
        {"<HTML><HEAD data-x=\"1\">x",
         R"(<HTML><HEAD data-x="1"><meta name="tarnwick-language" content="de">x)"},
        // Tags that only begin alike are passed over.
        {"<header></header><head>",
         R"(<header></header><head><meta name="tarnwick-language" content="de">)"},
        {"<html><body><header>x</header></body></html>",
         "<html><body><header>x</header></body></html>"},
        {"<!doctype html><div></div>", "<!doctype html><div></div>"},
        {"<head", "<head"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell::assets::with_page_language(std::string(c.page), "de"), c.expected)
            << c.page;
}

TEST(PageScripts, RunFirstInTheHeadAndCannotEndTheirElement) {
    EXPECT_EQ(shell::assets::with_page_scripts(
                  "<html><head><script type=\"module\" src=\"/assets/i.js\"></script>",
                  "a('</script><b>')"),
              "<html><head><script>a('<\\/script><b>')</script>"
              "<script type=\"module\" src=\"/assets/i.js\"></script>");
    EXPECT_EQ(shell::assets::with_page_scripts("<body></body>", "x()"), "<body></body>");
}

TEST_F(BridgeHttpTest, ThePageScriptsComeBeforeEverythingElseOfTheIndexPage) {
    ASSERT_TRUE(tw_test::build_assets(
        table_, view_,
        {{"/index.html", "<!doctype html><html><head><title>T</title></head></html>"}}));
    page_settings_ = [] { return std::optional<std::string>(R"({"a":1})"); };
    page_scripts_ = "window.ran = 1;";
    restart();
    const std::string body = get("/?token=" + main_token_).body;
    EXPECT_TRUE(body.starts_with("<!doctype html><html><head><script>window.ran = 1;</script>"))
        << body;
    EXPECT_NE(body.find("tarnwick-settings"), std::string::npos);
}

// Only a page's upgrade to the call path, with its window's token in the address and the
// bridge's own origin, takes the connection over; every other one is answered here.
TEST_F(BridgeHttpTest, OnlyAnAuthenticatedUpgradeToTheCallPathOpensAPage) {
    const std::string cookie = "tw_token=" + main_token_;
    struct Case {
        std::string target;
        std::map<std::string, std::string> headers;
        std::optional<std::string> host;
        std::optional<std::string> page;  // or the status below
        int status;
    };
    const Case cases[] = {
        {"/ipc?token=" + main_token_, {{"Origin", origin()}}, std::nullopt, "main", 0},
        {"/ipc?token=" + splash_token_, {{"Origin", origin()}}, std::nullopt, "update-splash", 0},
        {"/?token=" + main_token_, {{"Origin", origin()}}, std::nullopt, std::nullopt, 404},
        {"/ipc/x?token=" + main_token_, {{"Origin", origin()}}, std::nullopt, std::nullopt, 404},
        {"/ipc?token=" + main_token_, {}, std::nullopt, std::nullopt, 403},
        {"/ipc?token=" + main_token_, {{"Origin", "null"}}, std::nullopt, std::nullopt, 403},
        {"/ipc?token=" + main_token_, {{"Origin", origin()}}, "localhost:4100", std::nullopt, 403},
        // The cookie serves files only: a page's connection needs the token it was opened with.
        {"/ipc", {{"Origin", origin()}, {"Cookie", cookie}}, std::nullopt, std::nullopt, 401},
        {"/ipc?token=nope", {{"Origin", origin()}}, std::nullopt, std::nullopt, 401},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> headers = c.headers;
        headers["Connection"] = "Upgrade";
        headers["Upgrade"] = "websocket";
        const shell::bridge_http::Response r = answer(http::verb::get, c.target, headers, c.host);
        SCOPED_TRACE(c.target);
        EXPECT_EQ(r.page, c.page);
        if (!c.page) {
            EXPECT_EQ(r.message.result_int(), static_cast<unsigned>(c.status));
            EXPECT_EQ(r.message[http::field::content_type], "text/plain; charset=utf-8");
            EXPECT_EQ(r.message[http::field::cache_control], "no-store");
        }
    }
}

TEST_F(BridgeHttpTest, FilesAreOnlyReadAndAHeadRequestGetsTheirLengthAlone) {
    const std::map<std::string, std::string> cookie = {{"Cookie", "tw_token=" + main_token_}};
    for (const http::verb verb : {http::verb::post, http::verb::put, http::verb::delete_}) {
        const HttpReply r = get("/assets/index-AAAAAAAA.js", cookie, std::nullopt, verb);
        EXPECT_EQ(r.status, 405) << http::to_string(verb);
        EXPECT_EQ(r.body, "method not allowed") << http::to_string(verb);
    }
    HttpReply head = get("/assets/index-AAAAAAAA.js", cookie, std::nullopt, http::verb::head);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["Content-Length"], "10");
    EXPECT_EQ(head.body, "");
    // Only a token in the address is set as the cookie.
    EXPECT_EQ(get("/assets/index-AAAAAAAA.js", cookie).headers.count("Set-Cookie"), 0u);
    EXPECT_EQ(get("/?token=" + splash_token_).headers["Set-Cookie"],
              "tw_token=" + splash_token_ + "; Path=/; HttpOnly; SameSite=Strict");
}

}  // namespace
