// Starts the stand-in core on a private Unix socket and a free loopback port, talks to its
// control routes, and stops it (and removes its socket) when the object goes away.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace tw_test {

class StandinCore {
  public:
    struct Options {
        bool unix_socket = true;
        bool tcp = true;
        std::optional<std::string> secret;
    };

    explicit StandinCore(Options options);
    StandinCore() : StandinCore(Options{}) {}
    ~StandinCore();
    StandinCore(const StandinCore&) = delete;
    StandinCore& operator=(const StandinCore&) = delete;

    const std::string& socket_path() const { return socket_path_; }
    unsigned short tcp_port() const { return tcp_port_; }

    // One control request; gives the reply body as JSON.
    nlohmann::ordered_json control(const std::string& method, const std::string& target,
                                   const nlohmann::ordered_json& body = nullptr);
    void script(const nlohmann::ordered_json& s) { control("POST", "/__script", s); }
    void stream(const nlohmann::ordered_json& s) { control("POST", "/__stream", s); }
    nlohmann::ordered_json requests() { return control("GET", "/__requests"); }
    nlohmann::ordered_json streams() { return control("GET", "/__streams"); }
    void reset() { control("POST", "/__reset"); }

    // The built stand-in executable.
    static std::string binary_path();

  private:
    pid_t pid_ = -1;
    std::string dir_;
    std::string socket_path_;
    unsigned short tcp_port_ = 0;
};

// A run against a real core: TARNWICK_REAL_CORE names a mihomo executable that the tests which
// need a core start in place of the stand-in. Tests that use the stand-in's own controls
// (its "/__" routes, "x-standin-" keys) skip in such a run, with kNeedsStandin as the reason.
std::optional<std::string> real_core_path();
// The executable installed as the core: the real one when named, else the stand-in.
std::string core_executable();
inline constexpr const char* kNeedsStandin =
    "uses the stand-in core's controls, which a real core (TARNWICK_REAL_CORE) does not have";

}  // namespace tw_test
