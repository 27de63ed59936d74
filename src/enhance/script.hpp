// User scripts: one run of `main(config, profileName)` in a fresh interpreter global, and
// the checks around what goes in and comes out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "enhance/types.hpp"

namespace enhance::script {

inline constexpr std::size_t kMaxConfigBytes = 0xA00000;
inline constexpr std::size_t kMaxResultBytes = 0xA00000;
inline constexpr std::size_t kMaxNameBytes = 10240;
inline constexpr std::size_t kMaxEscapedNameBytes = 1024;
inline constexpr std::size_t kMaxLogLines = 1000;
inline constexpr std::size_t kMaxLogBytes = 0x100000;
// The interpreter counts no loop iterations, so the iteration limit is held as thread CPU
// time: 10,000,000 iterations at 100 ns each, the cost of a plain loop body in an
// interpreter without a JIT. The JIT gets far more iterations than that out of a second.
inline constexpr std::uint64_t kLoopIterations = 10'000'000;
inline constexpr std::chrono::nanoseconds kNanosPerIteration{100};

// A script item holding exactly this text is not run.
inline constexpr std::string_view kDefaultScriptTemplate =
    "// Define main function (script entry)\n"
    "\n"
    "function main(config, profileName) {\n"
    "  return config;\n"
    "}\n";

struct ScriptLimits {
    // From the start of the run's task, queueing included.
    std::chrono::milliseconds deadline{5000};
    std::chrono::nanoseconds cpu_budget = kNanosPerIteration * kLoopIterations;
};

// "5s", "200ms": how a deadline is written in the timeout line.
std::string format_deadline(std::chrono::milliseconds d);

// Shared between the waiting step and the run: either side may end the run early.
class RunControl {
  public:
    explicit RunControl(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }
    // Asks a running script to stop at its next interrupt check; a run that has not begun
    // does not start.
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  private:
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> cancelled_{false};
};

enum class StopReason { None, Deadline, Budget };

struct ScriptOutcome {
    std::expected<base::YamlMapping, std::string> result;
    ItemLog log;
    // Set when the run was stopped from outside; result then holds an error.
    StopReason stopped = StopReason::None;
};

// Runs the script on the calling thread in a fresh global of this thread's interpreter
// context. The run is stopped when control's deadline passes, when control is
// cancelled, or when it uses up its CPU budget. main's result is read straight from the
// interpreter's objects when that gives what JSON.stringify and parse_script_result would;
// any other result goes through that text.
ScriptOutcome execute_script(std::string_view script, std::string_view config_json,
                             std::string_view profile_name, const RunControl& control,
                             std::chrono::nanoseconds cpu_budget);

// The same run handed the configuration itself: main gets the interpreter's objects built
// straight from the tree, what it would have got from the JSON text, with the same checks
// and error texts.
ScriptOutcome execute_script(std::string_view script, const base::YamlMapping& config,
                             std::string_view profile_name, const RunControl& control,
                             std::chrono::nanoseconds cpu_budget);

// The pool task body: owns its inputs for as long as the run needs them.
ScriptOutcome run_blocking(std::string script, std::shared_ptr<const base::YamlMapping> config,
                           std::string profile_name, std::shared_ptr<RunControl> control,
                           std::chrono::nanoseconds cpu_budget);

// The script's result text as a mapping (the quote stripping, one JSON object).
base::Result<base::YamlMapping> parse_script_result(std::string_view text);

// Compact JSON text of lowercase_keys(config), the configuration handed to the script,
// written without copying the configuration.
base::Result<std::string> to_compact_json_lowercased(const base::YamlMapping& config);
// The size of that text, or its error, without writing it.
base::Result<std::size_t> compact_json_size_lowercased(const base::YamlMapping& config);
// The top-level entries of lowercase_keys(config), as references, in its order.
std::vector<std::pair<std::string, const base::YamlValue*>> lowercased_entries(
    const base::YamlMapping& config);
// A number as the configuration's JSON text writes it ("null" where JSON has no form).
std::string number_json_text(const base::YamlValue& number);

// The profile name as it is spliced between apostrophes in the evaluation text, or the
// error text when it is too long.
std::expected<std::string, std::string> escape_profile_name(std::string_view name);

// Evaluates the script's top level alone (main is not called) under a check console,
// with the same deadline and budget as a run; the error is the interpreter's text.
std::expected<void, std::string> check_syntax(std::string_view script, const ScriptLimits& limits);

}  // namespace enhance::script
