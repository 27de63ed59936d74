// What the stand-in core's parts share: its state, the configuration it runs, its replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "proxies.hpp"
#include "rules.hpp"

namespace standin {

using json = nlohmann::ordered_json;

// A reply: a scripted one or one the routes make.
struct Script {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;
    bool hang = false;
    bool drop = false;
};

// An open stream, as the control routes reach it.
struct Session : std::enable_shared_from_this<Session> {
    virtual ~Session() = default;
    virtual void cut() = 0;
    virtual void close_frame() = 0;
    virtual bool open() const = 0;
};

struct State {
    std::optional<std::string> secret;
    std::map<std::pair<std::string, std::string>, Script> scripts;
    json requests = json::array();
    json closes = json::array();
    std::list<std::weak_ptr<Session>> sessions;
    long opened = 0;
    json launch = json::object();
    bool core_mode = false;   // started on a configuration, as the manager starts a core
    std::string home;         // -d, against which the configuration's relative paths resolve
    std::string config_path;  // the file the core started with (home/config.yaml by default)
    std::string loaded_path;
    std::map<std::string, std::string> loaded;  // the loaded file's top-level keys
    json config = json::object();               // the loaded configuration
    boost::asio::io_context* io = nullptr;
    std::optional<boost::asio::ip::tcp::acceptor>* mixed = nullptr;
    int mixed_port = 0;                  // the bound one; 0 when it is off
    std::optional<CoreProxies> proxies;  // from the loaded configuration
    // GET /proxies and GET /providers/proxies as last written; dropped when `proxies` changes.
    std::optional<std::string> proxies_text;
    std::optional<std::string> providers_text;
    CoreRules rules;  // from the loaded configuration
    // The tracked connections as last set, each one's rates, and when they were set.
    json connections = json::array();
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> rates;
    std::chrono::steady_clock::time_point connections_since = std::chrono::steady_clock::now();
    std::uint64_t closed_upload = 0;
    std::uint64_t closed_download = 0;
    json patched = json::object();  // the general settings PATCH /configs changed
    bool tun_refused = false;       // TUN was asked for and not made (x-standin-tun: refuse)
    // Test controls of what a core release offers.
    bool traffic_totals = false;
    bool dns_flush = false;
    // The period of /traffic and /memory (and /connections without an interval), in ms.
    int tick_ms = 1000;
    std::string version = "v1.19.12";
};

extern State g;

// One log line as the core writes it (logrus text form), on standard output; the open /logs
// streams at or below its level get it too.
void log_line(const std::string& level, const std::string& message);
void publish_log(const std::string& level, const std::string& message);

// Go's encoding of a reply: sorted keys for maps (`sorted`), `<>&` escaped, a newline.
std::string go_json(const json& value, bool sorted);
Script json_reply_of(unsigned status, const json& body, bool sorted);
Script error_reply(unsigned status, const std::string& message);

std::map<std::string, std::string> top_level_keys(const std::string& text);
bool bind_mixed(int port, int relay);
int relay_port(std::map<std::string, std::string>& keys);
void proxies_changed();
// Makes TUN as the loaded file and PATCH /configs ask for it, or logs why it could not.
void remake_tun();
// Takes the configuration as the one the core runs (proxies, rules, general settings).
bool load_proxies(const json& config, const std::string& home);
json connections_snapshot();
void close_connections(const std::string& id);
std::string percent_decoded(std::string_view text);
std::optional<std::string> query_value(const std::string& query, std::string_view key);

// The REST routes of the controller, as the core's router answers them.
Script route(const std::string& method, const std::string& path, const std::string& query,
             const std::string& body);

}  // namespace standin
