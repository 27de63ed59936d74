#include "enhance/run_chain.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "enhance/merge.hpp"
#include "enhance/values.hpp"

namespace enhance {

using base::YamlMapping;
using base::YamlValue;
namespace asio = boost::asio;

LogLine discarded_key_warning(std::string_view key) {
    return LogLine{"warn", fmt::format("`{}` is managed by Settings; the value written here was discarded", key)};
}

std::vector<std::string> changed_key_names(const YamlMapping& next, const YamlMapping& prev) {
    std::vector<std::string> out;
    for (const auto& [k, v] : next) {
        const YamlValue* old = prev.get(k);
        if (old && value_equal(*old, v)) continue;
        if (auto text = key_text(k)) out.push_back(ascii_lower(*text));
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

void merge_step(ChainState& st, const std::string& uid, const YamlMapping& merge,
                const GuardedFields& snapshot) {
    for (auto& name : key_names(merge)) st.exists_keys.push_back(std::move(name));
    GuardedFields before = view_guarded_fields(snapshot, st.config);
    st.config = deep_merge(merge, std::move(st.config));
    ItemLog lines;
    append_warnings(lines, snapshot, before, st.config);
    if (lines.empty()) return;
    ItemLog& entry = st.logs[uid];
    entry.insert(entry.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

// How the wait for a run ended.
struct Waited {
    std::optional<script::ScriptOutcome> outcome;  // the run finished
    std::optional<std::string> panic;              // the run's task failed
};

asio::awaitable<Waited> await_run(std::string text, std::string json, std::string name,
                                  std::shared_ptr<script::RunControl> control,
                                  std::chrono::nanoseconds budget) {
    try {
        auto outcome = co_await base::spawn_blocking(
            [text = std::move(text), json = std::move(json), name = std::move(name), control,
             budget]() mutable {
                return script::run_blocking(std::move(text), std::move(json), std::move(name), control,
                                            budget);
            });
        co_return Waited{std::move(outcome), std::nullopt};
    } catch (const std::exception& e) {
        co_return Waited{std::nullopt, std::string(e.what())};
    } catch (...) {
        co_return Waited{std::nullopt, std::string("unknown failure")};
    }
}

// Past the deadline the run is told to stop, so the wait for it ends promptly.
asio::awaitable<void> expire(std::shared_ptr<script::RunControl> control, std::chrono::milliseconds after) {
    co_await base::sleep_for(after);
    control->cancel();
}

asio::awaitable<void> script_step(ChainState& st, const std::string& uid, const std::string& text,
                                  const std::string& profile_name, const GuardedFields& snapshot,
                                  const script::ScriptLimits& limits) {
    using namespace asio::experimental::awaitable_operators;
    GuardedFields before = view_guarded_fields(snapshot, st.config);
    ItemLog log;
    const auto exception = [&log](std::string message) {
        log.push_back(LogLine{"exception", std::move(message)});
    };

    if (text == script::kDefaultScriptTemplate) {
        st.config = lowercase_keys(st.config);
    } else if (auto json = script::to_compact_json(lowercase_keys(st.config)); !json) {
        exception(json.error().chained());
    } else if (json->size() > script::kMaxConfigBytes) {
        exception("Configuration size exceeds maximum allowed size");
    } else {
        auto control = std::make_shared<script::RunControl>(std::chrono::steady_clock::now() + limits.deadline);
        auto waited = co_await (await_run(text, std::move(*json), profile_name, control, limits.cpu_budget) ||
                                expire(control, limits.deadline));
        const std::string timed_out = "script execution timed out after " + script::format_deadline(limits.deadline);
        if (waited.index() == 1) {
            exception(timed_out);
        } else if (auto& w = std::get<0>(waited); w.panic) {
            exception("script task panicked: " + *w.panic);
        } else if (w.outcome->stopped == script::StopReason::Deadline) {
            exception(timed_out);
        } else if (!w.outcome->result) {
            log = std::move(w.outcome->log);
            exception(std::move(w.outcome->result.error()));
        } else {
            YamlMapping& next = *w.outcome->result;
            for (auto& name : changed_key_names(next, st.config)) st.exists_keys.push_back(std::move(name));
            st.config = std::move(next);
            log = std::move(w.outcome->log);
        }
    }
    append_warnings(log, snapshot, before, st.config);
    st.logs[uid] = std::move(log);
}

}  // namespace

asio::awaitable<ChainState> run_chain(ChainState state, std::optional<ChainItem> merge,
                                      std::optional<ChainItem> script, std::string profile_name,
                                      const GuardedFields& snapshot, script::ScriptLimits limits) {
    if (merge) {
        if (auto* m = std::get_if<MergeContent>(&merge->content)) {
            merge_step(state, merge->uid, m->mapping, snapshot);
        }
    }
    if (script) {
        if (auto* s = std::get_if<ScriptContent>(&script->content)) {
            co_await script_step(state, script->uid, s->text, profile_name, snapshot, limits);
        }
    }
    co_return state;
}

}  // namespace enhance
