#include "config/profiles_selection.hpp"

#include <algorithm>
#include <future>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "base/clock.hpp"
#include "base/wait_queue.hpp"
#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "dravlin/client/operations.hpp"
#include "logging/log.hpp"

namespace config::profiles {

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using dravlin::models::Proxy;
using Kind = dravlin::models::ProxyType::Kind;

constexpr int kProxyAttempts = 22;
constexpr auto kProxyPause = 500ms;
constexpr auto kProxyLimit = 10s;
constexpr auto kSelectLimit = 10s;
constexpr auto kFirstPhaseLimit = 3s;
constexpr auto kWatchWindow = 30s;
constexpr int kWatchAttempts = 31;
constexpr std::string_view kGlobal = "GLOBAL";

bool has_member(const Proxy& p, std::string_view node) {
    return p.all && std::find(p.all->begin(), p.all->end(), node) != p.all->end();
}
bool has_members(const Proxy& p) {
    return p.all && !p.all->empty();
}
bool complete(const PrfSelected& s) {
    return s.name && s.now;
}
bool is_builtin(std::string_view name) {
    return name == "DIRECT" || name == "REJECT";
}

std::string render_selected(const PrfSelected& s) {
    auto opt = [](const std::optional<std::string>& v) {
        return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
    };
    return fmt::format("PrfSelected {{ name: {}, now: {} }}", opt(s.name), opt(s.now));
}

}  // namespace

// ---- The plan ----

std::string debug_text(const SelectedNodesPlan& plan) {
    std::string selected;
    for (const auto& s : plan.selected)
        selected += (selected.empty() ? "" : ", ") + render_selected(s);
    std::string activations;
    for (const auto& [g, n] : plan.activations)
        activations += fmt::format("{}(\"{}\", \"{}\")", activations.empty() ? "" : ", ", g, n);
    return fmt::format(
        "SelectedNodesPlan {{ selected: [{}], activations: [{}], repaired_count: {} }}", selected,
        activations, plan.repaired_count);
}

bool is_selectable_group(const Proxy& proxy) {
    switch (proxy.type.kind()) {
        case Kind::Selector:
        case Kind::Fallback:
        case Kind::URLTest:
        case Kind::LoadBalance:
            return true;
        default:
            return false;
    }
}

SelectedNodesPlan build_selected_nodes_plan(const std::vector<PrfSelected>& remembered,
                                            const Proxies* previous, const Proxies& current) {
    SelectedNodesPlan plan;
    // The last record of each group wins; the survivors keep their list order.
    std::vector<bool> keep(remembered.size(), false);
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = remembered.size(); i-- > 0;) {
        const auto& r = remembered[i];
        if (!r.name || !seen.insert(*r.name).second) {
            ++plan.repaired_count;
            continue;
        }
        keep[i] = true;
    }
    for (std::size_t i = 0; i < remembered.size(); ++i) {
        if (!keep[i]) continue;
        const auto& r = remembered[i];
        if (!r.now) {
            ++plan.repaired_count;
            continue;
        }
        const std::string& group = *r.name;
        const std::string& node = *r.now;
        const Proxy* g = current.proxies.find(group);
        if (g == nullptr) {
            if (previous == nullptr || previous->proxies.find(group) != nullptr)
                plan.selected.push_back(r);
            else
                ++plan.repaired_count;
            continue;
        }
        if (!has_members(*g)) {
            plan.selected.push_back(r);
            continue;
        }
        if (!is_selectable_group(*g)) {
            // Such a group follows the core: remember what it really uses.
            std::optional<std::string> effective;
            if (g->now && has_member(*g, *g->now))
                effective = g->now;
            else if (has_member(*g, node))
                effective = node;
            if (!effective) {
                ++plan.repaired_count;
                continue;
            }
            if (*effective != node) ++plan.repaired_count;
            plan.selected.push_back(PrfSelected{group, *effective});
            continue;
        }
        if (has_member(*g, node)) {
            plan.selected.push_back(r);
            if (!g->now || *g->now != node) plan.activations.emplace_back(group, node);
            continue;
        }
        if (previous == nullptr) {
            plan.selected.push_back(r);
            continue;
        }
        const Proxy* before = previous->proxies.find(group);
        if (before == nullptr || !has_members(*before) || has_member(*before, node)) {
            // The group may still be loading; keep the choice for a later pass.
            plan.selected.push_back(r);
            continue;
        }
        ++plan.repaired_count;
        if (g->now && has_member(*g, *g->now)) plan.selected.push_back(PrfSelected{group, *g->now});
    }
    return plan;
}

