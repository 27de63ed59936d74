// The operating system's proxy setting of the current user, read and written where the
// desktop keeps it: GSettings (`org.gnome.system.proxy`, read by GNOME and every desktop and
// library that follows it) and, in a KDE Plasma session, `kioslaverc`. The calls of
// ProxySettings keep the names the rest of the system calls them by; they are synchronous
// and blocking.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "netveil/types.hpp"

namespace netveil::windows {

// One place the desktop keeps its proxy setting.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual std::string name() const = 0;
    virtual base::Result<Zuzudodu> get_system_proxy() = 0;
    virtual base::Result<Autoproxy> get_auto_proxy() = 0;
    // A fixed proxy for every protocol with the bypass list; `z.enable` is true here.
    virtual base::Status set_system_proxy(const Zuzudodu& z) = 0;
    // The PAC URL; host, port and bypass stay as they are.
    virtual base::Status set_auto_proxy(std::string_view url) = 0;
    // Direct access: only the mode changes.
    virtual base::Status reset_proxy() = 0;
    // False for the back end of a machine that keeps no proxy setting at all.
    virtual bool present() const { return true; }
};

// GSettings through GIO, or nothing when the schema is not installed or GIO would only keep
// the values in memory. With GSETTINGS_BACKEND=keyfile each call opens the key file anew, so
// a change made by another process is seen at once.
std::shared_ptr<Backend> gsettings_backend();
// `kioslaverc` in `config_dir`, saved atomically; with `notify_session`, a running session is
// told over the session bus to read it again.
std::shared_ptr<Backend> kde_backend(std::filesystem::path config_dir, bool notify_session);
// Writes go to each back end in order (a failure after the first makes a ProxyWrite error
// with the progress); reads come from the first.
std::shared_ptr<Backend> combined_backend(std::vector<std::shared_ptr<Backend>> backends);
// Where neither is present: reads and writes that would turn a proxy on fail with
// NotSupport; switching off succeeds, as nothing can be on.
std::shared_ptr<Backend> absent_backend();
// The desktop's own: kioslaverc (read first) and GSettings in a KDE Plasma session,
// GSettings elsewhere, the absent back end when there is neither.
std::shared_ptr<Backend> desktop_backend();

// Each call of ProxySettings is given up after its limit (kCallLimit unless another is
// given) when the store does not answer, and fails at once while such a call is still out, so
// no caller waits on a hung settings service. The limit counts in real time.
inline constexpr std::chrono::seconds kCallLimit{5};

// The desktop's proxy setting through one back end: the desktop's own (chosen at the first
// call) unless one is given.
class ProxySettings {
  public:
    ProxySettings() = default;
    explicit ProxySettings(std::shared_ptr<Backend> backend,
                           std::chrono::nanoseconds limit = kCallLimit);
    ProxySettings(const ProxySettings&) = delete;
    ProxySettings& operator=(const ProxySettings&) = delete;

    // A test's own store and limit in place of those it was built with (nullptr goes back to
    // the desktop's own).
    void set_backend(std::shared_ptr<Backend> backend);
    void set_call_limit(std::chrono::nanoseconds limit);
    std::shared_ptr<Backend> backend();
    std::chrono::nanoseconds call_limit() const;

    base::Result<Zuzudodu> get_system_proxy();
    base::Result<Autoproxy> get_auto_proxy();
    // With `z.enable` false this does exactly what reset_proxy does.
    base::Status set_system_proxy(const Zuzudodu& z);
    base::Status set_auto_proxy(std::string_view url);
    base::Status reset_proxy();

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<Backend> backend_;
    std::chrono::nanoseconds limit_{kCallLimit};
};

}  // namespace netveil::windows
