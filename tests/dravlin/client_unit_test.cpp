#include <thread>

#include <gtest/gtest.h>

#include "base/url.hpp"
#include "dravlin/client/error.hpp"
#include "dravlin/client/operations.hpp"
#include "dravlin/client/rest.hpp"
#include "dravlin/client/state.hpp"
#include "dravlin/client/streams.hpp"
#include "dravlin/client/uuid.hpp"

namespace dravlin {
namespace {

using mihomo::ControllerSettings;
using mihomo::Protocol;

ControllerSettings settings(Protocol p) {
    ControllerSettings s;
    s.protocol = p;
    s.socket_path = "/tmp/core.sock";
    s.client = *mihomo::build_http_client(p, s.socket_path);
    return s;
}

std::string header(const mihomo::HttpRequest& r, std::string_view name) {
    for (auto& [k, v] : r.headers) {
        if (k == name) return v;
    }
    return "<absent>";
}

TEST(ClientError, DisplayTextsAndSerializedForm) {
    Uuid id = *Uuid::parse("0123456789ABCDEF0123456789abcdef");
    struct Case {
        Error e;
        std::string display;
    } cases[] = {
        {Error::missing_path_parameter("external_host"), "Missing external_host parameter"},
        {Error::connection_not_found(id),
         "Connection not found for the given id: 01234567-89ab-cdef-0123-456789abcdef"},
        {Error::failed_response(""), "Failed Response, "},
        {Error::timeout(), "IPC send timeout"},
        {Error::http_client({"error sending request", "refused", {}}), "error sending request"},
        {Error::io({"missing socket path", std::nullopt, {}}), "I/O error: missing socket path"},
        {Error::websocket("IO error: x"), "Websocket error: IO error: x"},
        {Error::method_not_supported("TRACE"), "The TRACE method not supported"},
        {Error::invalid_header_value(), "failed to parse header value"},
        {Error::invalid_header_name(), "invalid HTTP header name"},
        {Error::parse_error("bad"), "Parse error, bad"},
    };
    for (auto& c : cases) EXPECT_EQ(c.e.display(), c.display) << c.e.debug();

    // Wrapping kinds stand in for the wrapped error: its cause, never itself.
    EXPECT_EQ(Error::http_client({"outer", "inner", {}}).cause(), "inner");
    EXPECT_EQ(Error::io({"disk gone", std::nullopt, {}}).cause(), "disk gone");
    EXPECT_TRUE(Error::timeout().cause().has_value());
    EXPECT_FALSE(Error::failed_response("x").cause().has_value());

    auto quoted = Error::failed_response("say \"hi\" \\ \n").to_json();
    EXPECT_EQ(quoted, R"("Failed Response, say \"hi\" \\ \n")");
    EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(),
              "Failed Response, say \"hi\" \\ \n");
}

TEST(ResultWriters, DelayAndDiagnosticForms) {
    EXPECT_EQ(commands::serialize_proxy_delay(0), R"({"delay":0})");
    EXPECT_EQ(commands::serialize_proxy_delay(4294967295u), R"({"delay":4294967295})");
    EXPECT_EQ(Error::missing_path_parameter("socket_path").debug(),
              R"(MissingPathParameter("socket_path"))");
    EXPECT_EQ(Error::invalid_header_value().debug(), "InvalidHeaderValue(())");
}

TEST(Uuid, V4TextFormAndAcceptedForms) {
    Uuid id = Uuid::new_v4();
    std::string t = id.to_string();
    ASSERT_EQ(t.size(), 36u);
    EXPECT_EQ(t[14], '4');
    EXPECT_NE(std::string("89ab").find(t[19]), std::string::npos);
    EXPECT_EQ(t, [&] {
        std::string lower = t;
        for (auto& c : lower) c = static_cast<char>(std::tolower(c));
        return lower;
    }());
    EXPECT_NE(Uuid::new_v4(), id);

    std::string upper = t;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    std::string plain;
    for (char c : t) {
        if (c != '-') plain += c;
    }
    for (std::string form : {t, upper, plain, "{" + t + "}", "urn:uuid:" + t}) {
        auto p = Uuid::parse(form);
        ASSERT_TRUE(p) << form;
        EXPECT_EQ(*p, id) << form;
    }
    for (std::string bad :
         {std::string(""), t.substr(1), "{" + t, "urn:uuid" + t, t.substr(0, 35) + "g"}) {
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
    }
}

TEST(SendRequest, UrlFormsByTransport) {
    struct Case {
        Protocol p;
        std::optional<std::uint16_t> port;
        std::string path;
        std::string url;
    } cases[] = {
        {Protocol::LocalSocket, 9090, "/version", "http://localhost/version"},
        {Protocol::LocalSocket, 9090, "version", "http://localhost/version"},
        {Protocol::LocalSocket, 9090, "//version", "http://localhost/version"},
        {Protocol::LocalSocket, 9090, "/connections/", "http://localhost/connections/"},
        {Protocol::LocalSocket, 9090, "", "http://localhost/"},
        {Protocol::Http, 9090, "/version", "http://127.0.0.1:9090/version"},
        {Protocol::Http, std::nullopt, "/version", "http://127.0.0.1:9090/version"},
        {Protocol::Http, 0, "version", "http://127.0.0.1:0/version"},
    };
    for (auto& c : cases) {
        auto s = settings(c.p);
        s.external_port = c.port;
        auto r = mihomo::send_request(s, "GET", c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->url, c.url);
        EXPECT_EQ(header(*r, "Host"), "localhost");
        EXPECT_EQ(header(*r, "Content-Type"), "application/json");
    }
}

TEST(SendRequest, SecretOnlyOverTcpAndCheckedByteByByte) {
    auto pipe = settings(Protocol::LocalSocket);
    pipe.secret = "s3cret";
    EXPECT_EQ(header(*mihomo::send_request(pipe, "GET", "/version"), "Authorization"), "<absent>");

    auto tcp = settings(Protocol::Http);
    tcp.external_host = "192.0.2.1";
    EXPECT_EQ(header(*mihomo::send_request(tcp, "GET", "/v"), "Authorization"), "<absent>");
    EXPECT_EQ(header(*mihomo::send_request(tcp, "GET", "/v"), "Host"), "localhost");
    for (std::string secret : {std::string(""), std::string("a\tb"), std::string("p\xC3\xA4ss")}) {
        tcp.secret = secret;
        auto r = mihomo::send_request(tcp, "GET", "/v");
        ASSERT_TRUE(r);
        EXPECT_EQ(header(*r, "Authorization"), "Bearer " + secret);
    }
    for (std::string secret : {std::string("a\nb"), std::string("a\x7f"), std::string("\x01")}) {
        tcp.secret = secret;
        auto r = mihomo::send_request(tcp, "GET", "/v");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidHeaderValue);
    }
}

