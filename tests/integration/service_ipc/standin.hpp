// Runs the stand-in service for one test: a private directory with the registry, the
// coordination directory, the service's socket, an app home with its owner token and an
// approved core; the places the package's operations are handed pointed there; the process
// stopped afterwards.
#pragma once

#include <future>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "service_ipc/places.hpp"
#include "service_ipc/records.hpp"
#include "service_ipc/scm.hpp"

namespace standin {

base::Runtime& runtime();

template <class T>
T block_on(boost::asio::awaitable<T> task) {
    std::promise<T> p;
    auto f = p.get_future();
    boost::asio::co_spawn(runtime().executor(), std::move(task), [&p](std::exception_ptr ep, T v) {
        if (ep)
            p.set_exception(ep);
        else
            p.set_value(std::move(v));
    });
    return f.get();
}

inline void block_on(boost::asio::awaitable<void> task) {
    std::promise<void> p;
    auto f = p.get_future();
    boost::asio::co_spawn(runtime().executor(), std::move(task), [&p](std::exception_ptr ep) {
        if (ep)
            p.set_exception(ep);
        else
            p.set_value();
    });
    f.get();
}

// Runs the task under a clock that stands still; `waited` tells whether it needed the clock
// to move (a retry pause or a time-out), which it is given only after 30 real seconds.
template <class T>
struct Unwaited {
    T value;
    bool waited = false;
};
template <class T>
Unwaited<T> without_waiting(boost::asio::awaitable<T> task) {
    base::ManualClock clock;
    base::ScopedTimeSource scoped(clock);
    std::promise<T> p;
    auto f = p.get_future();
    boost::asio::co_spawn(runtime().executor(), std::move(task), [&p](std::exception_ptr ep, T v) {
        if (ep)
            p.set_exception(ep);
        else
            p.set_value(std::move(v));
    });
    bool waited = false;
    while (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        waited = true;
        clock.advance(std::chrono::hours(1));
    }
    return {f.get(), waited};
}

// A private directory, and the places that point into it.
class Sandbox {
  public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& dir() const { return dir_; }
    std::string socket() const { return dir_ + "/svc.sock"; }
    std::string registry() const { return dir_ + "/registry.json"; }
    std::string coordination() const { return dir_ + "/coord"; }
    std::string cores() const { return dir_ + "/cores"; }
    std::string core_path() const { return cores() + "/pelmar-mihomo"; }
    std::string app_home() const { return dir_ + "/home"; }
    tarnwick_service_ipc::OwnerCredentials credentials() const;
    // The service's socket, the registry and the coordination directory of this sandbox;
    // the core checks see the processes below this test only.
    const tarnwick_service_ipc::Places& places() const { return places_; }

    // Starts a copy of the minimal core under a core's executable name; stopped with the
    // sandbox unless stopped before.
    pid_t start_core_copy(const std::string& name);
    void stop_process(pid_t pid);

  private:
    std::string dir_;
    std::string token_;
    std::vector<pid_t> children_;
    tarnwick_service_ipc::Places places_;
};

class Service {
  public:
    explicit Service(Sandbox& box, std::vector<std::string> extra_args = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    pid_t pid() const { return pid_; }
    // A test control of the stand-in (not part of the protocol).
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr);
    void behave(const std::string& route, nlohmann::json behaviour);
    nlohmann::json requests() { return control("GET", "/__standin/requests"); }
    nlohmann::json state() { return control("GET", "/__standin/state"); }
    void stop();       // SIGTERM: the service stops its core and marks itself stopped
    void kill_hard();  // SIGKILL: nothing is cleaned up by the service

  private:
    Sandbox& box_;
    pid_t pid_ = 0;
};

std::string binary_dir();

}  // namespace standin
