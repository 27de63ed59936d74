// Whether a configuration is fit for the core, asked before anything reaches the runtime
// file or a running core: candidate runtime texts go through the core's test mode (one at
// a time, skipped when nothing changed since the last pass), single files are checked by
// what they are.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "platform/process_sidecar.hpp"

namespace core::manager {
class Configuration;
class ServiceRoad;
}  // namespace core::manager
namespace core::notify::handle {
class Handle;
}

namespace core::validate {

enum class ValidationErrorKind : std::uint8_t {
    FileMissing,
    FileRead,
    YamlSyntax,
    YamlMapping,
    ScriptSyntax,
    ScriptMissingMain,
    CoreRejected,
    ProcessTerminated,
    Timeout,
};
enum class ValidationSkipReason : std::uint8_t { Exiting, Debounced };

struct ValidationOutcome {
    enum class Status : std::uint8_t { Valid, Invalid, Skipped, Busy };
    Status status = Status::Valid;
    ValidationErrorKind kind = ValidationErrorKind::CoreRejected;
    std::string message;
    ValidationSkipReason reason = ValidationSkipReason::Exiting;

    static ValidationOutcome valid() { return {}; }
    static ValidationOutcome invalid(ValidationErrorKind k, std::string m) {
        return {Status::Invalid, k, std::move(m), {}};
    }
    static ValidationOutcome skipped(ValidationSkipReason r) {
        return {Status::Skipped, {}, {}, r};
    }
    static ValidationOutcome busy() { return {Status::Busy, {}, {}, {}}; }

    bool is_valid() const { return status == Status::Valid; }
    // What callers put into errors and notices.
    std::string text() const;
    nlohmann::ordered_json to_json() const;
    static base::Result<ValidationOutcome> from_json(const nlohmann::ordered_json& j);
    bool operator==(const ValidationOutcome& o) const;
};

ValidationErrorKind classify_error(std::string_view text);

// What the user is shown of a refused "-t" run, from its standard output and error: the
// messages of the core's error and fatal log lines, one per line; without any, the lines
// that are not log lines; none when neither has any.
std::optional<std::string> core_test_message(std::string_view out, std::string_view err);

// A Go panic the core ended with: its value (the text after "panic: ", before the goroutine
// trace) and, for a group filter the core could not compile, the pattern and the reason.
struct CorePanic {
    std::string text;
    std::optional<std::string> pattern;
    std::string reason;
    bool operator==(const CorePanic&) const = default;
};
std::optional<CorePanic> read_core_panic(std::string_view output);
// What the user is told of it: for a filter, the profile being loaded (none when empty) and
// the pattern; else the panic's value alone.
std::string core_panic_message(const CorePanic& panic, std::string_view profile);

// A hung core must not hold the gate for ever.
inline constexpr std::chrono::seconds kCoreTestLimit{30};
inline constexpr std::chrono::seconds kScriptCheckLimit{5};

// `core` of `dir` runs the check, skipped once `notices` says the application is exiting;
// `profile` names the profile the file was made from, for the user's message.
boost::asio::awaitable<base::Result<ValidationOutcome>> run_core_test(
    const notify::handle::Handle& notices, platform::sidecar::SearchDir dir, std::string core,
    std::string path, std::string profile = {});

base::Error validation_command_error(std::string_view core, const base::Error& e);
base::Error validation_run_error(std::string_view core, std::string_view config,
                                 std::string_view data_dir, const base::Error& e);

// The script interpreter's check of a whole script text (run on the blocking pool):
// nothing on success, else the interpreter's error text.
class ScriptChecker {
  public:
    virtual ~ScriptChecker() = default;
    virtual std::optional<std::string> check(std::string script) = 0;
};

// The script runner's interpreter (check_script_syntax).
class InterpreterCheck final : public ScriptChecker {
  public:
    std::optional<std::string> check(std::string script) override;
};

// The checks of candidate configurations: one core check at a time, and the fingerprint
// of the last candidate the core passed. The service road copies the geo databases where
// the core reads them before a check.
class Validator {
  public:
    // The core that checks is the one `configuration`'s settings name; no check runs once
    // `notices` says the application is exiting.
    Validator(ScriptChecker& checker, manager::ServiceRoad& road,
              manager::Configuration& configuration, const notify::handle::Handle& notices)
        : checker_(checker), road_(road), configuration_(configuration), notices_(notices) {}
    Validator(const Validator&) = delete;
    Validator& operator=(const Validator&) = delete;

    manager::Configuration& configuration() const { return configuration_; }

    boost::asio::awaitable<base::Result<ValidationOutcome>> validate_config_with_core(
        std::string_view text, std::string profile = {});
    boost::asio::awaitable<base::Result<ValidationOutcome>> validate_file(std::string path,
                                                                          bool is_merge,
                                                                          std::string profile = {});

  private:
    std::string core_name() const;

    ScriptChecker& checker_;
    manager::ServiceRoad& road_;
    manager::Configuration& configuration_;
    const notify::handle::Handle& notices_;
    std::atomic<bool> in_progress_{false};
    std::mutex fp_mutex_;
    std::optional<std::uint64_t> last_valid_;
};

}  // namespace core::validate
