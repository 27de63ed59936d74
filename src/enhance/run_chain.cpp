#include "enhance/run_chain.hpp"

#include <fmt/format.h>

#include <expected>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "enhance/merge.hpp"
#include "enhance/values.hpp"

namespace enhance {

using base::YamlMapping;
using base::YamlValue;
namespace asio = boost::asio;

LogLine discarded_key_warning(std::string_view key) {
    return LogLine{
        "warn",
        fmt::format("`{}` is managed by Settings; the value written here was discarded", key)};
}

std::vector<std::string> changed_key_names(const YamlMapping& next, const YamlMapping& prev) {
    std::vector<std::string> out;
    for (const auto& [k, v] : next) {
        const YamlValue* old = prev.get(k);
        if (old && value_equal(*old, v)) continue;
        if (auto text = key_text(k)) out.push_back(base::text::ascii_lower(*text));
    }
    return out;
}

namespace {

void append_warnings(ItemLog& log, const GuardedFields& snapshot, const GuardedFields& before,
                     const YamlMapping& config) {
    GuardedFields after = view_guarded_fields(snapshot, config);
    for (const auto& key : collect_discarded_keys(snapshot, before, after)) {
        log.push_back(discarded_key_warning(key));
    }
}

// The item's mapping is not used again: its values are moved into the configuration.
void merge_step(ChainState& st, const std::string& uid, YamlMapping merge,
                const GuardedFields& snapshot) {
    for (auto& name : key_names(merge)) st.existing_keys.push_back(std::move(name));
    GuardedFields before = view_guarded_fields(snapshot, st.config);
    st.config = deep_merge(std::move(merge), std::move(st.config));
    ItemLog lines;
    append_warnings(lines, snapshot, before, st.config);
    if (lines.empty()) return;
    ItemLog& entry = st.logs[uid];
    entry.insert(entry.end(), std::make_move_iterator(lines.begin()),
                 std::make_move_iterator(lines.end()));
}

// How the wait for a run ended.
struct Waited {
    std::optional<script::ScriptOutcome> outcome;  // the run finished
    std::optional<std::string> panic;              // the run's task failed
};

struct RunInputs {
    std::string text;
    std::shared_ptr<const YamlMapping> config;
    std::string name;
    std::shared_ptr<script::RunControl> control;
    std::chrono::nanoseconds budget;
};

// g++ 12 miscompiles an aggregate or lambda temporary passed as an argument inside a
// co_await expression (it is destroyed without having been constructed), so jobs for the
// pool are always named first.
asio::awaitable<Waited> await_run(base::Runtime& runtime, std::shared_ptr<RunInputs> in) {
    Waited waited;
    try {
        auto job = [in] {
            return script::run_blocking(std::move(in->text), in->config, std::move(in->name),
                                        in->control, in->budget);
        };
        waited.outcome = co_await runtime.spawn_blocking(std::move(job));
    } catch (const std::exception& e) {
        waited.panic = e.what();
    } catch (...) {
        waited.panic = "unknown failure";
    }
    co_return waited;
}

// Past the deadline the run is told to stop, so the wait for it ends promptly.
asio::awaitable<void> expire(std::shared_ptr<script::RunControl> control,
                             std::chrono::milliseconds after) {
    co_await base::sleep_for(after);
    control->cancel();
}

// Runs the script on the blocking pool; the step's timer and the run's watchdog share one
// control, so whichever sees the deadline first stops the run.
asio::awaitable<std::variant<Waited, std::monostate>> run_with_deadline(
    base::Runtime& runtime, std::string text, std::shared_ptr<const YamlMapping> config,
    std::string name, script::ScriptLimits limits) {
    using namespace asio::experimental::awaitable_operators;
    auto control =
        std::make_shared<script::RunControl>(std::chrono::steady_clock::now() + limits.deadline);
    auto inputs = std::make_shared<RunInputs>(
        RunInputs{std::move(text), std::move(config), std::move(name), control, limits.cpu_budget});
    co_return co_await (await_run(runtime, std::move(inputs)) || expire(control, limits.deadline));
}

// The configuration a script replaced is freed on the blocking pool: nothing waits for it,
// and freeing a large one was a twentieth of the chain's time.
void release_later(base::Runtime& runtime, YamlMapping old) {
    if (old.empty()) return;
    runtime.post_blocking([old = std::move(old)]() mutable { YamlMapping gone(std::move(old)); });
}

void take_outcome(base::Runtime& runtime, ChainState& st, ItemLog& log,
                  std::variant<Waited, std::monostate> waited, const script::ScriptLimits& limits) {
    const std::string timed_out =
        "script execution timed out after " + script::format_deadline(limits.deadline);
    if (waited.index() == 1) {
        log.push_back(LogLine{"exception", timed_out});
        return;
    }
    Waited& w = std::get<0>(waited);
    if (w.panic) {
        log.push_back(LogLine{"exception", "script task panicked: " + *w.panic});
        return;
    }
    script::ScriptOutcome& outcome = *w.outcome;
    if (outcome.stopped == script::StopReason::Deadline) {
        log.push_back(LogLine{"exception", timed_out});
        return;
    }
    // The CPU budget stands in for the iteration limit, which ends an endless loop or a
    // runaway pattern sooner than the deadline: to the user that is the same time-out.
    if (outcome.stopped == script::StopReason::Budget) {
        log = std::move(outcome.log);
        log.push_back(LogLine{
            "exception",
            "script execution timed out after " +
                script::format_deadline(
                    std::chrono::duration_cast<std::chrono::milliseconds>(limits.cpu_budget))});
        return;
    }
    log = std::move(outcome.log);
    if (!outcome.result) {
        log.push_back(LogLine{"exception", std::move(outcome.result.error())});
        return;
    }
    YamlMapping& next = *outcome.result;
    for (auto& name : changed_key_names(next, st.config))
        st.existing_keys.push_back(std::move(name));
    release_later(runtime, std::exchange(st.config, std::move(next)));
}

asio::awaitable<void> script_step(base::Runtime& runtime, ChainState& st, const std::string& uid,
                                  const std::string& text, const std::string& profile_name,
                                  const GuardedFields& snapshot,
                                  const script::ScriptLimits& limits) {
    GuardedFields before = view_guarded_fields(snapshot, st.config);
    ItemLog log;
    if (text == script::kDefaultScriptTemplate) {
        st.config = lowercase_keys(std::move(st.config));
    } else {
        // The run reads the configuration on the pool; it comes back once the run is over.
        auto shared = std::make_shared<YamlMapping>(std::move(st.config));
        auto waited = co_await run_with_deadline(runtime, text, shared, profile_name, limits);
        // A run still going past the step's timer may yet read it.
        if (waited.index() == 0)
            st.config = std::move(*shared);
        else
            st.config = *shared;
        take_outcome(runtime, st, log, std::move(waited), limits);
    }
    append_warnings(log, snapshot, before, st.config);
    st.logs[uid] = std::move(log);
}

}  // namespace

asio::awaitable<ChainState> run_chain(base::Runtime& runtime, ChainState state,
                                      std::optional<ChainItem> merge,
                                      std::optional<ChainItem> script, std::string profile_name,
                                      const GuardedFields& snapshot, script::ScriptLimits limits) {
    if (merge) {
        if (auto* m = std::get_if<MergeContent>(&merge->content)) {
            merge_step(state, merge->uid, std::move(m->mapping), snapshot);
        }
    }
    if (script) {
        if (auto* s = std::get_if<ScriptContent>(&script->content)) {
            co_await script_step(runtime, state, script->uid, s->text, profile_name, snapshot,
                                 limits);
        }
    }
    co_return state;
}

}  // namespace enhance
