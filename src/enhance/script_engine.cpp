// The interpreter side of user scripts: the engine's life, its context on each thread
// that runs scripts, the watchdog that stops a run, and the texts in and out of it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "enhance/script_engine.hpp"
#include "platform/heap.hpp"

namespace enhance::script {

namespace {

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

ThreadEngine& engine_of(JSContext* cx) {
    return *static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
}

}  // namespace

JSContext* thread_context() {
    ThreadEngine* eng = thread_engine();
    return eng ? eng->cx : nullptr;
}

RunLog* current_log(JSContext* cx) {
    auto* eng = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    return eng ? eng->log : nullptr;
}

RunInput* current_input(JSContext* cx) {
    auto* eng = static_cast<ThreadEngine*>(JS_GetContextPrivate(cx));
    return eng ? eng->input : nullptr;
}

RunScope::RunScope(JSContext* cx, ActiveRun& run, RunLog* log) : cx_(cx), run_(run) {
    ThreadEngine& eng = engine_of(cx_);
    eng.current = &run_;
    eng.log = log;
    Watchdog::instance().add(&run_);
}

RunScope::~RunScope() {
    Watchdog::instance().remove(&run_);
    ThreadEngine& eng = engine_of(cx_);
    eng.current = nullptr;
    eng.log = nullptr;
    // the engine keeps its emptied chunks, and the C heap its freed pages, resident for
    // the life of the process otherwise. The C heap's go back once the work around the
    // run is over: given back at once, the chain's next steps faulted them in again.
    const bool grown = JS_GetGCParameter(cx_, JSGC_BYTES) > kKeptHeapBytes;
    if (grown) {
        JS::PrepareForFullGC(cx_);
        JS::NonIncrementalGC(cx_, JS::GCOptions::Shrink, JS::GCReason::API);
    } else {
        JS_GC(cx_);
    }
    if (grown || platform::heap::free_bytes() > kKeptHeapBytes) platform::heap::trim_when_quiet();
}

void RunScope::set_input(RunInput* input) {
    engine_of(cx_).input = input;
}

void init_run(ActiveRun& run, JSContext* cx, const RunControl* control, Clock::time_point deadline,
              std::chrono::nanoseconds budget) {
    run.cx = cx;
    pthread_getcpuclockid(pthread_self(), &run.cpu_clock);
    run.cpu_start = cpu_now(run.cpu_clock);
    run.cpu_budget = budget;
    run.deadline = deadline;
    run.control = control;
}

// ---- texts in and out of the interpreter -----------------------------------------------

bool to_utf8_into(JSContext* cx, JS::HandleString str, std::string& out, std::size_t limit,
                  bool* too_long) {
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

std::optional<std::string> to_utf8(JSContext* cx, JS::HandleString str, std::size_t limit,
                                   bool* too_long) {
    std::string out;
    if (!to_utf8_into(cx, str, out, limit, too_long)) return std::nullopt;
    return out;
}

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

JSString* new_json_string(JSContext* cx, std::string_view json) {
    const bool ascii = std::all_of(json.begin(), json.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? JS_NewStringCopyN(cx, json.data(), json.size())
                 : JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(json.data(), json.size()));
}

}  // namespace enhance::script
