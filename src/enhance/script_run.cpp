// One run of a user script in the interpreter: the natives its global is given, the text
// it is evaluated as, and how main's result comes back.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "enhance/script_engine.hpp"
#include "enhance/values.hpp"
#include "logging/log.hpp"

namespace enhance::script {

namespace {

// ---- the native log function -----------------------------------------------------------

bool pelmar_log_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    RunLog* log = current_log(cx);
    if (!log) return throw_text(cx, "log is not available");

    if (args.length() < 1) return throw_text(cx, "Missing level argument");
    JS::RootedString level_str(cx, JS::ToString(cx, args[0]));
    if (!level_str) return false;
    auto level = to_utf8(cx, level_str);
    if (!level) return throw_text(cx, "Failed to convert level to string");

    if (args.length() < 2) return throw_text(cx, "Missing data argument");
    JS::RootedString data_str(cx, JS::ToString(cx, args[1]));
    if (!data_str) return false;
    auto data = to_utf8(cx, data_str);
    if (!data) return throw_text(cx, "Failed to convert data to string");

    if (log->lines.size() >= kMaxLogLines) {
        return throw_text(cx, "Maximum number of log outputs exceeded");
    }
    const std::size_t sum = log->bytes + level->size() + data->size();
    if (sum > kMaxLogBytes) return throw_text(cx, "Maximum output size exceeded");
    log->bytes = sum;
    log->lines.push_back(LogLine{std::move(*level), std::move(*data)});
    args.rval().setUndefined();
    return true;
}

// The script's argument: the built objects, unless the script replaced JSON.parse, which
// then gets the configuration's text as it always did.
bool pelmar_input_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    RunInput* in = current_input(cx);
    if (!in || !in->config) return throw_text(cx, "config is not available");
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue json(cx);
    if (!JS_GetProperty(cx, global, "JSON", &json)) return false;
    JS::RootedObject json_obj(cx);
    if (!JS_ValueToObject(cx, json, &json_obj) || !json_obj) return false;
    JS::RootedValue parse(cx);
    if (!JS_GetProperty(cx, json_obj, "parse", &parse)) return false;
    if (parse.isObject() && in->original_parse.isObject() &&
        &parse.toObject() == &in->original_parse.toObject()) {
        args.rval().setObject(*in->built);
        return true;
    }
    auto text = to_compact_json_lowercased(*in->config);
    if (!text) return throw_text(cx, text.error().chained().c_str());
    JS::RootedString str(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text->data(), text->size())));
    if (!str) return false;
    JS::RootedValue arg(cx, JS::StringValue(str));
    return JS_CallFunctionValue(cx, json_obj, parse, JS::HandleValueArray(arg), args.rval());
}

constexpr const char* kConfigGlobal = "__pelmar_config__";

// The getter of the configuration's text in a run handed the objects: the text is made on
// the first read only, so a script that never reads it pays nothing, and then stays as
// the data property a run handed the text has. The builder has already refused a
// configuration whose text is past the limit.
bool config_text_getter(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    RunInput* in = current_input(cx);
    if (!in || !in->config) return throw_text(cx, "config is not available");
    auto text = to_compact_json_lowercased(*in->config);
    if (!text) return throw_text(cx, text.error().chained().c_str());
    JS::RootedString str(cx, new_json_string(cx, *text));
    if (!str) return false;
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    // A frozen global keeps the getter: the read still gives the text.
    if (!global || !JS_DefineProperty(cx, global, kConfigGlobal, str, JSPROP_ENUMERATE))
        JS_ClearPendingException(cx);
    args.rval().setString(str);
    return true;
}

// An assignment before any read: what assigning to the data property would have done.
bool config_text_setter(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedObject target(cx, JS::CurrentGlobalOrNull(cx));
    if (args.thisv().isObject()) target = &args.thisv().toObject();
    // A frozen global or receiver ignores it, as a sloppy assignment does.
    if (!target || !JS_DefineProperty(cx, target, kConfigGlobal, args.get(0), JSPROP_ENUMERATE))
        JS_ClearPendingException(cx);
    args.rval().setUndefined();
    return true;
}