bool needs_confirmation_pass(const std::vector<PrfSelected>& remembered, const Proxies& current) {
    if (remembered.empty()) return false;
    for (const auto& r : remembered) {
        if (!complete(r)) continue;
        if (current.proxies.empty()) return true;
        const Proxy* g = current.proxies.find(*r.name);
        if (g == nullptr || !has_members(*g) || !has_member(*g, *r.now)) return true;
    }
    return false;
}

std::vector<Activation> pending_activations(const std::vector<Activation>& activations,
                                            const AppliedSelections& applied) {
    std::vector<Activation> out;
    for (const auto& a : activations) {
        auto it = applied.find(a.first);
        if (it != applied.end() && it->second == a.second) continue;
        out.push_back(a);
    }
    return out;
}

std::vector<std::string> unloaded_selection_groups(const std::vector<PrfSelected>& remembered,
                                                   const Proxies& current) {
    std::vector<std::string> out;
    for (const auto& r : remembered) {
        if (!complete(r)) continue;
        const Proxy* g = current.proxies.find(*r.name);
        if (g == nullptr || !g->now || *g->now != *r.now) out.push_back(*r.name);
    }
    return out;
}

awaitable<ApplyOutcome> apply_activations(dravlin::mihomo::Mihomo& client,
                                          std::vector<Activation> activations,
                                          AppliedSelections& applied, std::uint64_t generation) {
    auto current = [generation] { return selection_restore_generation().load() == generation; };
    ApplyOutcome out;
    for (auto& [group, node] : pending_activations(activations, applied)) {
        if (!current()) co_return ApplyOutcome{true, out.accepted};
        auto st = co_await select_node_with_timeout(client, group, node);
        if (!st) {
            TLOG_ERROR(Config, "{:#}", st.error());
        } else {
            if (!current()) co_return ApplyOutcome{true, out.accepted};
            TLOG_INFO(Config, "Selected node for proxy: {}, node: {}", group, node);
            applied[group] = node;
            ++out.accepted;
        }
        if (!current()) co_return ApplyOutcome{true, out.accepted};
    }
    co_return out;
}

// ---- Talking to the core ----

namespace {

// A run's wait stops between attempts once the run is superseded: a stopped core fails
// every attempt at once, and the end at exit should not wait out all of them.
awaitable<base::Result<Proxies>> attempt_loop(dravlin::mihomo::Mihomo& client,
                                              std::optional<std::uint64_t> generation) {
    base::Result<Proxies> last = base::fail("timed out while waiting for mihomo proxies");
    for (int i = 0; i < kProxyAttempts; ++i) {
        if (i > 0) co_await base::sleep_for(kProxyPause);
        if (generation && selection_restore_generation().load() != *generation) co_return last;
        last = co_await fetch_core_proxies(client);
        if (last) co_return last;
    }
    co_return last;
}

awaitable<base::Status> select_once(dravlin::mihomo::Mihomo& client, std::string group,
                                    std::string node) {
    auto r = co_await dravlin::mihomo::select_node_for_group(client, group, node);
    if (!r)
        co_return std::unexpected(r.error().to_base().context(
            fmt::format("failed to select node [{}] for group [{}]", node, group)));
    co_return base::Status{};
}

}  // namespace

awaitable<base::Result<Proxies>> fetch_core_proxies(dravlin::mihomo::Mihomo& client) {
    auto r = co_await dravlin::mihomo::get_proxies(client);
    if (r) co_return std::move(*r);
    base::Result<Proxies> out = std::unexpected(r.error().to_base());
    TLOG_DEBUG(Config, "mihomo proxies are not ready yet: {:#}", out.error());
    co_return out;
}

namespace {

awaitable<base::Result<Proxies>> bounded_proxies_wait(dravlin::mihomo::Mihomo& client,
                                                      std::optional<std::uint64_t> generation) {
    auto loop = attempt_loop(client, generation);
    auto r = co_await (std::move(loop) || base::sleep_for(kProxyLimit));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return base::fail("timed out while waiting for mihomo proxies");
}

}  // namespace

awaitable<base::Result<Proxies>> wait_for_core_proxies(dravlin::mihomo::Mihomo& client) {
    return bounded_proxies_wait(client, std::nullopt);
}