TEST(SendRequest, RefusedMethodsAndMissingHostComeFirst) {
    auto s = settings(Protocol::LocalSocket);
    for (std::string m : {"OPTIONS", "HEAD", "TRACE", "CONNECT", "QUERY", "frobnicate"}) {
        auto r = mihomo::send_request(s, m, "/version");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "The " + m + " method not supported");
    }
    for (std::string m : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
        EXPECT_TRUE(mihomo::send_request(s, m, "/version")) << m;
    }
    auto tcp = settings(Protocol::Http);
    tcp.external_host.reset();
    auto r = mihomo::send_request(tcp, "TRACE", "/version");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Missing external_host parameter");
    // The local socket does not need a host.
    auto pipe = settings(Protocol::LocalSocket);
    pipe.external_host.reset();
    EXPECT_TRUE(mihomo::send_request(pipe, "GET", "/version"));
}

TEST(QueryEncoding, FormUrlencodedPairsInOrder) {
    mihomo::HttpRequest r;
    r.url = "http://localhost/configs";
    r.add_query({{"force", "true"}, {"a b", "x&y=z*-._~/"}});
    EXPECT_EQ(r.url, "http://localhost/configs?force=true&a+b=x%26y%3Dz*-._%7E%2F");
    EXPECT_EQ(base::url::percent_encode("HK-01 \xE2\x9C\x88/a.b"), "HK%2D01%20%E2%9C%88%2Fa%2Eb");
    EXPECT_EQ(base::url::percent_encode("Proxy_1~"), "Proxy%5F1%7E");
    EXPECT_EQ(base::url::percent_encode("abcXYZ019"), "abcXYZ019");
}