// `j.stringify(value)` as main's result is handed over: read straight into a mapping when
// the stringify is the engine's own and the value is plain data (the token then stands
// for the result), else the call itself.
bool pelmar_result_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    RunInput* in = current_input(cx);
    if (!in) return throw_text(cx, "result is not available");
    JS::RootedValue holder(cx, args.get(0));
    JS::RootedValue stringify(cx, args.get(1));
    JS::RootedValue result(cx, args.get(2));
    in->result.reset();
    in->too_large = false;
    const bool own_stringify =
        stringify.isObject() && &stringify.toObject() == &in->original_stringify.toObject();
    // A string's text is itself quoted: one past the limit is refused unread.
    if (own_stringify && result.isString() &&
        JS_GetStringLength(result.toString()) + 2 > kMaxResultBytes) {
        in->too_large = true;
        args.rval().setObject(*in->token);
        return true;
    }
    if (own_stringify && result.isObject()) {
        base::YamlMapping read;
        JS::RootedObject obj(cx, &result.toObject());
        switch (read_result(cx, in->object_proto, in->array_proto, obj, read)) {
            case ReadOutcome::Read:
                in->result = std::move(read);
                args.rval().setObject(*in->token);
                return true;
            case ReadOutcome::TooLarge:
                in->too_large = true;
                args.rval().setObject(*in->token);
                return true;
            case ReadOutcome::Stopped:
                return false;
            case ReadOutcome::Declined:
                break;
        }
    }
    return JS::Call(cx, holder, stringify, JS::HandleValueArray(result), args.rval());
}

constexpr std::string_view kConsoleShim =
    "var console = Object.freeze({\n"
    "        log(data){__pelmar_log__(\"log\",JSON.stringify(data, null, 2))},\n"
    "        info(data){__pelmar_log__(\"info\",JSON.stringify(data, null, 2))},\n"
    "        error(data){__pelmar_log__(\"error\",JSON.stringify(data, null, 2))},\n"
    "        debug(data){__pelmar_log__(\"debug\",JSON.stringify(data, null, 2))},\n"
    "        warn(data){__pelmar_log__(\"warn\",JSON.stringify(data, null, 2))},\n"
    "        table(data){__pelmar_log__(\"table\",JSON.stringify(data, null, 2))},\n"
    "      });";

constexpr std::string_view kCheckConsole =
    "var console = Object.freeze({log(...data){},info(...data){},error(...data){},"
    "debug(...data){}});";

// A thrown text as the item's log shows it: at most this many bytes, cut at a character.
constexpr std::size_t kMaxThrownBytes = 1024;

std::string thrown_text(std::string text) {
    if (text.size() <= kMaxThrownBytes) return text;
    std::size_t cut = kMaxThrownBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "…";
}

std::string evaluation_text(std::string_view script, std::string_view escaped_name,
                            std::string_view argument) {
    std::string out;
    out.reserve(script.size() + escaped_name.size() + 160);
    out += "try{\n        ";
    out += script;
    // JSON.stringify(main(...)||''), with JSON and its stringify looked up once and
    // before main runs, as that call does.
    out += ";\n        (j=>__pelmar_result__(j,j.stringify,main(";
    out += argument;
    out += ",'";
    out += escaped_name;
    out +=
        "')||''))(JSON)\n      } catch(err) {\n        `__error_flag__ ${err.toString()}`\n      }";
    return out;
}

}  // namespace

std::expected<std::string, std::string> escape_profile_name(std::string_view name) {
    if (name.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut);
    }
    std::string out = base::text::js_single_quoted_escape(name);
    if (out.size() > kMaxEscapedNameBytes) return std::unexpected("Name parameter too long");
    return out;
}

