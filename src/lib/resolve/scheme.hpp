// Deep links of the schemes "ruruv" and "tarnwick": the subscription address (and an
// optional profile name) in the link's query becomes a new remote profile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/announce.hpp"

namespace config::config {
class Config;
}
#include "core/notify/handle.hpp"
#include "core/validate.hpp"
#include "utils/url.hpp"

namespace feat::profile {
class CoreApply;
}
namespace core::timer {
class Refresher;
}

namespace app_lib::resolve::scheme {

struct ImportRequest {
    std::string url;
    std::optional<std::string> name;
    bool operator==(const ImportRequest&) const = default;
};

// The address after the first "url=" of the raw query (to its end), decoded at most twice
// until it reads as an absolute URL, and the form-decoded "name"; nothing for another
// scheme or without "url=". `raw_query` is the link's query as written.
std::optional<ImportRequest> parse_url_param(const utils::url::Url& link,
                                             std::string_view raw_query);

// The query of a link as written: after the first "?", up to a "#".
std::string raw_query_of(std::string_view link);

// A host name or address that reaches this machine or its link: localhost and
// *.localhost, 127.0.0.0/8, 0.0.0.0, 169.254.0.0/16, ::1, ::, fe80::/10 (IPv4 also in
// its numeric and IPv4-mapped forms). A link from a web page must not make the
// application fetch from services that only trust local callers.
bool is_local_host(std::string_view host);

// Where the handling reports to and what applies the configuration: the application's
// own (notices, refresh announcements, frontend events, the core manager's update), or a
// test's.
class Mediator {
  public:
    virtual ~Mediator() = default;
    virtual void notice(std::string_view status, std::string message) = 0;
    virtual void refresh(config::announce::RefreshKind kind) = 0;
    virtual void send_event(std::string event, std::string payload) = 0;
    // Re-plans the subscription timer after the profile list gained an item.
    virtual boost::asio::awaitable<void> refresh_timer() = 0;
    virtual boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> update_config(
        bool force) = 0;
    // Tests whose subscription server is on loopback allow local hosts; the application never.
    virtual bool local_hosts_allowed() const { return false; }
    // The object whose profile list an import joins.
    virtual config::config::Config& configuration() = 0;
};

// The application's own.
class ApplicationScheme final : public Mediator {
  public:
    // An imported profile reaches the core through `core`.
    ApplicationScheme(core::timer::Refresher& timer, core::notify::handle::Handle& notices,
                      feat::profile::CoreApply& core, config::config::Config& config) noexcept
        : timer_(timer), notices_(notices), core_(core), config_(config) {}
    void notice(std::string_view status, std::string message) override;
    void refresh(config::announce::RefreshKind kind) override;
    void send_event(std::string event, std::string payload) override;
    boost::asio::awaitable<void> refresh_timer() override;
    boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> update_config(
        bool force) override;
    config::config::Config& configuration() override { return config_; }

  private:
    core::timer::Refresher& timer_;
    core::notify::handle::Handle& notices_;
    feat::profile::CoreApply& core_;
    config::config::Config& config_;
};

// Handles one link (or a JSON array holding one); every failure ends in the log or a notice.
boost::asio::awaitable<void> resolve_scheme(std::string param, Mediator& mediator);

}  // namespace app_lib::resolve::scheme