awaitable<base::Status> select_node_with_timeout(dravlin::mihomo::Mihomo& client, std::string group,
                                                 std::string node) {
    auto once = select_once(client, group, node);
    auto r = co_await (std::move(once) || base::sleep_for(kSelectLimit));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return base::failf("timed out while selecting node [{}] for group [{}]", node, group);
}

std::optional<std::string> find_global_target(const Proxies& proxies) {
    const Proxy* global = proxies.proxies.find(kGlobal);
    if (global == nullptr || !global->now || !is_builtin(*global->now) || !has_members(*global))
        return std::nullopt;
    for (const auto& member : *global->all) {
        const Proxy* p = proxies.proxies.find(member);
        if (p != nullptr && !p->hidden.value_or(false) && is_selectable_group(*p)) return member;
    }
    for (const auto& member : *global->all)
        if (!is_builtin(member)) return member;
    return std::nullopt;
}

awaitable<base::Status> restore_global_selection(config::Config& config,
                                                 dravlin::mihomo::Mihomo& client) {
    auto d = co_await config.profiles();
    auto list = d.committed();
    if (list->current) {
        if (auto item = get_item(*list, *list->current); item && (*item)->selected) {
            for (const auto& s : *(*item)->selected)
                if (s.name && *s.name == kGlobal) co_return base::Status{};
        }
    }
    auto proxies = co_await wait_for_core_proxies(client);
    if (!proxies) co_return std::unexpected(std::move(proxies.error()));
    auto target = find_global_target(*proxies);
    if (!target) co_return base::Status{};
    auto st = co_await select_node_with_timeout(client, std::string(kGlobal), *target);
    if (!st) co_return st;
    TLOG_INFO(Config, "moved GLOBAL off its built-in default to {}", *target);
    co_return base::Status{};
}

// ---- Restore runs ----

struct CompletionSignal::State {
    // Set under the queue's lock, so that no waiter queues after it fired.
    std::atomic<bool> fired{false};
    base::WaitQueue waiters;
};

CompletionSignal::CompletionSignal() : state_(std::make_unique<State>()) {}
CompletionSignal::~CompletionSignal() = default;

void CompletionSignal::fire() {
    const bool first = state_->waiters.under_lock([this] { return !state_->fired.exchange(true); });
    if (!first) return;
    // The next run and whoever waits for the runs to end may both wait on one end.
    for (bool empty = false; !empty;) state_->waiters.wake_one([&empty] { empty = true; });
}
bool CompletionSignal::fired() const {
    return state_->fired.load();
}

awaitable<void> CompletionSignal::wait() {
    auto ready = [this] { return state_->fired.load(); };
    (void)co_await state_->waiters.async_wait(ready,
                                              boost::asio::as_tuple(boost::asio::use_awaitable));
}

