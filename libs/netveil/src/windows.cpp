#include "netveil/windows.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "backends.hpp"

namespace netveil::windows {

namespace {

class Combined final : public Backend {
  public:
    explicit Combined(std::vector<std::shared_ptr<Backend>> b) : backends_(std::move(b)) {}
    std::string name() const override {
        std::string out;
        for (const auto& b : backends_) out += (out.empty() ? "" : " + ") + b->name();
        return out;
    }
    base::Result<Zuzudodu> get_system_proxy() override {
        return backends_.front()->get_system_proxy();
    }
    base::Result<Autoproxy> get_auto_proxy() override {
        return backends_.front()->get_auto_proxy();
    }
    base::Status set_system_proxy(const Zuzudodu& z) override {
        return each([&](Backend& b) { return b.set_system_proxy(z); });
    }
    base::Status set_auto_proxy(std::string_view url) override {
        return each([&](Backend& b) { return b.set_auto_proxy(url); });
    }
    base::Status reset_proxy() override {
        return each([](Backend& b) { return b.reset_proxy(); });
    }

  private:
    template <class F>
    base::Status each(F write) {
        const auto total = static_cast<std::uint8_t>(backends_.size());
        for (std::uint8_t i = 0; i < total; ++i) {
            auto st = write(*backends_[i]);
            if (st) continue;
            if (i == 0) return st;
            return base::fail(proxy_write_error({i, total}, std::move(st).error()));
        }
        return {};
    }

    std::vector<std::shared_ptr<Backend>> backends_;
};

class Absent final : public Backend {
  public:
    std::string name() const override { return "none"; }
    base::Result<Zuzudodu> get_system_proxy() override { return base::fail(missing()); }
    base::Result<Autoproxy> get_auto_proxy() override { return base::fail(missing()); }
    base::Status set_system_proxy(const Zuzudodu&) override { return base::fail(missing()); }
    base::Status set_auto_proxy(std::string_view) override { return base::fail(missing()); }
    base::Status reset_proxy() override { return {}; }
    bool present() const override { return false; }

  private:
    static base::Error missing() {
        return make_error(ErrorKind::NotSupport,
                          "this desktop keeps no proxy setting: the GSettings schema "
                          "org.gnome.system.proxy is not installed and this is no KDE Plasma "
                          "session");
    }
};

}  // namespace

bool is_kde_session() {
    if (const char* full = std::getenv("KDE_FULL_SESSION");
        full && std::string_view(full) == "true")
        return true;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop == nullptr) return false;
    std::string_view d(desktop);
    std::size_t start = 0;
    while (start <= d.size()) {
        auto end = d.find(':', start);
        if (end == std::string_view::npos) end = d.size();
        auto part = d.substr(start, end - start);
        if (part == "KDE" || part == "kde") return true;
        start = end + 1;
    }
    return false;
}

std::filesystem::path config_home() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".config";
}

std::shared_ptr<Backend> combined_backend(std::vector<std::shared_ptr<Backend>> backends) {
    if (backends.empty()) return absent_backend();
    if (backends.size() == 1) return std::move(backends.front());
    return std::make_shared<Combined>(std::move(backends));
}

std::shared_ptr<Backend> absent_backend() {
    return std::make_shared<Absent>();
}

std::shared_ptr<Backend> desktop_backend() {
    std::vector<std::shared_ptr<Backend>> found;
    if (is_kde_session()) found.push_back(kde_backend(config_home(), true));
    if (auto gs = gsettings_backend()) found.push_back(std::move(gs));
    return combined_backend(std::move(found));
}

namespace {

// Calls that were given up and have not come back yet. Process-wide: their threads outlive
// the caller and its settings object, and the store they wait on is the session's one.
std::atomic<int> g_unanswered{0};

base::Error unanswered(std::string_view what, std::string_view why) {
    return make_error(
        ErrorKind::SystemCall,
        fmt::format("the desktop's proxy settings did not answer ({}): {}", what, why));
}

// The store answers over the session bus (dconf) or from files; one that does not answer must
// not hold up its caller, a quit above all. Each call runs on a thread of its own and is given
// up after the limit; the thread ends when the store answers at last. While one is out, the
// next calls fail at once rather than pile up behind it.
template <class R, class F>
R answered(std::string_view what, std::chrono::nanoseconds limit, F call) {
    if (g_unanswered.load() > 0)
        return base::fail(unanswered(what, "an earlier call is still out"));
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(call));
    auto result = task->get_future();
    auto given_up = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread([task, given_up] {
            (*task)();
            // Whoever takes the mark back (this thread or a caller that found the answer
            // just after giving up) uncounts it, once.
            if (given_up->exchange(false)) g_unanswered.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        return base::fail(unanswered(what, e.what()));
    }
    if (result.wait_for(limit) == std::future_status::ready) return result.get();
    g_unanswered.fetch_add(1);
    given_up->store(true);
    if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        if (given_up->exchange(false)) g_unanswered.fetch_sub(1);
        return result.get();
    }
    return base::fail(unanswered(
        what, fmt::format("no answer within {} ms",
                          std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())));
}

}  // namespace

ProxySettings::ProxySettings(std::shared_ptr<Backend> backend, std::chrono::nanoseconds limit)
    : backend_(std::move(backend)), limit_(limit) {}

void ProxySettings::set_backend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(mutex_);
    backend_ = std::move(backend);
}

void ProxySettings::set_call_limit(std::chrono::nanoseconds limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
}

std::shared_ptr<Backend> ProxySettings::backend() {
    std::lock_guard lock(mutex_);
    if (!backend_) backend_ = desktop_backend();
    return backend_;
}

std::chrono::nanoseconds ProxySettings::call_limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

base::Result<Zuzudodu> ProxySettings::get_system_proxy() {
    return answered<base::Result<Zuzudodu>>("reading the proxy", call_limit(),
                                            [b = backend()] { return b->get_system_proxy(); });
}

base::Result<Autoproxy> ProxySettings::get_auto_proxy() {
    return answered<base::Result<Autoproxy>>("reading the PAC", call_limit(),
                                             [b = backend()] { return b->get_auto_proxy(); });
}

base::Status ProxySettings::set_system_proxy(const Zuzudodu& z) {
    if (!z.enable) return reset_proxy();
    return answered<base::Status>("setting the proxy", call_limit(),
                                  [b = backend(), z] { return b->set_system_proxy(z); });
}

base::Status ProxySettings::set_auto_proxy(std::string_view url) {
    return answered<base::Status>(
        "setting the PAC", call_limit(),
        [b = backend(), u = std::string(url)] { return b->set_auto_proxy(u); });
}

base::Status ProxySettings::reset_proxy() {
    return answered<base::Status>("turning the proxy off", call_limit(),
                                  [b = backend()] { return b->reset_proxy(); });
}

}  // namespace netveil::windows
