// A reply's body as the client reads it, in each framing a server may choose: a length, chunks
// (as a real core sends a large reply), or the end of the connection.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dravlin/client/reply_limit.hpp"
#include "fixture.hpp"

namespace dravlin::it {
namespace {

// A server on a local socket that takes one connection for each of `replies` in turn: it
// reads one request's head on it, writes that reply (which may stop anywhere), then closes it.
class OneReplyServer {
  public:
    explicit OneReplyServer(std::string reply) : OneReplyServer(std::vector{std::move(reply)}) {}
    explicit OneReplyServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
        char dir[] = "/tmp/twbody-XXXXXX";
        if (!::mkdtemp(dir)) return;
        dir_ = dir;
        path_ = dir_ + "/core.sock";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 1) != 0)
            return;
        thread_ = std::thread([this] {
            for (const auto& reply : replies_) serve(reply);
        });
    }
    ~OneReplyServer() {
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        if (!path_.empty()) ::unlink(path_.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    void serve(const std::string& reply) {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) return;
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const auto n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        for (std::size_t at = 0; at < reply.size();) {
            // A client that refused the reply has closed its end: no SIGPIPE for that.
            const auto n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(c);
    }

    std::vector<std::string> replies_;
    std::string dir_;
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
};

std::string body_of(std::size_t n) {
    std::string s;
    s.reserve(n);
    for (std::size_t i = 0; s.size() < n; ++i) s += fmt::format("{},", i * 7919 % 100003);
    s.resize(n);
    return s;
}

std::string chunked(const std::string& body, std::size_t piece) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        out += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
    }
    return out + "0\r\n\r\n";
}

// `calls` requests one after the other on one client, so a later one may take the kept-alive
// connection of the one before.
std::vector<std::expected<std::string, std::string>> read_replies(
    base::Runtime& rt, const std::string& path, int calls,
    std::uint64_t bound = mihomo::kMaxReplyBytes) {
    mihomo::ControllerSettings s;
    s.protocol = Protocol::LocalSocket;
    s.socket_path = path;
    s.client = *mihomo::build_http_client(s.protocol, s.socket_path, bound);
    auto read = [&s]() -> boost::asio::awaitable<std::expected<std::string, std::string>> {
        auto req = mihomo::send_request(s, "GET", "/proxies");
        if (!req) co_return std::unexpected(std::string("no request"));
        auto client = req->client;
        auto reply = co_await client->send(std::move(*req));
        if (!reply) co_return std::unexpected(reply.error().text);
        auto text = co_await reply->read_body();
        if (!text) co_return std::unexpected(text.error().text);
        co_return std::move(*text);
    };
    std::vector<std::expected<std::string, std::string>> out;
    for (int i = 0; i < calls; ++i) {
        auto task = read();
        out.push_back(
            boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get());
    }
    return out;
}

std::expected<std::string, std::string> read_reply(base::Runtime& rt, const std::string& path,
                                                   std::uint64_t bound = mihomo::kMaxReplyBytes) {
    return std::move(read_replies(rt, path, 1, bound).front());
}

TEST(ReplyBody, ReadWholeInEveryFraming) {
    base::Runtime rt(2);
    const std::string large = body_of(300 * 1024);
    const std::string small = R"({"proxies":{}})";
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    // A one-chunk body (as the core writes a large reply) is held in room of its own size,
    // taken once from the chunk's size instead of grown while its bytes come.
    struct Case {
        const char* name;
        std::string reply;
        std::string body;
        bool exact_room = false;
    } cases[] = {
        {"length", ok + fmt::format("Content-Length: {}\r\n\r\n", large.size()) + large, large},
        {"small length", ok + fmt::format("Content-Length: {}\r\n\r\n", small.size()) + small,
         small},
        {"empty", ok + "Content-Length: 0\r\n\r\n", ""},
        {"chunks", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(large, 1000), large},
        {"large chunks", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(large, 70000), large},
        {"one chunk", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(large, large.size()),
         large, true},
        {"until closed", ok + "Connection: close\r\n\r\n" + large, large},
    };
    for (const auto& c : cases) {
        OneReplyServer server(c.reply);
        ASSERT_FALSE(server.path().empty()) << c.name;
        auto body = read_reply(rt, server.path());
        ASSERT_TRUE(body) << c.name << ": " << body.error();
        EXPECT_EQ(body->size(), c.body.size()) << c.name;
        EXPECT_TRUE(*body == c.body) << c.name;
        if (c.exact_room) {
            EXPECT_EQ(body->capacity(), c.body.size()) << c.name;
        }
    }
}