namespace {

// What a run hands to main: the configuration's JSON text, or the configuration itself.
struct ConfigSource {
    std::string_view json;
    const base::YamlMapping* config = nullptr;
};

ScriptOutcome failed(const RunLog& log, std::string error, StopReason why = StopReason::None) {
    return ScriptOutcome{std::unexpected(std::move(error)), log.lines, why};
}

// The run's global as main finds it: the standard classes, the log native and the console,
// the result native, and what that native tells the engine's own objects by. False with
// the exception pending when any of it cannot be made.
bool set_up_global(JSContext* cx, JS::HandleObject global, JS::MutableHandleObject object_proto,
                   JS::MutableHandleObject array_proto, JS::MutableHandleObject token,
                   JS::MutableHandleValue original_stringify) {
    if (!JS::InitRealmStandardClasses(cx)) return false;
    if (!JS_DefineFunction(cx, global, "__pelmar_log__", pelmar_log_native, 2, 0)) {
        JS_ClearPendingException(cx);
    }
    JS::RootedValue ignored(cx);
    if (!evaluate(cx, kConsoleShim, &ignored)) JS_ClearPendingException(cx);

    object_proto.set(JS::GetRealmObjectPrototype(cx));
    array_proto.set(JS::GetRealmArrayPrototype(cx));
    token.set(JS_NewPlainObject(cx));
    JS::RootedValue json(cx);
    return object_proto && array_proto && token && JS_GetProperty(cx, global, "JSON", &json) &&
           json.isObject() &&
           JS_GetProperty(cx, JS::RootedObject(cx, &json.toObject()), "stringify",
                          original_stringify) &&
           original_stringify.isObject() &&
           JS_DefineFunction(cx, global, "__pelmar_result__", pelmar_result_native, 3, 0);
}

// The configuration built as objects for __pelmar_input__, and its text behind the global
// a run handed the text has; false with the exception pending.
bool bind_config_objects(JSContext* cx, JS::HandleObject global, const base::YamlMapping& config,
                         JS::MutableHandleObject built, JS::MutableHandleValue original_parse) {
    JS::RootedValue json(cx);
    // Everything built lives through the run: made straight in the tenured heap it
    // is not copied out of the nursery by every minor collection on the way.
    JS::AutoDisableGenerationalGC tenured(cx);
    return JS_GetProperty(cx, global, "JSON", &json) && json.isObject() &&
           JS_GetProperty(cx, JS::RootedObject(cx, &json.toObject()), "parse", original_parse) &&
           build_config(cx, config, built) &&
           JS_DefineFunction(cx, global, "__pelmar_input__", pelmar_input_native, 0, 0) &&
           JS_DefineProperty(cx, global, kConfigGlobal, config_text_getter, config_text_setter,
                             JSPROP_ENUMERATE);
}

bool bind_config_text(JSContext* cx, JS::HandleObject global, std::string_view json) {
    JS::RootedString config(cx, new_json_string(cx, json));
    return config && JS_DefineProperty(cx, global, kConfigGlobal, config, JSPROP_ENUMERATE);
}

// The text main's result was turned into, or the run's error.
std::expected<std::string, std::string> result_text(JSContext* cx, JS::HandleValue rv) {
    JS::RootedString str(cx, JS::ToString(cx, rv));
    if (!str) {
        return std::unexpected("Failed to convert JS result to string: " + take_exception_text(cx));
    }
    bool too_long = false;
    auto utf8 = to_utf8(cx, str, kMaxResultBytes, &too_long);
    if (!utf8) return std::unexpected("Failed to convert JS string to std string");
    if (too_long) return std::unexpected("Script result exceeds maximum allowed size");
    return std::move(*utf8);
}

// What the result's text gives: the mapping, or why there is none.
ScriptOutcome outcome_of_text(const std::string& text, std::string_view profile_name,
                              const RunLog& log) {
    if (text.size() > kMaxResultBytes)
        return failed(log, "Script result exceeds maximum allowed size");
    auto parsed = parse_script_result(text);
    if (!parsed) {
        TLOG_ERROR(Config, "Script execution error: {}. Script name: {}", parsed.error().chained(),
                   profile_name);
        // What the script threw is the one thing that tells its author what went wrong.
        constexpr std::string_view kThrown = "__error_flag__ ";
        if (std::string_view(text).starts_with(kThrown)) {
            return failed(log,
                          "Script execution failed: " + thrown_text(text.substr(kThrown.size())));
        }
        return failed(log, "Script execution failed");
    }
    return ScriptOutcome{lowercase_keys(std::move(*parsed)), log.lines, StopReason::None};
}

ScriptOutcome run_script(std::string_view script, ConfigSource source,
                         std::string_view profile_name, const RunControl& control,
                         std::chrono::nanoseconds cpu_budget) {
    RunLog log;
    auto fail = [&log](std::string error, StopReason why = StopReason::None) {
        return failed(log, std::move(error), why);
    };
    // The checks of the text the script used to be given come first, as they did: the
    // building counts that text and stops at its faults, and whatever fails before the
    // configuration is built has the checks name the outcome first.
    auto fail_unbuilt = [&](std::string error, StopReason why = StopReason::None) {
        if (source.config) {
            auto size = compact_json_size_lowercased(*source.config);
            if (!size) return fail(size.error().chained());
            if (*size > kMaxConfigBytes)
                return fail("Configuration size exceeds maximum allowed size");
        }
        return fail(std::move(error), why);
    };
    if (control.cancelled() || Clock::now() >= control.deadline()) {
        return fail_unbuilt("script stopped before it started", StopReason::Deadline);
    }
    JSContext* cx = thread_context();
    if (!cx) return fail_unbuilt("failed to start the script engine");
    ActiveRun run;
    init_run(run, cx, &control, control.deadline(), cpu_budget);
    RunScope scope(cx, run, &log);

    auto stopped_or = [&](std::string error) {
        StopReason why = run.stop.load();
        if (why == StopReason::Deadline) return fail("script stopped at its deadline", why);
        return fail(std::move(error), why);
    };

    std::string text;
    {
        JS::RootedObject global(cx, new_global(cx));
        if (!global)
            return fail_unbuilt("failed to create the script global: " + take_exception_text(cx));
        JSAutoRealm realm(cx, global);
        JS::RootedObject built(cx);
        JS::RootedValue original_parse(cx);
        JS::RootedValue original_stringify(cx);
        JS::RootedObject object_proto(cx);
        JS::RootedObject array_proto(cx);
        JS::RootedObject token(cx);
        if (!set_up_global(cx, global, &object_proto, &array_proto, &token, &original_stringify))
            return fail_unbuilt("failed to create the script global: " + take_exception_text(cx));
        if (source.config) {
            if (!bind_config_objects(cx, global, *source.config, &built, &original_parse))
                return fail_unbuilt("failed to bind config for script: " + take_exception_text(cx));
        } else if (!bind_config_text(cx, global, source.json)) {
            return fail("failed to bind config for script: " + take_exception_text(cx));
        }
        RunInput input{source.config, built,       original_parse, original_stringify,
                       object_proto,  array_proto, token,          std::nullopt};
        scope.set_input(&input);
        struct InputReset {
            RunScope& scope;
            ~InputReset() { scope.set_input(nullptr); }
        } input_reset{scope};

        auto escaped = escape_profile_name(profile_name);
        if (!escaped) return fail(escaped.error());
        if (run.stop.load() != StopReason::None)
            return stopped_or("main function should return object");

        JS::RootedValue rv(cx);
        const std::string evaluated = evaluation_text(
            script, *escaped,
            source.config ? "__pelmar_input__()" : "JSON.parse(globalThis.__pelmar_config__)");
        const bool evaluated_ok = evaluate(cx, evaluated, &rv);
        const bool token_back = evaluated_ok && rv.isObject() && &rv.toObject() == token.get();
        if (token_back && input.too_large) {
            return fail("Script result exceeds maximum allowed size");
        }
        if (token_back && input.result) {
            return ScriptOutcome{lowercase_keys(std::move(*input.result)), log.lines,
                                 StopReason::None};
        }
        if (!evaluated_ok || !rv.isString()) {
            JS_ClearPendingException(cx);
            return stopped_or("main function should return object");
        }
        auto got = result_text(cx, rv);
        if (!got) return fail(std::move(got.error()));
        text = std::move(*got);
    }
    return outcome_of_text(text, profile_name, log);
}

}  // namespace