namespace {

// The sending end: firing it twice is harmless, and dropping it fires.
struct Sender {
    std::shared_ptr<CompletionSignal> signal;
    Sender(const Sender&) = delete;
    Sender(Sender&&) = default;
    explicit Sender(std::shared_ptr<CompletionSignal> s) : signal(std::move(s)) {}
    ~Sender() { send(); }
    void send() {
        if (auto s = std::move(signal)) s->fire();
    }
};

bool still(std::uint64_t generation) {
    return selection_restore_generation().load() == generation;
}

awaitable<void> queue_view_refresh(std::uint64_t generation) {
    if (still(generation)) announce::queue_refresh(announce::RefreshKind::RuruvConfig);
    co_return;
}

awaitable<base::Status> repair_selected(config::Config& config, std::string uid,
                                        std::vector<PrfSelected> remembered,
                                        std::vector<PrfSelected> repaired,
                                        std::uint64_t generation) {
    auto d = co_await config.profiles();
    using Out = std::pair<IProfiles, bool>;
    auto body = [&](IProfiles copy) -> awaitable<base::Result<Out>> {
        if (!still(generation) || copy.current != uid) co_return Out(std::move(copy), false);
        PrfItem* item = nullptr;
        if (copy.items)
            for (auto& it : *copy.items)
                if (it.uid && *it.uid == uid) {
                    item = &it;
                    break;
                }
        if (item == nullptr)
            co_return base::failf("failed to find the profile item \"uid:{}\"", uid);
        const std::vector<PrfSelected> stored = item->selected.value_or(std::vector<PrfSelected>{});
        // The user changed the list meanwhile: that choice wins.
        if (stored != remembered) co_return Out(std::move(copy), false);
        if (repaired.empty())
            item->selected.reset();
        else
            item->selected = repaired;
        auto st = co_await save_file(config, copy);
        if (!st) co_return std::unexpected(std::move(st.error()));
        co_return Out(std::move(copy), true);
    };
    auto replaced = co_await d.modify_optimistic<bool>(std::move(body));
    if (!replaced) co_return std::unexpected(std::move(replaced.error()));
    if (*replaced) announce::queue_refresh(announce::RefreshKind::Profiles);
    co_return base::Status{};
}

// One attempt of the watch phase; true when watching is over.
awaitable<bool> retry_unloaded_selections(dravlin::mihomo::Mihomo& client,
                                          const std::vector<PrfSelected>& remembered,
                                          AppliedSelections& applied, std::uint64_t generation,
                                          std::chrono::steady_clock::time_point deadline) {
    if (!still(generation)) co_return true;
    auto proxies = co_await bounded_proxies_wait(client, generation);
    if (!still(generation)) co_return true;
    if (!proxies) co_return base::steady_now() >= deadline;
    auto groups = unloaded_selection_groups(remembered, *proxies);
    if (groups.empty()) co_return true;
    if (base::steady_now() >= deadline) {
        TLOG_WARN(Config, "gave up putting back {} selected node(s) the core never loaded: {}",
                  groups.size(), fmt::join(groups, ", "));
        co_return true;
    }
    auto plan = build_selected_nodes_plan(remembered, nullptr, *proxies);
    auto applied_now = co_await apply_activations(client, plan.activations, applied, generation);
    if (applied_now.superseded) co_return true;
    co_await queue_view_refresh(generation);
    co_return false;
}

awaitable<base::Status> restore_current_selections(config::Config& config,
                                                   dravlin::mihomo::Mihomo& client, Sender sender,
                                                   std::uint64_t generation, bool watch) {
    auto d = co_await config.profiles();
    auto list = d.committed();
    if (!list->current) {
        // A fresh start has no profile yet: nothing was selected, so nothing is put back.
        TLOG_DEBUG(Config, "no current profile: no selected nodes to activate");
        co_await queue_view_refresh(generation);
        co_return base::Status{};
    }
    const std::string uid = *list->current;
    auto item = get_item(*list, uid);
    if (!item) co_return std::unexpected(item.error().context("failed to get current profile"));
    const std::vector<PrfSelected> remembered =
        (*item)->selected.value_or(std::vector<PrfSelected>{});

    auto ruruv = co_await config.ruruv();
    auto temp = ruruv.latest();
    const base::YamlValue* mode = temp->get("mode");
    if (mode != nullptr && mode->as_str() == std::optional<std::string_view>("global")) {
        if (auto st = co_await restore_global_selection(config, client); !st)
            TLOG_WARN(Config, "failed to move GLOBAL off its default: {:#}", st.error());
    }

    if (remembered.empty()) {
        co_await queue_view_refresh(generation);
        co_return base::Status{};
    }

    auto first = co_await bounded_proxies_wait(client, generation);
    if (!first || !still(generation)) co_return base::Status{};
    const bool confirm = needs_confirmation_pass(remembered, *first);
    auto plan = build_selected_nodes_plan(remembered, nullptr, *first);
    TLOG_DEBUG(Config, "immediate selected nodes activation plan: {}", debug_text(plan));
    AppliedSelections applied;
    auto done = co_await apply_activations(client, plan.activations, applied, generation);
    if (done.superseded) co_return base::Status{};
    co_await queue_view_refresh(generation);

    if (confirm) {
        co_await base::sleep_for(1s);
        if (!still(generation)) co_return base::Status{};
        auto again = co_await bounded_proxies_wait(client, generation);
        if (!again || !still(generation)) co_return base::Status{};
        plan = build_selected_nodes_plan(remembered, &*first, *again);
        TLOG_DEBUG(Config, "confirmed selected nodes activation plan: {}", debug_text(plan));
        auto second = co_await apply_activations(client, plan.activations, applied, generation);
        if (second.superseded) co_return base::Status{};
        if (second.accepted > 0) co_await queue_view_refresh(generation);
    }

    if (!still(generation)) co_return base::Status{};
    if (watch) {
        sender.send();
        const auto deadline = base::steady_now() + kWatchWindow;
        for (int i = 0; i < kWatchAttempts; ++i) {
            co_await base::sleep_for(1s);
            if (co_await retry_unloaded_selections(client, remembered, applied, generation,
                                                   deadline))
                break;
        }
        co_return base::Status{};
    }
    if (plan.repaired_count == 0) co_return base::Status{};
    TLOG_INFO(Config, "repairing {} invalid selected node record(s) for profile {}",
              plan.repaired_count, uid);
    co_return co_await repair_selected(config, uid, remembered, plan.selected, generation);
}

// Holds the client while it runs: nobody waits for a run.
awaitable<void> selection_restore_task(config::Config& config,
                                       std::shared_ptr<dravlin::mihomo::Mihomo> client,
                                       Sender sender, std::shared_ptr<CompletionSignal> previous,
                                       std::shared_ptr<CompletionSignal> ended,
                                       std::uint64_t generation, bool watch) {
    Sender end_guard(std::move(ended));
    if (previous) co_await previous->wait();
    if (!still(generation)) co_return;
    auto run = restore_current_selections(config, *client, std::move(sender), generation, watch);
    auto st = co_await std::move(run);
    if (!still(generation)) co_return;
    if (!st) {
        TLOG_ERROR(Config, "failed to activate selected nodes: {:#}", st.error());
        announce::queue_refresh(announce::RefreshKind::RuruvConfig);
    }
    // The tray tooltip has no refresh hook yet; the menu shows the selection.
    if (still(generation)) {
        if (auto menu = co_await announce::update_tray_menu(); !menu)
            TLOG_WARN(Tray, "failed to update tray menu after profile switch: {:#}", menu.error());
    }
    TLOG_DEBUG(Config, "activating selected nodes done!");
}

}  // namespace

