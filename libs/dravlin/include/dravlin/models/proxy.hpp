// Proxies and proxy groups as the core describes them (GET /proxies, /group, and the
// proxies inside a provider).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/json_writer.hpp"
#include "dravlin/models/open_enum.hpp"
#include "dravlin/models/shape.hpp"

namespace dravlin::models {

struct ProxyTypeTraits {
    enum class Kind {
        Direct,
        Reject,
        RejectDrop,
        Compatible,
        Pass,
        PassRule,
        Dns,
        Shadowsocks,
        ShadowsocksR,
        Snell,
        Socks5,
        Http,
        Vmess,
        Vless,
        Trojan,
        Hysteria,
        Hysteria2,
        WireGuard,
        Tuic,
        Ssh,
        Mieru,
        Masque,
        AnyTLS,
        Relay,
        Sudoku,
        TrustTunnel,
        OpenVPN,
        Tailscale,
        GostRelay,
        Selector,
        Fallback,
        URLTest,
        LoadBalance,
        Other
    };
    static constexpr auto names = std::to_array<std::string_view>(
        {"Direct",   "Reject",      "RejectDrop",   "Compatible", "Pass",      "PassRule",
         "Dns",      "Shadowsocks", "ShadowsocksR", "Snell",      "Socks5",    "Http",
         "Vmess",    "Vless",       "Trojan",       "Hysteria",   "Hysteria2", "WireGuard",
         "Tuic",     "Ssh",         "Mieru",        "Masque",     "AnyTLS",    "Relay",
         "Sudoku",   "TrustTunnel", "OpenVPN",      "Tailscale",  "GostRelay", "Selector",
         "Fallback", "URLTest",     "LoadBalance"});
};
using ProxyType = OpenEnum<ProxyTypeTraits>;

struct DelayHistory {
    std::string time;  // as the core sent it; never parsed
    std::uint16_t delay = 0;

    friend bool operator==(const DelayHistory&, const DelayHistory&) = default;
};

// A delay history as a list of proxies shows it: the samples packed into one block, held
// in the value itself while they are few and short (a sample or two with a core's time),
// so ten thousand proxies read at once need no allocation per proxy or per sample.
class DelaySamples {
  public:
    struct Sample {
        std::string_view time;
        std::uint16_t delay = 0;
        friend bool operator==(const Sample&, const Sample&) = default;
    };
    // Each sample is its delay, its time's length and its time's bytes, in that order.
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Sample;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Sample;
        const_iterator() = default;
        explicit const_iterator(const char* at) : at_(at) {}
        Sample operator*() const {
            Sample s;
            std::uint32_t n = 0;
            std::memcpy(&s.delay, at_, sizeof s.delay);
            std::memcpy(&n, at_ + sizeof s.delay, sizeof n);
            s.time = std::string_view(at_ + kHeader, n);
            return s;
        }
        const_iterator& operator++() {
            std::uint32_t n = 0;
            std::memcpy(&n, at_ + sizeof(std::uint16_t), sizeof n);
            at_ += kHeader + n;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

      private:
        const char* at_ = nullptr;
    };
    using iterator = const_iterator;
    using value_type = Sample;

    DelaySamples() = default;
    explicit DelaySamples(const std::vector<DelayHistory>& history);
    DelaySamples(const DelaySamples& other);
    DelaySamples(DelaySamples&& other) noexcept;
    DelaySamples& operator=(const DelaySamples& other);
    DelaySamples& operator=(DelaySamples&& other) noexcept;
    ~DelaySamples() {
        if (on_heap()) delete[] heap_;
    }

    void push_back(std::string_view time, std::uint16_t delay) {
        const std::size_t need = kHeader + time.size();
        if (capacity_ - bytes_ < need) grow(need);
        char* at = data() + bytes_;
        const auto n = static_cast<std::uint32_t>(time.size());
        std::memcpy(at, &delay, sizeof delay);
        std::memcpy(at + sizeof delay, &n, sizeof n);
        if (n) std::memcpy(at + kHeader, time.data(), n);
        bytes_ += static_cast<std::uint32_t>(need);
        ++count_;
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const_iterator begin() const { return const_iterator(data()); }
    const_iterator end() const { return const_iterator(data() + bytes_); }

    friend bool operator==(const DelaySamples& a, const DelaySamples& b) {
        return a.count_ == b.count_ && a.bytes_ == b.bytes_ &&
               std::memcmp(a.data(), b.data(), a.bytes_) == 0;
    }
    friend bool operator==(const DelaySamples& a, const std::vector<DelayHistory>& b);

  private:
    static constexpr std::size_t kHeader = sizeof(std::uint16_t) + sizeof(std::uint32_t);
    // One sample with a time as a core writes it, nanoseconds and offset included.
    static constexpr std::uint32_t kInline = 44;

    bool on_heap() const { return capacity_ > kInline; }
    char* data() { return on_heap() ? heap_ : inline_; }
    const char* data() const { return on_heap() ? heap_ : inline_; }
    void grow(std::size_t need);
    void take(DelaySamples& other) noexcept;

    std::uint32_t bytes_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = kInline;
    union {
        char inline_[kInline];
        char* heap_;
    };
};

// A proxy's state for one test URL.
struct Extra {
    bool alive = false;
    std::vector<DelayHistory> history;

