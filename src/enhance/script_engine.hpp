// What the three files of the interpreter side of user scripts share: the run as the
// engine and its natives see it, and the conversions between the interpreter's values and
// the configuration's tree. Only those files include it: SpiderMonkey stays behind
// script.hpp.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/Conversions.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Promise.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <js/Realm.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#pragma GCC diagnostic pop
// Rooted values register their own address with the context; g++ takes that for a
// dangling pointer wherever one is inlined.
#pragma GCC diagnostic ignored "-Wdangling-pointer"

#include "base/yaml.hpp"
#include "enhance/script.hpp"
#include "enhance/types.hpp"

namespace enhance::script {

using Clock = std::chrono::steady_clock;

// ---- the run being executed, as the watchdog and the interrupt callback see it --------

struct RunLog {
    ItemLog lines;
    std::size_t bytes = 0;
};

struct ActiveRun {
    JSContext* cx = nullptr;
    clockid_t cpu_clock{};
    std::chrono::nanoseconds cpu_start{0};
    std::chrono::nanoseconds cpu_budget{0};  // zero: no budget
    Clock::time_point deadline;
    const RunControl* control = nullptr;
    std::atomic<StopReason> stop{StopReason::None};
};

// The configuration of a run that hands it over as objects.
struct RunInput {
    const base::YamlMapping* config = nullptr;  // null: the run was handed the text
    JS::HandleObject built;
    JS::HandleValue original_parse;
    JS::HandleValue original_stringify;
    JS::HandleObject object_proto;
    JS::HandleObject array_proto;
    // What the result native returns once it has read the result into `result`.
    JS::HandleObject token;
    std::optional<base::YamlMapping> result;
    // Set instead of `result` when the result's text is known to be past the size limit.
    bool too_large = false;
};

// This thread's interpreter context, made on first use; null once the engine cannot be
// used.
JSContext* thread_context();

void init_run(ActiveRun& run, JSContext* cx, const RunControl* control, Clock::time_point deadline,
              std::chrono::nanoseconds budget);

// What the natives of the run under way on cx read; null outside a run.
RunLog* current_log(JSContext* cx);
RunInput* current_input(JSContext* cx);

// Binds a run to this thread's engine and the watchdog for its lifetime.
class RunScope {
  public:
    RunScope(JSContext* cx, ActiveRun& run, RunLog* log);
    ~RunScope();
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

    void set_input(RunInput* input);

  private:
    JSContext* cx_;
    ActiveRun& run_;
};

// ---- texts in and out of the interpreter -----------------------------------------------

// Strict: an unpaired surrogate has no UTF-8 form and fails the conversion. A text longer
// than `limit` bytes sets *too_long and is not written: the caller only refuses it.
// Into `out`, whose room is kept from one call to the next.
bool to_utf8_into(JSContext* cx, JS::HandleString str, std::string& out,
                  std::size_t limit = SIZE_MAX, bool* too_long = nullptr);
std::optional<std::string> to_utf8(JSContext* cx, JS::HandleString str,
                                   std::size_t limit = SIZE_MAX, bool* too_long = nullptr);
// The pending exception's display text; the exception is cleared.
std::string take_exception_text(JSContext* cx);
bool throw_text(JSContext* cx, const char* message);
bool evaluate(JSContext* cx, std::string_view source, JS::MutableHandleValue rv);
JSObject* new_global(JSContext* cx);
// Plain ASCII is taken over as Latin-1 text, which skips the UTF-8 decoding.
JSString* new_json_string(JSContext* cx, std::string_view json);

// ---- the configuration's tree and the interpreter's objects ---------------------------

// What JSON.parse would make of the configuration's compact JSON text, built from the tree
// itself. False at the first fault the size check (compact_json_size_lowercased) would
// name and once the text is past the size limit: the caller then has that check name the
// outcome.
bool build_config(JSContext* cx, const base::YamlMapping& config, JS::MutableHandleObject out);

enum class ReadOutcome { Read, Declined, Stopped, TooLarge };

// Reads main's result straight into `out`, when it is plain data the text path would give
// the same for; Declined leaves the result to that path.
ReadOutcome read_result(JSContext* cx, JS::HandleObject object_proto, JS::HandleObject array_proto,
                        JS::HandleObject result, base::YamlMapping& out);

}  // namespace enhance::script