TEST(ControllerState, UpdatesPublishCopiesAndKeepConcurrentChanges) {
    auto s = settings(Protocol::LocalSocket);
    auto state = mihomo::create_state(s, {});
    auto before = mihomo::load_settings(*state);

    mihomo::update_external_port(*state, std::nullopt);
    mihomo::update_external_host(*state, std::nullopt);
    mihomo::update_secret(*state, std::string(""));
    auto after = mihomo::load_settings(*state);
    EXPECT_EQ(before->external_port, 9090);  // a published snapshot never changes
    EXPECT_FALSE(after->external_port);
    EXPECT_FALSE(after->external_host);
    EXPECT_EQ(after->secret, "");
    EXPECT_EQ(after->client, before->client);  // host, port and secret reuse the client

    ASSERT_TRUE(mihomo::update_socket_path(*state, "/tmp/core.sock"));
    EXPECT_NE(mihomo::load_settings(*state)->client, before->client);

    // Writers of different fields never lose each other's change.
    std::thread a([&] {
        for (int i = 0; i < 2000; ++i) mihomo::update_secret(*state, std::to_string(i));
    });
    std::thread b([&] {
        for (int i = 0; i < 2000; ++i)
            mihomo::update_external_port(*state, static_cast<std::uint16_t>(i));
    });
    a.join();
    b.join();
    auto last = mihomo::load_settings(*state);
    EXPECT_EQ(last->secret, "1999");
    EXPECT_EQ(last->external_port, 1999);
}

TEST(ControllerState, ClientNeedsASocketPathOnlyForTheLocalSocket) {
    auto r = mihomo::build_http_client(Protocol::LocalSocket, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Missing socket_path parameter");
    EXPECT_TRUE(mihomo::build_http_client(Protocol::Http, std::nullopt));

    auto s = settings(Protocol::Http);
    auto state = mihomo::create_state(s, {});
    ASSERT_TRUE(mihomo::update_socket_path(*state, "/tmp/other.sock"));
    EXPECT_EQ(mihomo::load_settings(*state)->socket_path, "/tmp/other.sock");
    EXPECT_EQ(mihomo::load_settings(*state)->client->protocol(), Protocol::Http);

    ControllerSettings no_path;
    no_path.socket_path.reset();
    EXPECT_FALSE(mihomo::setup(no_path, {}));
}

TEST(StreamUrl, FormsByTransport) {
    mihomo::QueryPairs level = {{"level", "info"}};
    auto pipe = settings(Protocol::LocalSocket);
    pipe.secret = "hidden";
    EXPECT_EQ(*mihomo::build_ws_url(pipe, "/traffic", nullptr), "ws://localhost/traffic");
    EXPECT_EQ(*mihomo::build_ws_url(pipe, "//traffic", nullptr), "ws://localhost/traffic");
    EXPECT_EQ(*mihomo::build_ws_url(pipe, "/logs", &level), "ws://localhost/logs?level=info");

    auto tcp = settings(Protocol::Http);
    EXPECT_EQ(*mihomo::build_ws_url(tcp, "/traffic", nullptr),
              "ws://127.0.0.1:9090/traffic?token=");
    EXPECT_EQ(*mihomo::build_ws_url(tcp, "/logs", &level),
              "ws://127.0.0.1:9090/logs?token=&level=info");
    tcp.secret = "a b/\xC3\xA9Z9";
    tcp.external_port.reset();
    EXPECT_EQ(*mihomo::build_ws_url(tcp, "traffic", nullptr),
              "ws://127.0.0.1:9090/traffic?token=a%20b%2F%C3%A9Z9");
    tcp.external_port = 0;
    EXPECT_EQ(mihomo::build_ws_url(tcp, "/memory", nullptr)->substr(0, 20), "ws://127.0.0.1:0/mem");
    tcp.external_host.reset();
    EXPECT_EQ(mihomo::build_ws_url(tcp, "/traffic", nullptr).error().display(),
              "Missing external_host parameter");
}

TEST(StreamPayloads, JsonTextPassesThroughOtherTextIsQuoted) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"{\"up\":1}\n", "{\"up\":1}\n"}, {" [1,2] ", " [1,2] "},
        {"hello", "\"hello\""},           {"", "\"\""},
        {"{} {}", "\"{} {}\""},           {"say \"x\"\\", R"("say \"x\"\\")"},
    };
    for (auto& c : cases) EXPECT_EQ(mihomo::to_json_text(c.in), c.out) << c.in;
}

