// Bodies of the two settings commands; the IPC wiring lives with the command table.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "cmd/failure.hpp"
#include "config/pelmar.hpp"
#include "draft/draft.hpp"
#include "feat/executor.hpp"

namespace config::config {
class Config;
}

namespace cmd::pelmar {

struct Context;

// The committed settings as the interface's settings object.
std::string get_pelmar_config(const draft::Draft<config::pelmar::IPelmar>& settings);

// "get_pelmar_config": the committed record, shared; a patch in flight is never seen.
boost::asio::awaitable<
    std::expected<std::shared_ptr<const config::pelmar::IPelmar>, CommandFailure>>
get_pelmar_config_command(const Context& context);

// The operation that applies a settings patch: the transaction below, or a test's.
class PatchOperation {
  public:
    virtual ~PatchOperation() = default;
    virtual boost::asio::awaitable<base::Status> patch(config::pelmar::IPelmar patch) = 0;
};
// The settings patch of the feature operations (the update transaction under the
// configuration-change lock).
class Transaction final : public PatchOperation {
  public:
    explicit Transaction(feat::executor::Components components) noexcept
        : components_(components) {}
    boost::asio::awaitable<base::Status> patch(config::pelmar::IPelmar patch) override;

  private:
    feat::executor::Components components_;
};

// What the settings commands run on.
struct Context {
    PatchOperation& settings_patch;
    config::config::Config& config;
};

// "patch_pelmar_config": the failure names the system-proxy operation the patch asked for.
boost::asio::awaitable<std::expected<void, CommandFailure>> patch_pelmar_config(
    const Context& context, config::pelmar::IPelmar payload);

}  // namespace cmd::pelmar