CompletionReceiver schedule_selection_restore(config::Config& config,
                                              std::shared_ptr<dravlin::mihomo::Mihomo> client,
                                              const boost::asio::any_io_executor& executor,
                                              bool watch) {
    TLOG_DEBUG(Config, "starting activating selected nodes");
    auto receiver = std::make_shared<CompletionSignal>();
    auto ended = std::make_shared<CompletionSignal>();
    auto& runs = config.selection_restores();
    std::lock_guard lock(runs.mutex);
    const std::uint64_t generation = selection_restore_generation().fetch_add(1) + 1;
    auto previous = std::exchange(runs.latest, ended);
    boost::asio::co_spawn(executor,
                          selection_restore_task(config, std::move(client), Sender(receiver),
                                                 std::move(previous), ended, generation, watch),
                          boost::asio::detached);
    return receiver;
}

awaitable<void> wait_for_selection_restore(config::Config& config,
                                           std::shared_ptr<dravlin::mihomo::Mihomo> client) {
    auto receiver = schedule_selection_restore(config, std::move(client),
                                               co_await boost::asio::this_coro::executor, true);
    if (receiver->fired()) co_return;
    auto r = co_await (receiver->wait() || base::sleep_for(kFirstPhaseLimit));
    if (r.index() == 1 && !receiver->fired())
        TLOG_WARN(Config, "starting without having put the selected nodes back yet; still trying");
}

awaitable<void> cancel_selection_restore(config::Config& config,
                                         std::shared_ptr<dravlin::mihomo::Mihomo> client) {
    (void)schedule_selection_restore(config, std::move(client),
                                     co_await boost::asio::this_coro::executor, false);
}

awaitable<void> wait_for_restore_runs(config::Config& config) {
    std::shared_ptr<CompletionSignal> latest;
    {
        auto& runs = config.selection_restores();
        std::lock_guard lock(runs.mutex);
        latest = runs.latest;
    }
    if (latest) co_await latest->wait();
}

void end_selection_restores(config::Config& config, const boost::asio::any_io_executor& executor,
                            std::chrono::milliseconds limit) {
    {
        auto& runs = config.selection_restores();
        std::lock_guard lock(runs.mutex);
        selection_restore_generation().fetch_add(1);
    }
    auto ended =
        boost::asio::co_spawn(executor, wait_for_restore_runs(config), boost::asio::use_future);
    if (ended.wait_for(limit) != std::future_status::ready)
        TLOG_WARN(Config, "a restore of the selected nodes was still running at exit");
}

}  // namespace config::profiles