TEST(StreamPayloads, ConnectionCounts) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {R"({"connections":[1,{"a":[2,3]},"x"],"memory":1})", R"({"count":3})"},
        {R"({"connections":[]})", R"({"count":0})"},
        {R"({"memory":5})", R"({"count":0})"},
        {R"([[1,2]])", R"({"count":2})"},
        {R"([])", R"({"count":0})"},
        {R"([[1],[2]])", R"([[1],[2]])"},
        {R"({"connections":null})", R"({"connections":null})"},
        {R"({"connections":5})", R"({"connections":5})"},
        {R"({"connections":[],"connections":[1]})", R"({"connections":[],"connections":[1]})"},
        {"\"plain\"", "\"plain\""},
        {std::string("\xff\xfe"), std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(mihomo::count_connections(c.in), c.out) << c.in;
}

TEST(StreamPayloads, FrameOutcomes) {
    using K = mihomo::ReadResult::Kind;
    auto text = mihomo::frame_to_payload({K::Text, "word"});
    EXPECT_EQ(text.payload, "\"word\"");
    EXPECT_FALSE(text.closed);
    for (K k : {K::Binary, K::Ping, K::Pong}) {
        auto o = mihomo::frame_to_payload({k, "data"});
        EXPECT_FALSE(o.payload);
        EXPECT_FALSE(o.closed);
    }
    auto close = mihomo::frame_to_payload({K::Close, {}});
    EXPECT_FALSE(close.payload);
    EXPECT_TRUE(close.closed);
    auto err = mihomo::frame_to_payload({K::Error, "IO error: reset"});
    EXPECT_EQ(err.payload, "\"Websocket error: IO error: reset\"");
    EXPECT_TRUE(err.closed);
    // On the counted stream the error string goes out unchanged.
    EXPECT_EQ(mihomo::count_connections(*err.payload), *err.payload);
}

TEST(StreamCommands, LogLevelsAreTwoTextsEach) {
    using commands::LogLevel;
    for (auto [text, level] :
         std::vector<std::pair<std::string, LogLevel>>{{"DEBUG", LogLevel::Debug},
                                                       {"info", LogLevel::Info},
                                                       {"INFO", LogLevel::Info},
                                                       {"WARNING", LogLevel::Warning},
                                                       {"error", LogLevel::Error},
                                                       {"SILENT", LogLevel::Silent}}) {
        auto r = commands::parse_log_level(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, level);
    }
    EXPECT_EQ(commands::query_text(LogLevel::Warning), "warning");
    for (nlohmann::ordered_json bad :
         {nlohmann::ordered_json("Info"), nlohmann::ordered_json("warn"),
          nlohmann::ordered_json(""), nlohmann::ordered_json(1), nlohmann::ordered_json(nullptr)}) {
        EXPECT_FALSE(commands::parse_log_level(bad)) << bad.dump();
    }
    EXPECT_NE(commands::parse_log_level("Info").error().find(
                  "`DEBUG`, `INFO`, `WARNING`, `ERROR`, `SILENT`, `debug`, `info`, `warning`, "
                  "`error` or `silent`"),
              std::string::npos);
}

TEST(StreamTableAndCancels, CancelEndsTheWaitOnceAndReplacingDropsTheOld) {
    mihomo::StreamTable table;
    Uuid a = Uuid::new_v4();
    Uuid b = Uuid::new_v4();
    table.insert(a, std::make_shared<mihomo::WsConnection>());
    table.insert(b, std::make_shared<mihomo::WsConnection>());
    EXPECT_EQ(table.list_ids().size(), 2u);
    EXPECT_TRUE(table.remove(a));
    EXPECT_FALSE(table.remove(a));
    EXPECT_EQ(table.clear(), std::vector<Uuid>{b});
    EXPECT_TRUE(table.list_ids().empty());

    auto [s1, r1] = mihomo::make_cancel_signal();
    auto [s2, r2] = mihomo::make_cancel_signal();
    int woken = 0;
    r1.on_ready([&] { ++woken; });
    mihomo::register_cancel(table.identity(), a, std::move(s1));
    EXPECT_FALSE(r1.ready());
    // A second registration under the same key drops the first sender, which ends its wait.
    mihomo::register_cancel(table.identity(), a, std::move(s2));
    EXPECT_TRUE(r1.ready());
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(r2.ready());
    mihomo::cancel_reader(table.identity(), a);
    EXPECT_TRUE(r2.ready());
    mihomo::cancel_reader(table.identity(), a);  // nothing left: no effect
    EXPECT_EQ(mihomo::registered_cancels(), 0u);
}

}  // namespace
}  // namespace dravlin