ScriptOutcome execute_script(std::string_view script, std::string_view config_json,
                             std::string_view profile_name, const RunControl& control,
                             std::chrono::nanoseconds cpu_budget) {
    return run_script(script, ConfigSource{config_json, nullptr}, profile_name, control,
                      cpu_budget);
}

ScriptOutcome execute_script(std::string_view script, const base::YamlMapping& config,
                             std::string_view profile_name, const RunControl& control,
                             std::chrono::nanoseconds cpu_budget) {
    return run_script(script, ConfigSource{{}, &config}, profile_name, control, cpu_budget);
}

std::expected<void, std::string> check_syntax(std::string_view script, const ScriptLimits& limits) {
    JSContext* cx = thread_context();
    if (!cx) return std::unexpected("failed to start the script engine");
    ActiveRun run;
    init_run(run, cx, nullptr, Clock::now() + limits.deadline, limits.cpu_budget);
    RunScope scope(cx, run, nullptr);

    JS::RootedObject global(cx, new_global(cx));
    if (!global)
        return std::unexpected("failed to create the script global: " + take_exception_text(cx));
    JSAutoRealm realm(cx, global);
    if (!JS::InitRealmStandardClasses(cx)) {
        return std::unexpected("failed to create the script global: " + take_exception_text(cx));
    }
    JS::RootedValue ignored(cx);
    if (!evaluate(cx, kCheckConsole, &ignored)) JS_ClearPendingException(cx);
    if (evaluate(cx, script, &ignored)) return {};
    switch (run.stop.load()) {
        case StopReason::Deadline:
            return std::unexpected("script check timed out after " +
                                   format_deadline(limits.deadline));
        case StopReason::Budget:
            return std::unexpected(std::string("script check ran past its loop budget"));
        case StopReason::None:
            break;
    }
    return std::unexpected(take_exception_text(cx));
}

}  // namespace enhance::script