// A body up to the bound is read whole in every framing; one byte more fails, told so, with
// the head when the length says it, as it arrives otherwise.
TEST(ReplyBody, ABodyPastTheBoundFailsClearlyInEveryFraming) {
    base::Runtime rt(2);
    constexpr std::size_t kBound = 64u << 10;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const auto framings = [&ok](const std::string& body) {
        return std::vector<std::pair<const char*, std::string>>{
            {"length", ok + fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body},
            {"chunks", ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 5000)},
            {"until closed", ok + "Connection: close\r\n\r\n" + body},
        };
    };
    for (const std::size_t size : {kBound, kBound + 1}) {
        const std::string body = body_of(size);
        for (const auto& [name, reply] : framings(body)) {
            SCOPED_TRACE(fmt::format("{} of {} bytes", name, size));
            OneReplyServer server(reply);
            ASSERT_FALSE(server.path().empty());
            auto read = read_reply(rt, server.path(), kBound);
            if (size == kBound) {
                ASSERT_TRUE(read) << read.error();
                EXPECT_TRUE(*read == body);
            } else {
                ASSERT_FALSE(read);
                EXPECT_EQ(read.error(),
                          "error decoding response body: response exceeded the 65536 byte limit");
            }
        }
    }
}

// A reply that ends before its framing says it is whole is an error, not a shorter body, and
// so is a connection closed before any reply; neither request is sent again.
TEST(ReplyBody, AReplyCutShortIsAnError) {
    base::Runtime rt(2);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const std::string large = body_of(300 * 1024);
    struct Case {
        const char* name;
        std::string reply;
        std::string error;
    } cases[] = {
        {"no reply", "", "error sending request for url (http://localhost/proxies): end of stream"},
        {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le",
         "error sending request for url (http://localhost/proxies): partial message"},
        {"length cut short",
         ok + fmt::format("Content-Length: {}\r\n\r\n", large.size()) + large.substr(0, 200000),
         "error decoding response body: partial message"},
        {"chunk cut short",
         ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(large, 70000).substr(0, 100000),
         "error decoding response body: partial message"},
        {"last chunk missing",
         ok + "Transfer-Encoding: chunked\r\n\r\n" +
             chunked(large, 70000).substr(0, chunked(large, 70000).size() - 5),
         "error decoding response body: partial message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneReplyServer server(c.reply);
        ASSERT_FALSE(server.path().empty());
        auto read = read_reply(rt, server.path());
        ASSERT_FALSE(read) << read->size();
        EXPECT_EQ(read.error(), c.error);
    }
}

// A kept-alive connection that the core closed after its reply is not the next request's
// failure: that request goes once on a fresh connection, and both replies are read whole.
TEST(ReplyBody, AKeptConnectionTheCoreClosedIsReplacedOnce) {
    base::Runtime rt(2);
    const std::string first = body_of(1000);
    const std::string second = body_of(300 * 1024);
    const auto reply = [](const std::string& body) {
        return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
    };
    OneReplyServer server(std::vector{reply(first), reply(second)});
    ASSERT_FALSE(server.path().empty());
    auto reads = read_replies(rt, server.path(), 2);
    ASSERT_TRUE(reads[0]) << reads[0].error();
    ASSERT_TRUE(reads[1]) << reads[1].error();
    EXPECT_TRUE(*reads[0] == first);
    EXPECT_TRUE(*reads[1] == second);
}

// A new socket path rebuilds the client; the bound it was built with stays.
TEST(ReplyBody, TheBoundOutlivesANewSocketPath) {
    base::Runtime rt(1);
    mihomo::ControllerSettings s;
    s.socket_path = "/nonexistent/a.sock";
    s.client = *mihomo::build_http_client(s.protocol, s.socket_path, 4096);
    auto state = mihomo::create_state(std::move(s), rt.executor());
    ASSERT_TRUE(mihomo::update_socket_path(*state, "/nonexistent/b.sock"));
    auto now = mihomo::load_settings(*state);
    EXPECT_EQ(now->client->socket_path(), "/nonexistent/b.sock");
    EXPECT_EQ(now->client->reply_bound(), 4096u);
}

}  // namespace
}  // namespace dravlin::it
