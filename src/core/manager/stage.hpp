// What one staging of the runtime file through the service came to, and what the service
// apply road does about it.
#pragma once

#include <string>
#include <variant>

namespace core::manager::config {

// The service's reasons for wanting a core replacement instead of a staging.
struct StageRejection {
    enum class Kind { CoreNotRunning, CoreRestarted, CorePathChanged, RuntimeUnwritable };
    Kind kind = Kind::CoreNotRunning;
    std::string detail;  // RuntimeUnwritable
    std::string debug_text() const;
};

struct StageAttempt {
    enum class Kind { Staged, RestartRequired, NotAttempted, RefusedKeepCore, Refused, NoAnswer };
    Kind kind = Kind::NotAttempted;
    std::string text;  // staged path, refusal message or error text
    StageRejection rejection;

    static StageAttempt staged(std::string path) { return {Kind::Staged, std::move(path), {}}; }
    static StageAttempt restart_required(StageRejection r) {
        return {Kind::RestartRequired, {}, std::move(r)};
    }
    static StageAttempt not_attempted() { return {Kind::NotAttempted, {}, {}}; }
    static StageAttempt refused_keep_core(std::string m) {
        return {Kind::RefusedKeepCore, std::move(m), {}};
    }
    static StageAttempt refused(std::string m) { return {Kind::Refused, std::move(m), {}}; }
    static StageAttempt no_answer(std::string e) { return {Kind::NoAnswer, std::move(e), {}}; }
};

struct StageDecision {
    enum class Kind { Staged, ReplaceCore, KeepCore };
    Kind kind = Kind::ReplaceCore;
    std::string text;  // staged path or the refusal reason
    bool operator==(const StageDecision&) const = default;
};

// Synchronous; logs why a core is replaced instead of reloaded.
StageDecision classify_stage_attempt(const StageAttempt& attempt);

}  // namespace core::manager::config
