// The program's side of user scripts: the interpreter's module is loaded on the first run
// or check, and what it returns is checked and read here.
#include <algorithm>
#include <mutex>

#include "base/error.hpp"
#include "enhance/script.hpp"
#include "enhance/script_engine.hpp"
#include "enhance/values.hpp"
#include "logging/log.hpp"
#include "platform/modules.hpp"

namespace enhance::script {

namespace {

using Clock = std::chrono::steady_clock;

base::Result<const engine::Api*> open_engine() {
    auto table = platform::modules::load(engine::kModuleFile, engine::kEntry);
    if (!table) return base::fail(table.error());
    const auto* api = static_cast<const engine::Api*>(*table);
    if (api->abi != engine::kAbi || api->size != sizeof(engine::Api)) {
        return base::failf("{} is from another build", engine::kModuleFile);
    }
    return api;
}

// Loaded once; a module that failed to load is not tried again, and its reason is logged
// once and kept for every run's error.
const base::Result<const engine::Api*>& engine_api() {
    static const base::Result<const engine::Api*> api = [] {
        auto r = open_engine();
        if (!r) TLOG_ERROR(Config, "script engine unavailable: {}", r.error().chained());
        return r;
    }();
    return api;
}

std::string unavailable(const base::Error& why) {
    return "failed to start the script engine: " + why.chained();
}

}  // namespace

std::expected<std::string, std::string> escape_profile_name(std::string_view name) {
    if (name.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut);
    }
    std::string out;
    out.reserve(name.size() + 8);
    for (char c : name) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    if (out.size() > kMaxEscapedNameBytes) return std::unexpected("Name parameter too long");
    return out;
}

ScriptOutcome execute_script(std::string_view script, std::string_view config_json,
                             std::string_view profile_name, const RunControl& control,
                             std::chrono::nanoseconds cpu_budget) {
    if (control.cancelled() || Clock::now() >= control.deadline()) {
        return ScriptOutcome{
            std::unexpected("script stopped before it started"), {}, StopReason::Deadline};
    }
    const auto& api = engine_api();
    if (!api) return ScriptOutcome{std::unexpected(unavailable(api.error())), {}};
    auto escaped = escape_profile_name(profile_name);
    if (!escaped) return ScriptOutcome{std::unexpected(escaped.error()), {}};

    auto raw = (*api)->run(script, config_json, *escaped, control, cpu_budget);
    auto fail = [&raw](std::string error) {
        return ScriptOutcome{std::unexpected(std::move(error)), std::move(raw.log), raw.stopped};
    };
    if (!raw.text) return fail(std::move(raw.text.error()));
    if (raw.text->size() > kMaxResultBytes) {
        return fail("Script result exceeds maximum allowed size");
    }
    auto parsed = parse_script_result(*raw.text);
    if (!parsed) {
        TLOG_ERROR(Config, "Script execution error: {}. Script name: {}", parsed.error().chained(),
                   profile_name);
        return fail("Script execution failed");
    }
    return ScriptOutcome{lowercase_keys(std::move(*parsed)), std::move(raw.log), StopReason::None};
}

std::expected<void, std::string> check_syntax(std::string_view script, const ScriptLimits& limits) {
    const auto& api = engine_api();
    if (!api) return std::unexpected(unavailable(api.error()));
    return (*api)->check(script, limits);
}

}  // namespace enhance::script
