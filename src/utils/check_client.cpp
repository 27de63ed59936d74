#include "utils/check_client.hpp"

#include <array>
#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "utils/network_detail.hpp"
#include "utils/url.hpp"

namespace utils::network {

namespace {

namespace mu = tarnwick_media_unlock;

// One cookie jar for every request of the client, guarded per kind of shared data.
class CookieShare {
  public:
    CookieShare() : share_(curl_share_init()) {
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CookieShare::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CookieShare::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~CookieShare() {
        if (share_) curl_share_cleanup(share_);
    }
    CookieShare(const CookieShare&) = delete;
    CookieShare& operator=(const CookieShare&) = delete;
    CURLSH* get() const { return share_; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CookieShare*>(user)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CookieShare*>(user)->mutexes_[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        auto i = static_cast<std::size_t>(data);
        return i < kKinds ? i : 0;
    }
    static constexpr std::size_t kKinds = CURL_LOCK_DATA_LAST;
    CURLSH* share_;
    std::array<std::mutex, kKinds> mutexes_;
};

struct CheckTransfer : utils::network::ResponseHead {
    bool final_headers = false;
    std::string body;
    bool over_cap = false;
    const std::atomic<bool>* abort = nullptr;
};

std::size_t on_check_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<CheckTransfer*>(user);
    if (t->read_line(std::string_view(data, size * n))) t->final_headers = true;
    return size * n;
}

std::size_t on_check_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<CheckTransfer*>(user);
    const std::size_t len = size * n;
    t->final_headers = true;
    if (t->body.size() + len > kResponseBodyCap) {
        t->over_cap = true;
        return 0;
    }
    t->body.append(data, len);
    return len;
}

int on_check_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CheckTransfer*>(user)->abort->load() ? 1 : 0;
}

struct CheckOutcome {
    CURLcode code = CURLE_OK;
    std::string detail;
    std::string final_url;
    CheckTransfer transfer;
};

class CurlCheckClient final : public mu::CheckClient {
  public:
    CurlCheckClient(std::string proxy_url, std::string user_agent)
        : proxy_url_(std::move(proxy_url)), user_agent_(std::move(user_agent)) {}

    bool ready() const { return cookies_.get() != nullptr; }

    boost::asio::awaitable<base::Result<mu::Response>> send(const mu::Request& request) override {
        const bool own_agent = std::any_of(
            request.headers.begin(), request.headers.end(),
            [](const auto& h) { return base::text::iequals_ascii(h.first, "User-Agent"); });
        HeaderList defaults;
        if (!own_agent) defaults.emplace_back("User-Agent", user_agent_);
        std::optional<std::uint64_t> limit;
        if (request.timeout) limit = static_cast<std::uint64_t>(request.timeout->count());
        auto built = configure_client_tls(proxy_url_, std::move(defaults), false, limit, false);
        if (!built) co_return base::fail(std::move(built.error()));

        // Cancelling the awaiting operation stops the transfer at its next progress call.
        auto abort = std::make_shared<std::atomic<bool>>(false);
        auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.slot().is_connected())
            state.slot().assign([abort](boost::asio::cancellation_type) { abort->store(true); });

        auto job = [client = std::move(*built), request, abort, share = cookies_.get()]() mutable {
            return perform(*client, request, share, abort.get());
        };
        CheckOutcome o = co_await base::spawn_blocking(std::move(job));
        if (state.slot().is_connected()) state.slot().clear();

        if (o.code != CURLE_OK && !o.transfer.final_headers) {
            std::string msg = curl_easy_strerror(o.code);
            if (!o.detail.empty()) msg += fmt::format(" ({})", o.detail);
            co_return base::fail(base::Error(std::move(msg)).context("error sending request"));
        }
        mu::Response r;
        r.status = static_cast<std::uint16_t>(o.transfer.status);
        r.final_url = std::move(o.final_url);
        r.headers = std::move(o.transfer.headers);
        if (o.code != CURLE_OK) {
            r.body_error =
                o.transfer.over_cap
                    ? fmt::format("response body is larger than {} bytes", kResponseBodyCap)
                    : fmt::format("error decoding response body: {}", curl_easy_strerror(o.code));
        } else {
            r.body = decode_body(o.transfer.body, r.header("content-type"));
        }
        co_return r;
    }

  private:
    static CheckOutcome perform(HttpClient& client, const mu::Request& request, CURLSH* share,
                                const std::atomic<bool>* abort) {
        CheckOutcome out;
        out.transfer.abort = abort;
        CURL* e = client.easy;
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_slist* list = nullptr;
        for (const auto& [k, v] : client.default_headers)
            list = curl_slist_append(list, fmt::format("{}: {}", k, v).c_str());
        for (const auto& [k, v] : request.headers)
            list = curl_slist_append(
                list, (v.empty() ? fmt::format("{};", k) : fmt::format("{}: {}", k, v)).c_str());
        // A body goes out at once, without an "Expect: 100-continue" round trip.
        if (request.body) list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(e, CURLOPT_SHARE, share);
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_check_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &out.transfer);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_check_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &out.transfer);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_check_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &out.transfer);
        if (request.body) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body->data());
        }
        if (request.method != "GET" && request.method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        out.code = curl_easy_perform(e);
        char* where = nullptr;
        if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &where) == CURLE_OK && where)
            out.final_url = where;
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(e, CURLOPT_SHARE, nullptr);
        curl_slist_free_all(list);
        out.detail = errbuf;
        return out;
    }

    std::string proxy_url_;
    std::string user_agent_;
    CookieShare cookies_;
};

}  // namespace

std::expected<std::shared_ptr<tarnwick_media_unlock::CheckClient>, CheckClientFailure>
build_check_client(std::string proxy_url, std::string user_agent) {
    if (auto parsed = url::parse(proxy_url); !parsed)
        return std::unexpected(CheckClientFailure{true, std::move(parsed.error())});
    // One trial build: what cannot be built here cannot be built for a request either.
    auto trial =
        configure_client_tls(proxy_url, {{"User-Agent", user_agent}}, false, std::nullopt, false);
    if (!trial) return std::unexpected(CheckClientFailure{false, std::move(trial.error())});
    auto client = std::make_shared<CurlCheckClient>(std::move(proxy_url), std::move(user_agent));
    if (!client->ready())
        return std::unexpected(
            CheckClientFailure{false, base::Error("failed to set up the cookie store")});
    return client;
}

}  // namespace utils::network