    friend bool operator==(const Extra&, const Extra&) = default;
};

struct Proxy {
    std::optional<std::vector<std::string>> all;
    std::optional<std::string> expected_status;
    std::optional<std::string> fixed;
    std::optional<bool> hidden;
    std::optional<std::string> icon;
    std::optional<std::string> now;
    std::optional<std::string> test_url;
    std::optional<std::string> id;
    bool alive = false;
    std::vector<DelayHistory> history;
    json::KeyedMap<Extra> extra;  // test URL -> state
    std::string name;
    bool udp = false;
    bool uot = false;
    ProxyType type;
    bool xudp = false;
    bool tfo = false;
    bool mptcp = false;
    bool smux = false;
    std::string interface;
    std::string dialer_proxy;
    std::int32_t routing_mark = 0;
    std::string provider_name;
    json::ExtraFields extra_fields;

    friend bool operator==(const Proxy&, const Proxy&) = default;
};

// GET /proxies: proxy name -> proxy.
struct Proxies {
    json::KeyedMap<Proxy> proxies;
    friend bool operator==(const Proxies&, const Proxies&) = default;
};

// What a list of proxies shows of one proxy. It is read from the same replies with the
// same checks as `Proxy`, so a member of the wrong type fails with the same text, but the
// members left out here are only checked, never kept.
struct ShownProxy {
    std::optional<std::vector<std::string>> all;
    std::optional<std::string> fixed;
    std::optional<bool> hidden;
    std::optional<std::string> icon;
    std::optional<std::string> now;
    std::optional<std::string> test_url;
    std::optional<std::string> id;
    DelaySamples history;
    ProxyType type;
    bool udp = false;
    bool xudp = false;
    bool tfo = false;
    bool mptcp = false;
    bool smux = false;

    friend bool operator==(const ShownProxy&, const ShownProxy&) = default;
};

// One of a provider's proxies as a list shows it: a provider lists its proxies without
// keys, so the name is kept beside the rest.
struct ShownNamedProxy : ShownProxy {
    std::string name;
    friend bool operator==(const ShownNamedProxy&, const ShownNamedProxy&) = default;
};

// GET /proxies as a list shows it: the names and proxies in the reply's order, those of
// `proxies` and then those of each of `rest` (a large reply is read in runs side by side).
// A name the core repeats stays at each place; the last one counts.
struct ShownProxies {
    using Entry = std::pair<std::string, ShownProxy>;
    std::vector<Entry> proxies;
    std::vector<std::vector<Entry>> rest;
    std::size_t size() const {
        std::size_t n = proxies.size();
        for (const auto& run : rest) n += run.size();
        return n;
    }
    // Each entry in the reply's order.
    template <class F>
    void for_each(F&& f) const {
        each(*this, f);
    }
    template <class F>
    void for_each(F&& f) {
        each(*this, f);
    }
    // However the entries lie among the runs.
    friend bool operator==(const ShownProxies& a, const ShownProxies& b) {
        if (a.size() != b.size()) return false;
        std::vector<const Entry*> left;
        a.for_each([&left](const Entry& e) { left.push_back(&e); });
        std::size_t i = 0;
        bool same = true;
        b.for_each([&](const Entry& e) { same = same && *left[i++] == e; });
        return same;
    }

  private:
    template <class Self, class F>
    static void each(Self& self, F& f) {
        for (auto& e : self.proxies) f(e);
        for (auto& run : self.rest)
            for (auto& e : run) f(e);
    }
};

// GET /group: the groups in the core's order.
struct Groups {
    std::vector<Proxy> proxies;
    friend bool operator==(const Groups&, const Groups&) = default;
};

// Inside a proxy object's "{": its members, up to (not including) the "}".
base::Result<Proxy> read_proxy(base::json::Reader& r);
// One proxy value: must be an object.
base::Result<Proxy> read_proxy_object(base::json::Reader& r);
inline base::Result<Proxy> read_proxy_map(base::json::Reader& r) {
    return read_proxy_object(r);
}
// A JSON array of proxy objects.
base::Result<std::vector<Proxy>> read_proxy_list(base::json::Reader& r);
// A JSON object of proxy name -> proxy object.
base::Result<json::KeyedMap<Proxy>> read_proxies(base::json::Reader& r);
// A JSON array of proxy objects, refused exactly where `read_proxy_list` refuses it.
base::Status read_shown_proxy_list(base::json::Reader& r, std::vector<ShownNamedProxy>& v);
// A JSON array of delay samples.
base::Result<std::vector<DelayHistory>> read_delay_history(base::json::Reader& r);

// Whole reply bodies.
base::Result<Proxies> read_proxies_body(std::string_view body);
base::Result<Groups> read_groups_body(std::string_view body);
base::Result<Proxy> read_proxy_body(std::string_view body);
// The reply of GET /proxies, refused exactly where `read_proxies_body` refuses it.
base::Result<ShownProxies> read_shown_proxies_body(std::string_view body);
// Runs a job on another thread soon, or drops it.
using Beside = std::function<void(std::move_only_function<void()>)>;
// The same, with a large reply's proxies read in up to `runs` runs side by side, all but the
// first by jobs given to `beside`; it returns once each job has finished or will no longer
// read.
base::Result<ShownProxies> read_shown_proxies_body(std::string_view body, const Beside& beside,
                                                   std::size_t runs);

// Interface forms.
void serialize_proxy(json::Writer& w, const Proxy& proxy);
// Members of the object being written: "history", "proxies" and "type".
void serialize_delay_history(json::Writer& w, const std::vector<DelayHistory>& history);
void serialize_proxy_list(json::Writer& w, const std::vector<Proxy>& proxies);
void serialize_proxy_type(json::Writer& w, const ProxyType& type);

std::string write_proxy(const Proxy& proxy);
std::string write_proxies(const Proxies& proxies);
std::string write_groups(const Groups& groups);

// The interface forms' shapes, from the tables that write them.
template <>
Shape shape_of<Proxy>();
template <>
Shape shape_of<Proxies>();
template <>
Shape shape_of<Groups>();

}  // namespace dravlin::models
