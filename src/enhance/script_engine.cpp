// The interpreter side of user scripts. Everything that touches SpiderMonkey lives here.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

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

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "enhance/json_size.hpp"
#include "enhance/script.hpp"
#include "enhance/values.hpp"
#include "logging/log.hpp"
#include "platform/heap.hpp"

namespace enhance::script {

namespace {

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

std::chrono::nanoseconds cpu_now(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return std::chrono::nanoseconds{0};
    return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

// One thread for the whole process. It asks the interpreter of a run to interrupt
// itself once the run is past its deadline, cancelled or over its CPU budget; the
// interrupt callback then ends the run, so a looping script gives its thread back.
class Watchdog {
  public:
    // Never destroyed: runs still under way while the process exits (a pool being shut
    // down) must still be stopped.
    static Watchdog& instance() {
        static Watchdog* w = new Watchdog;
        return *w;
    }

    void add(ActiveRun* run) {
        std::lock_guard lk(mutex_);
        if (!started_) {
            std::thread([this] { loop(); }).detach();
            started_ = true;
        }
        runs_.push_back(run);
        cv_.notify_one();
    }

    // After this returns the watchdog no longer touches run or its context.
    void remove(ActiveRun* run) {
        std::lock_guard lk(mutex_);
        std::erase(runs_, run);
    }

  private:
    // How often CPU budgets and cancellations are looked at.
    static constexpr std::chrono::milliseconds kTick{10};

    Watchdog() = default;
    ~Watchdog() = delete;

    static StopReason due(const ActiveRun& r, Clock::time_point now) {
        if (now >= r.deadline || (r.control && r.control->cancelled())) return StopReason::Deadline;
        if (r.cpu_budget.count() > 0 && cpu_now(r.cpu_clock) - r.cpu_start >= r.cpu_budget) {
            return StopReason::Budget;
        }
        return StopReason::None;
    }

    void loop() {
        std::unique_lock lk(mutex_);
        for (;;) {
            if (runs_.empty()) {
                cv_.wait(lk);
                continue;
            }
            const auto now = Clock::now();
            auto next = now + kTick;
            for (ActiveRun* r : runs_) {
                StopReason why = r->stop.load();
                if (why == StopReason::None) {
                    why = due(*r, now);
                    if (why != StopReason::None) r->stop.store(why);
                }
                if (why != StopReason::None) {
                    // Asked again on every tick until the run is gone: an interrupt that
                    // lands in setup code is spent there and would not stop the script.
                    JS_RequestInterruptCallback(r->cx);
                } else {
                    next = std::min(next, r->deadline);
                }
            }
            cv_.wait_until(lk, next);
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ActiveRun*> runs_;
    bool started_ = false;
};

// ---- one interpreter context per thread that runs scripts ----------------------------

// Promise jobs are dropped: nothing runs after main has returned.
class DropJobQueue final : public JS::JobQueue {
  public:
    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }
    bool enqueuePromiseJob(JSContext*, JS::HandleObject, JS::HandleObject, JS::HandleObject,
                           JS::HandleObject) override {
        return true;
    }
    void runJobs(JSContext*) override {}
    bool empty() const override { return true; }
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override {
        return js::MakeUnique<SavedJobQueue>();
    }
};

// The engine's process-wide state must be shut down before the library's own statics go,
// but only once every thread's context is gone: at exit when none is left, else by the
// last context to go (the runtime's pool threads end when the runtime is destroyed).
// Process-wide because the engine's JS_Init and JS_ShutDown are: once each per process.
struct EngineLife {
    std::mutex mutex;
    bool started = false;
    bool failed = false;
    bool exiting = false;
    bool shut_down = false;
    int live_contexts = 0;
};
constinit EngineLife g_life;

void shutdown_at_exit() {
    std::lock_guard lk(g_life.mutex);
    g_life.exiting = true;
    if (g_life.live_contexts == 0 && !g_life.shut_down) {
        JS_ShutDown();
        g_life.shut_down = true;
    }
}

// Counts a new context in; false once the engine cannot be used.
bool context_starting() {
    std::lock_guard lk(g_life.mutex);
    if (g_life.shut_down || g_life.failed) return false;
    if (!g_life.started) {
        if (!JS_Init()) {
            g_life.failed = true;
            return false;
        }
        g_life.started = true;
        std::atexit(shutdown_at_exit);
    }
    ++g_life.live_contexts;
    return true;
}

void context_gone() {
    std::lock_guard lk(g_life.mutex);
    if (--g_life.live_contexts == 0 && g_life.exiting && !g_life.shut_down) {
        JS_ShutDown();
        g_life.shut_down = true;
    }
}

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

struct ThreadEngine {
    DropJobQueue queue;
    JSContext* cx = nullptr;
    ActiveRun* current = nullptr;
    RunLog* log = nullptr;
    RunInput* input = nullptr;
    ThreadEngine() = default;
    ThreadEngine(const ThreadEngine&) = delete;
    ThreadEngine& operator=(const ThreadEngine&) = delete;
    ~ThreadEngine() {
        if (cx) JS_DestroyContext(cx);
        context_gone();
    }
};

// A run that leaves more than this in the engine's or the C heap gives the free pages
// back: a typical run stays far below.
constexpr std::size_t kKeptHeapBytes = 32u << 20;

// A script that drives the engine's heap this far gets an out-of-memory error.
constexpr uint32_t kHeapMaxBytes = 512u * 1024 * 1024;
constexpr std::size_t kStackQuota = 1024 * 1024;

bool interrupt_callback(JSContext* cx) {
    auto* eng = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    return !(eng && eng->current && eng->current->stop.load() != StopReason::None);
}

std::size_t stack_quota() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size == 0 ? kStackQuota / 4 : std::min(kStackQuota, size / 2);
}

ThreadEngine* thread_engine() {
    thread_local std::unique_ptr<ThreadEngine> engine;
    if (engine) return engine.get();
    if (!context_starting()) return nullptr;
    auto e = std::make_unique<ThreadEngine>();
    e->cx = JS_NewContext(kHeapMaxBytes);
    if (!e->cx) return nullptr;
    JS_SetNativeStackQuota(e->cx, stack_quota());
    JS::SetJobQueue(e->cx, &e->queue);
    if (!JS::InitSelfHostedCode(e->cx)) return nullptr;
    JS_AddInterruptCallback(e->cx, interrupt_callback);
    JS_SetContextPrivate(e->cx, e.get());
    engine = std::move(e);
    return engine.get();
}

// Binds a run to this thread's engine and the watchdog for its lifetime.
class RunScope {
  public:
    RunScope(ThreadEngine& eng, ActiveRun& run, RunLog* log) : eng_(eng), run_(run) {
        eng_.current = &run_;
        eng_.log = log;
        Watchdog::instance().add(&run_);
    }
    ~RunScope() {
        Watchdog::instance().remove(&run_);
        eng_.current = nullptr;
        eng_.log = nullptr;
        // The run's global is unreachable now; collect it before the thread idles. A run that
        // grew the engine's heap past what runs normally need gives the heap's pages back:
        // the engine keeps its emptied chunks, and the C heap its freed pages, resident for
        // the life of the process otherwise. The C heap's go back once the work around the
        // run is over: given back at once, the chain's next steps faulted them in again.
        const bool grown = JS_GetGCParameter(eng_.cx, JSGC_BYTES) > kKeptHeapBytes;
        if (grown) {
            JS::PrepareForFullGC(eng_.cx);
            JS::NonIncrementalGC(eng_.cx, JS::GCOptions::Shrink, JS::GCReason::API);
        } else {
            JS_GC(eng_.cx);
        }
        if (grown || platform::heap::free_bytes() > kKeptHeapBytes)
            platform::heap::trim_when_quiet();
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

  private:
    ThreadEngine& eng_;
    ActiveRun& run_;
};

void init_run(ActiveRun& run, ThreadEngine& eng, const RunControl* control,
              Clock::time_point deadline, std::chrono::nanoseconds budget) {
    run.cx = eng.cx;
    pthread_getcpuclockid(pthread_self(), &run.cpu_clock);
    run.cpu_start = cpu_now(run.cpu_clock);
    run.cpu_budget = budget;
    run.deadline = deadline;
    run.control = control;
}

// ---- conversions ----------------------------------------------------------------------

// Strict: an unpaired surrogate has no UTF-8 form and fails the conversion. A text longer
// than `limit` bytes sets *too_long and is not written: the caller only refuses it.
// Into `out`, whose room is kept from one call to the next.
bool to_utf8_into(JSContext* cx, JS::HandleString str, std::string& out,
                  std::size_t limit = SIZE_MAX, bool* too_long = nullptr) {
    out.clear();
    JSLinearString* linear = JS_EnsureLinearString(cx, str);
    if (!linear) {
        JS_ClearPendingException(cx);
        return false;
    }
    JSString* s = reinterpret_cast<JSString*>(linear);
    JS::AutoCheckCannotGC nogc;
    std::size_t len = 0;
    // Sized exactly before it is written: results hold many thousands of short strings,
    // and room left over in each is memory the run has to fault in.
    if (JS::StringHasLatin1Chars(s)) {
        const JS::Latin1Char* p = JS_GetLatin1StringCharsAndLength(cx, nogc, s, &len);
        std::size_t high = 0;
        for (std::size_t i = 0; i < len; ++i) high += p[i] >> 7;
        if (len + high > limit) {
            if (too_long) *too_long = true;
            return true;
        }
        if (high == 0) {
            out.assign(reinterpret_cast<const char*>(p), len);
            return true;
        }
        out.resize(len + high);
        char* o = out.data();
        for (std::size_t i = 0; i < len; ++i) {
            const unsigned c = p[i];
            if (c < 0x80) {
                *o++ = static_cast<char>(c);
            } else {
                *o++ = static_cast<char>(0xC0 | (c >> 6));
                *o++ = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return true;
    }
    const char16_t* p = JS_GetTwoByteStringCharsAndLength(cx, nogc, s, &len);
    std::size_t size = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const char16_t c = p[i];
        if (c < 0x80) {
            size += 1;
        } else if (c < 0x800) {
            size += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= len || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return false;
            size += 4;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        } else {
            size += 3;
        }
    }
    if (size > limit) {
        if (too_long) *too_long = true;
        return true;
    }
    out.resize(size);
    char* o = out.data();
    for (std::size_t i = 0; i < len; ++i) {
        char32_t c = p[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

std::optional<std::string> to_utf8(JSContext* cx, JS::HandleString str,
                                   std::size_t limit = SIZE_MAX, bool* too_long = nullptr) {
    std::string out;
    if (!to_utf8_into(cx, str, out, limit, too_long)) return std::nullopt;
    return out;
}

// The pending exception's display text; the exception is cleared.
std::string take_exception_text(JSContext* cx) {
    if (!JS_IsExceptionPending(cx)) return "uncatchable exception";
    JS::RootedValue ex(cx);
    JS_GetPendingException(cx, &ex);
    JS_ClearPendingException(cx);
    JS::RootedString s(cx, JS::ToString(cx, ex));
    if (!s) {
        JS_ClearPendingException(cx);
        return "exception without a text form";
    }
    return to_utf8(cx, s).value_or("exception without a text form");
}

bool throw_text(JSContext* cx, const char* message) {
    JSString* s = JS_NewStringCopyZ(cx, message);
    if (!s) return false;
    JS::RootedValue v(cx, JS::StringValue(s));
    JS_SetPendingException(cx, v);
    return false;
}

bool evaluate(JSContext* cx, std::string_view source, JS::MutableHandleValue rv) {
    JS::CompileOptions opts(cx);
    opts.setFileAndLine("script", 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return false;
    return JS::Evaluate(cx, opts, text, rv);
}

JSObject* new_global(JSContext* cx) {
    static const JSClass global_class = {"global", JSCLASS_GLOBAL_FLAGS,
                                         &JS::DefaultGlobalClassOps};
    JS::RealmOptions options;
    return JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options);
}

// ---- the native log function -----------------------------------------------------------

bool pelmar_log_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* eng = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    RunLog* log = eng ? eng->log : nullptr;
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

// ---- the configuration as the interpreter's own objects --------------------------------

// Builds what JSON.parse would make of the configuration's compact JSON text, from the
// tree itself, and counts that text's size on the way. It stops at the first fault the size
// check (compact_json_size_lowercased) would name and once the size is past the limit: the
// caller then has that check name the outcome. One walk instead of two: the check alone
// took a seventh of a run.
class ConfigBuilder {
  public:
    explicit ConfigBuilder(JSContext* cx) : cx_(cx), ids_(cx) {}

    bool top(const base::YamlMapping& config, JS::MutableHandleObject out) {
        const auto entries = lowercased_entries(config);
        if (!add(2 + (entries.empty() ? 0 : entries.size() * 2 - 1))) return false;
        JS::RootedObject obj(cx_, JS_NewPlainObject(cx_));
        if (!obj) return false;
        JS::RootedValue v(cx_);
        JS::RootedId id(cx_);
        for (const auto& [k, val] : entries) {
            if (!key(k, &id) || !value(*val, &v) ||
                !JS_DefinePropertyById(cx_, obj, id, v, JSPROP_ENUMERATE))
                return false;
        }
        out.set(obj);
        return true;
    }

  private:
    bool add(std::size_t n) {
        size_ += n;
        return size_ <= kMaxConfigBytes;
    }

    // The text's size of s, or nothing when s is not UTF-8; ascii tells whether it is ASCII.
    static std::optional<std::size_t> quoted_size(std::string_view s, bool& ascii) {
        unsigned high = 0;
        const std::size_t n = s.size() + 2 + json_size::escapes(s.data(), s.size(), high);
        ascii = high < 0x80;
        if (!ascii && base::utf8::first_invalid(s)) return std::nullopt;
        return n;
    }

    // Counted as a value of the text.
    JSString* new_string(std::string_view s) {
        bool ascii = false;
        auto size = quoted_size(s, ascii);
        if (!size || !add(*size)) return nullptr;
        return ascii ? JS_NewStringCopyN(cx_, s.data(), s.size())
                     : JS_NewStringCopyUTF8N(cx_, JS::UTF8Chars(s.data(), s.size()));
    }

    // Key names repeat across thousands of entries: each is made an id, and its size
    // counted, once per run.
    bool key(std::string_view name, JS::MutableHandleId out) {
        if (auto it = index_.find(name); it != index_.end()) {
            out.set(ids_[it->second.first]);
            return add(it->second.second);
        }
        bool ascii = false;
        auto size = quoted_size(name, ascii);
        if (!size || !add(*size)) return false;
        JS::RootedString str(
            cx_, ascii ? JS_AtomizeStringN(cx_, name.data(), name.size())
                       : JS_NewStringCopyUTF8N(cx_, JS::UTF8Chars(name.data(), name.size())));
        if (!str || !JS_StringToId(cx_, str, out) || !ids_.append(out.get())) return false;
        index_.emplace(std::string(name), std::pair{ids_.length() - 1, *size});
        return true;
    }

    bool key_of(const base::YamlValue& k, JS::MutableHandleId out) {
        const base::YamlValue& key_value = k.untagged();
        if (auto t = key_value.as_str()) return key(*t, out);
        if (auto b = key_value.as_bool()) return key(*b ? "true" : "false", out);
        if (!key_value.is_number()) return false;  // the check's "key must be a string"
        return key(number_json_text(key_value), out);
    }

    bool number(const base::YamlValue& v, JS::MutableHandleValue out) {
        if (v.is_u64()) {
            const unsigned long long u = *v.as_u64();
            out.set(JS::NumberValue(static_cast<double>(u)));
            return add(json_size::integer_digits(u));
        }
        if (v.is_f64()) {
            const double d = *v.as_f64();
            if (std::isfinite(d))
                out.set(JS::NumberValue(d));
            else
                out.setNull();
            return add(number_json_text(v).size());
        }
        const long long i = *v.as_i64();
        out.set(JS::NumberValue(static_cast<double>(i)));
        return add(json_size::signed_digits(i));
    }

    bool value(const base::YamlValue& v, JS::MutableHandleValue out) {
        switch (v.kind()) {
            case base::YamlKind::Null:
                out.setNull();
                return add(4);
            case base::YamlKind::Bool:
                out.setBoolean(*v.as_bool());
                return add(*v.as_bool() ? 4 : 5);
            case base::YamlKind::Number:
                return number(v, out);
            case base::YamlKind::String: {
                JSString* str = new_string(*v.as_str());
                if (!str) return false;
                out.setString(str);
                return true;
            }
            case base::YamlKind::Sequence: {
                const auto& seq = *v.as_sequence();
                if (!add(2 + (seq.empty() ? 0 : seq.size() - 1))) return false;
                JS::RootedValueVector elems(cx_);
                if (!elems.reserve(seq.size())) return false;
                JS::RootedValue e(cx_);
                for (const auto& item : seq) {
                    if (!value(item, &e) || !elems.append(e)) return false;
                }
                JSObject* arr = JS::NewArrayObject(cx_, elems);
                if (!arr) return false;
                out.setObject(*arr);
                return true;
            }
            case base::YamlKind::Mapping: {
                const auto& map = *v.as_mapping();
                if (!add(2 + (map.empty() ? 0 : map.size() * 2 - 1))) return false;
                JS::RootedObject obj(cx_, JS_NewPlainObject(cx_));
                if (!obj) return false;
                JS::RootedValue e(cx_);
                JS::RootedId id(cx_);
                for (const auto& [k, item] : map) {
                    if (!key_of(k, &id) || !value(item, &e) ||
                        !JS_DefinePropertyById(cx_, obj, id, e, JSPROP_ENUMERATE))
                        return false;
                }
                out.setObject(*obj);
                return true;
            }
            case base::YamlKind::Tagged:
                return value(v.as_tagged()->value, out);
        }
        out.setNull();
        return add(4);
    }

    JSContext* cx_;
    JS::RootedIdVector ids_;
    // Looked up by the tree's own text, not a copy of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    // A key's text: its id's place in ids_ and its size in the text.
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>, TextHash, std::equal_to<>>
        index_;
    std::size_t size_ = 0;
};

// The script's argument: the built objects, unless the script replaced JSON.parse, which
// then gets the configuration's text as it always did.
bool pelmar_input_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* eng = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    RunInput* in = eng ? eng->input : nullptr;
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

// Plain ASCII is taken over as Latin-1 text, which skips the UTF-8 decoding.
JSString* new_json_string(JSContext* cx, std::string_view json) {
    const bool ascii = std::all_of(json.begin(), json.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? JS_NewStringCopyN(cx, json.data(), json.size())
                 : JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(json.data(), json.size()));
}

constexpr const char* kConfigGlobal = "__pelmar_config__";

// The getter of the configuration's text in a run handed the objects: the text is made on
// the first read only, so a script that never reads it pays nothing, and then stays as
// the data property a run handed the text has. The builder has already refused a
// configuration whose text is past the limit.
bool config_text_getter(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* eng = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    RunInput* in = eng ? eng->input : nullptr;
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

// Reads main's result straight into a mapping: what JSON.stringify and parse_script_result
// together would give, and the size of the text in between. Only values whose text form
// runs none of the script's code and holds no surprise are read (plain objects and arrays
// of plain data); for anything else (proxies, accessors, toJSON, holes, class instances,
// functions, big integers, lone surrogates, deep nesting) it declines before any of the
// script's code could have run, and the text path takes over. Once the text is past the
// size limit nothing more is converted or kept: the rest is only looked over, and when it
// is plain data too the text would have been refused for its size.
class ResultReader {
  public:
    enum class Outcome { Read, Declined, Stopped, TooLarge };

    ResultReader(JSContext* cx, JS::HandleObject object_proto, JS::HandleObject array_proto)
        : cx_(cx),
          object_proto_(object_proto),
          array_proto_(array_proto),
          to_json_(cx),
          key_ids_(cx) {}

    Outcome top(JS::HandleObject obj, base::YamlMapping& out) {
        JSString* name = JS_AtomizeString(cx_, "toJSON");
        if (!name || !JS_StringToId(cx_, JS::RootedString(cx_, name), &to_json_)) {
            JS_ClearPendingException(cx_);
            return Outcome::Declined;
        }
        JS::RootedObject array_proto_proto(cx_);
        bool ordinary = false;
        if (!JS_GetPrototypeIfOrdinary(cx_, array_proto_, &ordinary, &array_proto_proto) ||
            !ordinary || array_proto_proto != object_proto_ || has_to_json(object_proto_) ||
            has_to_json(array_proto_)) {
            return give_up();
        }
        if (kind(obj) != Kind::Object) return give_up();
        base::YamlValue v;
        read_object(obj, v, 1);
        if (outcome_ != Outcome::Read) return outcome_;
        if (over_) return Outcome::TooLarge;
        out = std::move(*v.as_mapping_mut());
        return Outcome::Read;
    }

    std::size_t text_size() const { return size_; }

  private:
    enum class Kind { Object, Array, Other };
    static constexpr std::size_t kMaxDepth = 128;
    static constexpr unsigned kInterruptEvery = 1024;

    Outcome give_up() {
        JS_ClearPendingException(cx_);
        if (outcome_ == Outcome::Read) outcome_ = Outcome::Declined;
        return outcome_;
    }

    bool ok() const { return outcome_ == Outcome::Read; }

    // True also when the answer is unknown: either way the reader declines.
    bool has_to_json(JS::HandleObject obj) {
        bool found = true;
        if (!JS_HasOwnPropertyById(cx_, obj, to_json_, &found)) return true;
        return found;
    }

    Kind kind(JS::HandleObject obj) {
        if (js::IsProxy(obj) || js::IsFunctionObject(obj)) return Kind::Other;
        JS::RootedObject proto(cx_);
        bool ordinary = false;
        if (!JS_GetPrototypeIfOrdinary(cx_, obj, &ordinary, &proto) || !ordinary)
            return Kind::Other;
        Kind k = Kind::Other;
        if (JS::GetClass(obj) == js::ObjectClassPtr) {
            if (proto == object_proto_ || !proto) k = Kind::Object;
        } else {
            bool is_array = false;
            if (!JS::IsArrayObject(cx_, obj, &is_array)) return Kind::Other;
            if (is_array && proto == array_proto_) k = Kind::Array;
        }
        if (k != Kind::Other && has_to_json(obj)) return Kind::Other;
        return k;
    }

    bool add_size(std::size_t n) {
        size_ += n;
        if (size_ > kMaxResultBytes) over_ = true;
        return ok();
    }

    // A string's text has at least a byte per unit: one that cannot fit is not converted
    // (its characters are not even made flat), it only takes the size past the limit.
    bool fits(JSString* s, std::size_t besides) {
        if (!over_ && size_ + JS_GetStringLength(s) + besides > kMaxResultBytes) over_ = true;
        return !over_;
    }

    bool tick() {
        if (++nodes_ % kInterruptEvery == 0 && !JS_CheckForInterrupt(cx_)) {
            outcome_ = Outcome::Stopped;
        }
        return ok();
    }

    // Into text_, which a value then copies: one buffer for every string read.
    bool text(JSString* s) {
        JS::RootedString str(cx_, s);
        if (!to_utf8_into(cx_, str, text_)) {
            give_up();
            return false;
        }
        return true;
    }

    // The key's text in *out (empty when it no longer fits), counted with its colon.
    bool key_text(JS::HandleId id, const base::YamlValue*& out) {
        if (id.isInt()) {
            key_scratch_ = base::YamlValue(std::to_string(id.toInt()));
            out = &key_scratch_;
            return add_size(json_size::quoted(*key_scratch_.as_str()) + 1);
        }
        if (!id.isString()) {
            give_up();
            return false;
        }
        // Found by its atom's address, and taken only while the rooted id at the entry's
        // place is still that atom: a moving collection updates the rooted ids, not the map.
        JSString* atom = id.toString();
        if (auto it = keys_.find(atom); it != keys_.end() && key_ids_[it->second.slot] == id) {
            out = &it->second.text;
            return add_size(it->second.size + 1);
        }
        key_scratch_ = base::YamlValue();
        out = &key_scratch_;
        if (!fits(atom, 3)) return true;
        if (!text(atom)) return false;
        const std::size_t size = json_size::quoted(text_);
        if (!key_ids_.append(id)) {
            give_up();
            return false;
        }
        KeyEntry& entry = keys_[atom];
        entry = KeyEntry{key_ids_.length() - 1, base::YamlValue(text_), size};
        out = &entry.text;
        return add_size(size + 1);
    }

    // A string value read straight from plain ASCII characters, which are its UTF-8 text
    // already; any other string goes through text_.
    bool string_value(JSString* s, base::YamlValue& out) {
        if (!fits(s, 2)) return true;
        if (JS::shadow::AsShadowString(s)->isLinear() && JS::StringHasLatin1Chars(s)) {
            JSLinearString* linear = reinterpret_cast<JSLinearString*>(s);
            JS::AutoCheckCannotGC nogc;
            const JS::Latin1Char* p = JS::GetLatin1LinearStringChars(nogc, linear);
            const std::size_t len = JS::GetLinearStringLength(linear);
            unsigned high = 0;
            const std::size_t escapes = json_size::escapes(p, len, high);
            if (high < 0x80) {
                out = base::YamlValue(std::string_view(reinterpret_cast<const char*>(p), len));
                return add_size(len + 2 + escapes);
            }
        }
        if (!text(s)) return false;
        out = base::YamlValue(text_);
        return add_size(json_size::quoted(text_));
    }

    // A number as the text path reads it back: integers as JS writes them (a large one by
    // its shortest digits padded with zeros), unsigned unless negative, others as doubles.
    bool number(double d, base::YamlValue& out) {
        if (!std::isfinite(d)) {
            out = base::YamlValue();
            return add_size(4);
        }
        if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
            if (d < 0) {
                const auto i = static_cast<long long>(d);
                out = base::YamlValue(i);
                return add_size(json_size::signed_digits(i));
            }
            const auto u = static_cast<unsigned long long>(d);
            out = base::YamlValue(u);
            return add_size(json_size::integer_digits(u));
        }
        char buf[JS::MaximumNumberToStringLength];
        JS::NumberToString(d, buf);
        const std::size_t len = std::strlen(buf);
        const char* first = buf;
        const char* last = buf + len;
        out = base::YamlValue(d);
        if (std::find_if(first, last, [](char c) { return c == '.' || c == 'e'; }) == last) {
            if (*first == '-') {
                long long i = 0;
                auto [p, ec] = std::from_chars(first, last, i);
                if (ec == std::errc() && p == last) out = base::YamlValue(i);
            } else {
                unsigned long long u = 0;
                auto [p, ec] = std::from_chars(first, last, u);
                if (ec == std::errc() && p == last) out = base::YamlValue(u);
            }
        }
        return add_size(len);
    }

    // False when the member is left out of an object (null in an array), as the text
    // leaves out undefined and symbols.
    bool value(JS::HandleValue v, base::YamlValue& out, std::size_t depth, bool& present) {
        present = true;
        if (!tick()) return false;
        if (v.isNull()) {
            out = base::YamlValue();
            return add_size(4);
        }
        if (v.isBoolean()) {
            out = base::YamlValue(v.toBoolean());
            return add_size(v.toBoolean() ? 4 : 5);
        }
        if (v.isInt32()) {
            const std::int32_t i = v.toInt32();
            if (i < 0)
                out = base::YamlValue(static_cast<long long>(i));
            else
                out = base::YamlValue(static_cast<unsigned long long>(i));
            return add_size(json_size::signed_digits(i));
        }
        if (v.isDouble()) return number(v.toDouble(), out);
        if (v.isString()) return string_value(v.toString(), out);
        if (v.isUndefined() || v.isSymbol()) {
            present = false;
            return true;
        }
        if (!v.isObject()) {
            give_up();  // big integers: the text path throws
            return false;
        }
        JS::RootedObject obj(cx_, &v.toObject());
        switch (kind(obj)) {
            case Kind::Object:
                return read_object(obj, out, depth + 1);
            case Kind::Array:
                return read_array(obj, out, depth + 1);
            case Kind::Other:
                break;
        }
        give_up();
        return false;
    }

    // The own data property's value; false for accessors and missing ones.
    bool data(JS::HandleObject obj, JS::HandleId id, JS::MutableHandleValue out) {
        JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx_);
        if (!JS_GetOwnPropertyDescriptorById(cx_, obj, id, &desc) || desc.isNothing() ||
            !desc->isDataDescriptor()) {
            give_up();
            return false;
        }
        out.set(desc->value());
        return true;
    }

    bool read_object(JS::HandleObject obj, base::YamlValue& out, std::size_t depth) {
        if (depth > kMaxDepth) {
            give_up();
            return false;
        }
        JS::Rooted<JS::IdVector> ids(cx_, JS::IdVector(cx_));
        if (!JS_Enumerate(cx_, obj, &ids)) {
            give_up();
            return false;
        }
        base::YamlMapping map;
        map.reserve(ids.length());
        JS::RootedId id(cx_);
        JS::RootedValue member(cx_);
        std::size_t written = 0;
        if (!add_size(2)) return false;
        for (std::size_t i = 0; i < ids.length(); ++i) {
            id = ids[i];
            if (!data(obj, id, &member)) return false;
            base::YamlValue item;
            bool present = true;
            if (!value(member, item, depth, present)) return false;
            if (!present) continue;
            const base::YamlValue* key = nullptr;
            if (!key_text(id, key) || (written++ > 0 && !add_size(1))) return false;
            if (!over_) map.push_back(*key, std::move(item));
        }
        out = base::YamlValue(std::move(map));
        return true;
    }

    bool read_array(JS::HandleObject obj, base::YamlValue& out, std::size_t depth) {
        if (depth > kMaxDepth) {
            give_up();
            return false;
        }
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx_, obj, &length)) {
            give_up();
            return false;
        }
        base::YamlSequence seq;
        // The commas first: a long sparse array is past the limit before room is made.
        if (!add_size(2 + (length ? length - 1 : 0))) return false;
        if (!over_) seq.reserve(length);
        JS::RootedId id(cx_);
        JS::RootedValue element(cx_);
        base::YamlValue scratch;
        for (uint32_t i = 0; i < length; ++i) {
            if (i <= JS::PropertyKey::IntMax) {
                id = JS::PropertyKey::Int(static_cast<int32_t>(i));
            } else if (!JS_IndexToId(cx_, i, &id)) {
                give_up();
                return false;
            }
            if (!data(obj, id, &element)) return false;
            if (!over_) seq.emplace_back();
            bool present = true;
            if (!value(element, over_ ? scratch : seq.back(), depth, present)) return false;
            if (!present && !add_size(4)) return false;
        }
        out = base::YamlValue(std::move(seq));
        return true;
    }

    JSContext* cx_;
    JS::HandleObject object_proto_;
    JS::HandleObject array_proto_;
    JS::RootedId to_json_;
    Outcome outcome_ = Outcome::Read;
    std::size_t size_ = 0;
    bool over_ = false;
    unsigned nodes_ = 0;
    std::string text_;
    struct KeyEntry {
        std::size_t slot = 0;  // of the id in key_ids_
        base::YamlValue text;
        std::size_t size = 0;  // quoted, in the text
    };
    JS::RootedIdVector key_ids_;
    std::unordered_map<JSString*, KeyEntry> keys_;
    base::YamlValue key_scratch_;
};

// `j.stringify(value)` as main's result is handed over: read straight into a mapping when
// the stringify is the engine's own and the value is plain data (the token then stands
// for the result), else the call itself.
bool pelmar_result_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto* eng = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    RunInput* in = eng ? eng->input : nullptr;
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
        ResultReader reader(cx, in->object_proto, in->array_proto);
        base::YamlMapping read;
        JS::RootedObject obj(cx, &result.toObject());
        switch (reader.top(obj, read)) {
            case ResultReader::Outcome::Read:
                in->result = std::move(read);
                args.rval().setObject(*in->token);
                return true;
            case ResultReader::Outcome::TooLarge:
                in->too_large = true;
                args.rval().setObject(*in->token);
                return true;
            case ResultReader::Outcome::Stopped:
                return false;
            case ResultReader::Outcome::Declined:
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

ScriptOutcome run_script(std::string_view script, ConfigSource source,
                         std::string_view profile_name, const RunControl& control,
                         std::chrono::nanoseconds cpu_budget) {
    RunLog log;
    auto fail = [&log](std::string error, StopReason why = StopReason::None) {
        return ScriptOutcome{std::unexpected(std::move(error)), log.lines, why};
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
    ThreadEngine* eng = thread_engine();
    if (!eng) return fail_unbuilt("failed to start the script engine");
    JSContext* cx = eng->cx;
    ActiveRun run;
    init_run(run, *eng, &control, control.deadline(), cpu_budget);
    RunScope scope(*eng, run, &log);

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
        if (!JS::InitRealmStandardClasses(cx)) {
            return fail_unbuilt("failed to create the script global: " + take_exception_text(cx));
        }
        if (!JS_DefineFunction(cx, global, "__pelmar_log__", pelmar_log_native, 2, 0)) {
            JS_ClearPendingException(cx);
        }
        JS::RootedValue ignored(cx);
        if (!evaluate(cx, kConsoleShim, &ignored)) JS_ClearPendingException(cx);

        JS::RootedObject built(cx);
        JS::RootedValue original_parse(cx);
        JS::RootedValue original_stringify(cx);
        JS::RootedObject object_proto(cx, JS::GetRealmObjectPrototype(cx));
        JS::RootedObject array_proto(cx, JS::GetRealmArrayPrototype(cx));
        JS::RootedObject token(cx, JS_NewPlainObject(cx));
        {
            JS::RootedValue json(cx);
            if (!object_proto || !array_proto || !token ||
                !JS_GetProperty(cx, global, "JSON", &json) || !json.isObject() ||
                !JS_GetProperty(cx, JS::RootedObject(cx, &json.toObject()), "stringify",
                                &original_stringify) ||
                !original_stringify.isObject() ||
                !JS_DefineFunction(cx, global, "__pelmar_result__", pelmar_result_native, 3, 0)) {
                return fail_unbuilt("failed to create the script global: " +
                                    take_exception_text(cx));
            }
        }
        if (source.config) {
            JS::RootedValue json(cx);
            ConfigBuilder builder(cx);
            // Everything built lives through the run: made straight in the tenured heap it
            // is not copied out of the nursery by every minor collection on the way.
            JS::AutoDisableGenerationalGC tenured(cx);
            if (!JS_GetProperty(cx, global, "JSON", &json) || !json.isObject() ||
                !JS_GetProperty(cx, JS::RootedObject(cx, &json.toObject()), "parse",
                                &original_parse) ||
                !builder.top(*source.config, &built) ||
                !JS_DefineFunction(cx, global, "__pelmar_input__", pelmar_input_native, 0, 0) ||
                !JS_DefineProperty(cx, global, kConfigGlobal, config_text_getter,
                                   config_text_setter, JSPROP_ENUMERATE)) {
                return fail_unbuilt("failed to bind config for script: " + take_exception_text(cx));
            }
        } else {
            JS::RootedString config(cx, new_json_string(cx, source.json));
            if (!config ||
                !JS_DefineProperty(cx, global, kConfigGlobal, config, JSPROP_ENUMERATE)) {
                return fail("failed to bind config for script: " + take_exception_text(cx));
            }
        }
        RunInput input{source.config, built,       original_parse, original_stringify,
                       object_proto,  array_proto, token,          std::nullopt};
        eng->input = &input;
        struct InputReset {
            ThreadEngine* eng;
            ~InputReset() { eng->input = nullptr; }
        } input_reset{eng};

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
        JS::RootedString str(cx, JS::ToString(cx, rv));
        if (!str) {
            return fail("Failed to convert JS result to string: " + take_exception_text(cx));
        }
        bool too_long = false;
        auto utf8 = to_utf8(cx, str, kMaxResultBytes, &too_long);
        if (!utf8) return fail("Failed to convert JS string to std string");
        if (too_long) return fail("Script result exceeds maximum allowed size");
        text = std::move(*utf8);
    }

    if (text.size() > kMaxResultBytes) return fail("Script result exceeds maximum allowed size");
    auto parsed = parse_script_result(text);
    if (!parsed) {
        TLOG_ERROR(Config, "Script execution error: {}. Script name: {}", parsed.error().chained(),
                   profile_name);
        // What the script threw is the one thing that tells its author what went wrong.
        constexpr std::string_view kThrown = "__error_flag__ ";
        if (std::string_view(text).starts_with(kThrown))
            return fail("Script execution failed: " + thrown_text(text.substr(kThrown.size())));
        return fail("Script execution failed");
    }
    return ScriptOutcome{lowercase_keys(std::move(*parsed)), log.lines, StopReason::None};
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
    ThreadEngine* eng = thread_engine();
    if (!eng) return std::unexpected("failed to start the script engine");
    JSContext* cx = eng->cx;
    ActiveRun run;
    init_run(run, *eng, nullptr, Clock::now() + limits.deadline, limits.cpu_budget);
    RunScope scope(*eng, run, nullptr);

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
