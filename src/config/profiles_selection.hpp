// Putting the current profile's remembered group selections back into the running core:
// the plan of what to select, the primitives that talk to the core, and the background
// restore runs that the core manager, the profile switch and the deletion start.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/prfitem.hpp"
#include "dravlin/models/proxy.hpp"

namespace config::config {
class Config;
}
namespace dravlin::mihomo {
class Mihomo;
}

namespace config::profiles {

using prfitem::PrfSelected;
using Proxies = dravlin::models::Proxies;
// (group, node)
using Activation = std::pair<std::string, std::string>;
// group -> node the core accepted during one run
using AppliedSelections = std::unordered_map<std::string, std::string>;

// ---- The plan ----

struct SelectedNodesPlan {
    std::vector<PrfSelected> selected;
    std::vector<Activation> activations;
    std::size_t repaired_count = 0;
    bool operator==(const SelectedNodesPlan&) const = default;
};
std::string debug_text(const SelectedNodesPlan& plan);

bool is_selectable_group(const dravlin::models::Proxy& proxy);

// `previous` is absent in a first pass and in watch attempts.
SelectedNodesPlan build_selected_nodes_plan(const std::vector<PrfSelected>& remembered,
                                            const Proxies* previous, const Proxies& current);
bool needs_confirmation_pass(const std::vector<PrfSelected>& remembered, const Proxies& current);
std::vector<Activation> pending_activations(const std::vector<Activation>& activations,
                                            const AppliedSelections& applied);
std::vector<std::string> unloaded_selection_groups(const std::vector<PrfSelected>& remembered,
                                                   const Proxies& current);

struct ApplyOutcome {
    bool superseded = false;
    std::size_t accepted = 0;
};
// Selects the pending pairs one by one; stops as soon as the run generation moves on.
boost::asio::awaitable<ApplyOutcome> apply_activations(dravlin::mihomo::Mihomo& client,
                                                       std::vector<Activation> activations,
                                                       AppliedSelections& applied,
                                                       std::uint64_t generation);

// ---- Talking to the core ----

boost::asio::awaitable<base::Result<Proxies>> fetch_core_proxies(dravlin::mihomo::Mihomo& client);
// Retries every 500 ms, at most 22 attempts, 10 seconds in all.
boost::asio::awaitable<base::Result<Proxies>> wait_for_core_proxies(
    dravlin::mihomo::Mihomo& client);
boost::asio::awaitable<base::Status> select_node_with_timeout(dravlin::mihomo::Mihomo& client,
                                                              std::string group, std::string node);
// The member to select in "GLOBAL" while it still points at DIRECT or REJECT.
std::optional<std::string> find_global_target(const Proxies& proxies);
boost::asio::awaitable<base::Status> restore_global_selection(config::Config& config,
                                                              dravlin::mihomo::Mihomo& client);

// ---- Restore runs ----

// Fires once; the one waiter returns when it fired (sent or dropped).
class CompletionSignal {
  public:
    CompletionSignal();
    ~CompletionSignal();
    void fire();
    bool fired() const;
    boost::asio::awaitable<void> wait();

  private:
    struct State;
    std::unique_ptr<State> state_;
};
using CompletionReceiver = std::shared_ptr<CompletionSignal>;

// Each run waits for the one before it to end, and the configuration object keeps the end of
// the latest one; the run goes on `executor`.
CompletionReceiver schedule_selection_restore(config::Config& config,
                                              std::shared_ptr<dravlin::mihomo::Mihomo> client,
                                              const boost::asio::any_io_executor& executor,
                                              bool watch);
// Starts a watching run and waits at most 3 seconds for its first phase.
boost::asio::awaitable<void> wait_for_selection_restore(
    config::Config& config, std::shared_ptr<dravlin::mihomo::Mihomo> client);
// Supersedes a running restore with one that restores once and repairs the list.
boost::asio::awaitable<void> cancel_selection_restore(
    config::Config& config, std::shared_ptr<dravlin::mihomo::Mihomo> client);
// Until the latest run scheduled so far has ended.
boost::asio::awaitable<void> wait_for_restore_runs(config::Config& config);
// At exit: supersedes a running restore without starting another and waits at most `limit`
// for it to stop at one of its own checks, not wherever the runtime's shutdown finds it; the
// wait runs on `executor`.
void end_selection_restores(config::Config& config, const boost::asio::any_io_executor& executor,
                            std::chrono::milliseconds limit);

}  // namespace config::profiles
