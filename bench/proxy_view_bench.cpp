// The proxies page's view for a core with 1,000, 10,000 and 50,000 nodes as the core writes
// them (core_proxies.hpp): the assembly alone (after the core's replies are read), the
// assembly with its JSON form, and the whole command against the stand-in core, beside a
// plain decode of the same /proxies reply. The whole command's steps are timed on their own
// too: the reply's transfer undecoded, the view's own decode (which keeps only what the view
// shows), alone and in the command's runs side by side, the assembly and the answer's
// text. The figures that count are the paired ratios printed at the end, at each size
// (PV_NO_PAIRED=1 leaves them out, for profiling one benchmark; PV_STEP counts one step, at
// PV_NODES nodes, 10,000 unless set).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <string_view>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "app_runtime.hpp"
#include "base/runtime.hpp"
#include "base/seam.hpp"
#include "cmd/runtime.hpp"
#include "config/config.hpp"
#include "core/proxy_view.hpp"
#include "core_proxies.hpp"
#include "dravlin/client/http_client.hpp"
#include "dravlin/client/operations.hpp"
#include "dravlin/client/rest.hpp"
#include "dravlin/client/state.hpp"
#include "ipc/handler.hpp"
#include "ipc/proxy_view_types.hpp"
#include "paired.hpp"
#include "platform/heap.hpp"
#include "support/neighbours.hpp"
#include "support/own_config.hpp"
#include "support/standin_core.hpp"
#include "support/temp_home.hpp"
#include "test_world.hpp"

namespace proxy_view_bench {
namespace {

using Json = nlohmann::ordered_json;
namespace pv = core::proxy_view;

constexpr std::size_t kSizes[] = {1'000, 10'000, 50'000};

// The replies the stand-in core serves and the benches read: one size at a time.
std::size_t& nodes_in_use() {
    static std::size_t n = 10'000;
    return n;
}

const bench::CoreProxies& replies_of(std::size_t nodes) {
    static std::map<std::size_t, bench::CoreProxies> made;
    auto at = made.find(nodes);
    if (at == made.end()) at = made.emplace(nodes, bench::core_proxies(nodes)).first;
    return at->second;
}

const bench::CoreProxies& replies() {
    return replies_of(nodes_in_use());
}

const std::string& body() {
    return replies().proxies;
}

// The groups in the reverse of the core's order, so the view's order is seen to follow the
// runtime file's; the URL-test group takes the subscriptions' nodes.
base::YamlMapping runtime_config() {
    base::YamlSequence groups;
    const auto& names = replies().groups;
    for (auto g = names.rbegin(); g != names.rend(); ++g) {
        base::YamlMapping m;
        m.insert("name", *g);
        if (*g == "auto") {
            base::YamlSequence use;
            use.push_back(base::YamlValue("sub-a"));
            use.push_back(base::YamlValue("sub-b"));
            m.insert("use", base::YamlValue(std::move(use)));
        }
        groups.push_back(base::YamlValue(std::move(m)));
    }
    base::YamlMapping providers;
    for (const char* p : {"sub-a", "sub-b"}) {
        base::YamlMapping def;
        def.insert("type", "http");
        providers.insert(p, base::YamlValue(std::move(def)));
    }
    base::YamlMapping c;
    c.insert("proxy-providers", base::YamlValue(std::move(providers)));
    c.insert("proxy-groups", base::YamlValue(std::move(groups)));
    return c;
}

// The reply as the command reads it: only what the view shows is kept.
const dravlin::models::ShownProxies& shown() {
    static std::map<const bench::CoreProxies*, dravlin::models::ShownProxies> made;
    auto at = made.find(&replies());
    if (at == made.end())
        at = made.emplace(&replies(), *dravlin::models::read_shown_proxies_body(body())).first;
    return at->second;
}

dravlin::models::ShownProxies decoded() {
    return shown();
}

const dravlin::models::ShownProxyProviders& providers() {
    static std::map<const bench::CoreProxies*, dravlin::models::ShownProxyProviders> made;
    auto at = made.find(&replies());
    if (at == made.end())
        at = made.emplace(&replies(),
                          *dravlin::models::read_shown_proxy_providers(replies().providers))
                 .first;
    return at->second;
}

// Every node a record (the subscriptions' ones under their provider), every group but
// GLOBAL in the runtime file's order, every member found.
bool correct(const pv::ProxyViewV1& v) {
    const auto& r = replies();
    if (v.records.size() != r.nodes || v.groups.size() != r.groups.size() || !v.global ||
        v.order_source != pv::ProxyViewOrderSource::Runtime ||
        v.groups[0].name != r.groups.back() || v.providers.size() != 2)
        return false;
    for (const auto& g : v.groups)
        for (const auto& m : g.members)
            if (std::holds_alternative<pv::ProxyMemberRef::Unresolved>(m.value)) return false;
    return true;
}

pv::ProxyViewV1 assemble_view(const base::YamlMapping& config) {
    return pv::build_groups(pv::group_names(&config), decoded(), pv::group_members(&config),
                            providers());
}

void BM_PlainDecode(benchmark::State& st) {
    for (auto _ : st) {
        auto p = dravlin::models::read_proxies_body(body());
        if (!p || p->proxies.size() != replies().entries) st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(p);
    }
}

void BM_ShownDecode(benchmark::State& st) {
    for (auto _ : st) {
        auto p = dravlin::models::read_shown_proxies_body(body());
        if (!p || p->size() != replies().entries) st.SkipWithError("decode failed");
        benchmark::DoNotOptimize(p);
    }
}

enum class Answer { None, Tree, Text };

void BM_Assembly(benchmark::State& st, Answer answer) {
    const auto config = runtime_config();
    for (auto _ : st) {
        st.PauseTiming();
        auto proxies = decoded();
        st.ResumeTiming();
        auto v = pv::build_groups(pv::group_names(&config), std::move(proxies),
                                  pv::group_members(&config), providers());
        if (answer == Answer::Tree) benchmark::DoNotOptimize(ipc::proxy_view_to_json(v));
        if (answer == Answer::Text) {
            ipc::TextBytes out;
            ipc::write_proxy_view_text(v, out);
            benchmark::DoNotOptimize(out);
        }
        st.PauseTiming();
        if (!correct(v)) st.SkipWithError("wrong view");
        st.ResumeTiming();
    }
}

// The view's text alone, from an assembled view.
void BM_AnswerText(benchmark::State& st) {
    const auto config = runtime_config();
    const auto v = assemble_view(config);
    for (auto _ : st) {
        ipc::TextBytes out;
        ipc::write_proxy_view_text(v, out);
        benchmark::DoNotOptimize(out);
    }
}

base::Runtime& runtime() {
    return bench::app_runtime();
}

dravlin::mihomo::ControllerSettings& core_settings() {
    static dravlin::mihomo::ControllerSettings s;
    return s;
}

// The client of the stand-in core, and a manager over it for the command's context.
std::shared_ptr<dravlin::mihomo::Mihomo>& core_client() {
    static std::shared_ptr<dravlin::mihomo::Mihomo> client;
    return client;
}
const cmd::runtime::Context& commands() {
    static tw_test::TestManager managed{core_client()};
    static const cmd::runtime::Context context{managed.manager, tw_test::own_config()};
    return context;
}

template <class T>
T run(boost::asio::awaitable<T> a) {
    return boost::asio::co_spawn(runtime().task_executor(), std::move(a), boost::asio::use_future)
        .get();
}

// The stand-in core serves the replies of the size in use, and the runtime record holds the
// groups' order; `use` changes the size.
tw_test::StandinCore* serving() {
    static tw_test::StandinCore* core = nullptr;
    if (core) return core;
    static tw_test::StandinCore standin;
    core = &standin;
    dravlin::mihomo::ControllerSettings s;
    s.protocol = dravlin::mihomo::Protocol::LocalSocket;
    s.socket_path = standin.socket_path();
    s.client = *dravlin::mihomo::build_http_client(s.protocol, s.socket_path);
    core_settings() = s;
    core_client() = dravlin::mihomo::create_state(std::move(s), runtime().executor());
    return core;
}

void use(std::size_t nodes) {
    nodes_in_use() = nodes;
    serving()->script(
        Json::array({Json{{"path", "/proxies"}, {"body", body()}},
                     Json{{"path", "/providers/proxies"}, {"body", replies().providers}}}));
    run([]() -> boost::asio::awaitable<int> {
        auto d = co_await tw_test::own_config().runtime();
        d.edit_draft([](config::runtime::IRuntime& r) { r.config = runtime_config(); });
        d.apply();
        co_return 0;
    }());
    // The command reads what the benches read: checked once per size.
    const bool right = run([]() -> boost::asio::awaitable<bool> {
        auto v = co_await pv::build_proxy_view(*core_client(), tw_test::own_config());
        co_return v&& correct(*v);
    }());
    if (!right) {
        std::fprintf(stderr, "the view of %zu nodes is not the one expected\n", nodes);
        std::abort();
    }
}

void serve_core() {
    static bool served = false;
    if (served) return;
    served = true;
    use(nodes_in_use());
}

// The /proxies reply as the command's client reads it, not decoded.
std::size_t fetch() {
    return run([]() -> boost::asio::awaitable<std::size_t> {
        auto req = dravlin::mihomo::send_request(core_settings(), "GET", "/proxies");
        if (!req) std::abort();
        auto client = req->client;
        auto reply = co_await client->send(std::move(*req));
        if (!reply || reply->status() != 200) std::abort();
        auto text = co_await reply->read_body();
        if (!text || text->size() != body().size()) std::abort();
        co_return text->size();
    }());
}

void BM_Fetch(benchmark::State& st) {
    serve_core();
    for (auto _ : st) benchmark::DoNotOptimize(fetch());
}

// The whole command through the command table, answered as the bridge asks (text) or as a
// tree that the bridge then writes out (the form before the text answer).
std::size_t whole_command(bool text) {
    std::promise<ipc::InvokeResult> done;
    auto answered = done.get_future();
    ipc::Invocation inv;
    inv.command = "get_proxy_view";
    inv.text_answer = text;
    ipc::dispatch(
        ipc::command_table(),
        ipc::Call{std::move(inv), [&done](ipc::InvokeResult r) { done.set_value(std::move(r)); }},
        runtime().executor(), ipc::Contexts(commands()));
    auto r = answered.get();
    if (!r) std::abort();
    if (auto t = ipc::json_text_of(*r)) return t->size();
    if (text) std::abort();
    return r->dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

void BM_WholeCommand(benchmark::State& st, bool text) {
    serve_core();
    for (auto _ : st) benchmark::DoNotOptimize(whole_command(text));
}

// Until every worker has run what was queued before: the whole command leaves the freeing
// of what it built to them, after its answer, which must not slow the decode beside it.
void settle() {
    const unsigned workers = runtime().workers();
    std::latch all_here(workers);
    std::promise<void> done;
    std::atomic<unsigned> left{workers};
    for (unsigned i = 0; i < workers; ++i) {
        boost::asio::post(runtime().executor(), [&] {
            all_here.arrive_and_wait();
            if (left.fetch_sub(1) == 1) done.set_value();
        });
    }
    done.get_future().wait();
}

// The view's decode as the command reads the reply: in runs side by side, all but the first
// on the blocking pool.
void decode_in_runs() {
    auto p = dravlin::models::read_shown_proxies_body(
        body(),
        [](std::move_only_function<void()> job) { runtime().post_blocking(std::move(job)); },
        dravlin::mihomo::shown_proxies_runs());
    if (!p || p->size() != replies().entries) std::abort();
    benchmark::DoNotOptimize(p);
}

// Plain decodes of both replies the command reads.
void decode_both() {
    auto p = dravlin::models::read_proxies_body(body());
    if (!p || p->proxies.size() != replies().entries) std::abort();
    auto q = dravlin::models::read_proxy_providers(replies().providers);
    if (!q || q->providers.size() != 2) std::abort();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(q);
}

// The steps by name, for counting one of them alone (PV_STEP below).
std::function<void()> step_named(std::string_view name) {
    if (name == "decode")
        return [] {
            auto p = dravlin::models::read_proxies_body(body());
            if (!p || p->proxies.size() != replies().entries) std::abort();
        };
    if (name == "decode_both") return decode_both;
    if (name == "providers_decode")
        return [] {
            auto p = dravlin::models::read_shown_proxy_providers(replies().providers);
            if (!p || p->providers.size() != 2) std::abort();
        };
    if (name == "command") return [] { benchmark::DoNotOptimize(whole_command(true)); };
    if (name == "shown_decode")
        return [] {
            auto p = dravlin::models::read_shown_proxies_body(body());
            if (!p || p->size() != replies().entries) std::abort();
        };
    if (name == "runs") return decode_in_runs;
    if (name == "assembly")
        return [] {
            const auto config = runtime_config();
            benchmark::DoNotOptimize(assemble_view(config));
        };
    if (name == "copy") return [] { benchmark::DoNotOptimize(decoded()); };
    if (name == "text")
        return [] {
            static const auto config = runtime_config();
            static const auto view = assemble_view(config);
            ipc::TextBytes out;
            ipc::write_proxy_view_text(view, out);
            benchmark::DoNotOptimize(out);
        };
    return nullptr;
}

// The page faults of this process, all its threads, so far.
long page_faults() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

// Page faults per call of `f`, after one call to warm it: large blocks the heap maps afresh
// per call are faulted in page by page, time that a count of instructions does not show.
// Averaged over a few calls at least, since one call's count depends on what the heap holds.
template <class F>
double faults_per_call(int calls, F&& f) {
    calls = std::max(calls, 5);
    f();
    settle();
    const long before = page_faults();
    for (int i = 0; i < calls; ++i) {
        f();
        settle();
    }
    return static_cast<double>(page_faults() - before) / calls;
}

void paired_figures(std::size_t nodes) {
    serve_core();
    use(nodes);
    constexpr int kReps = 31;
    // About 30,000 nodes' worth of calls per repetition, whatever the size.
    const int calls = std::max(1, static_cast<int>(30'000 / nodes));
    const auto decode = [] {
        auto p = dravlin::models::read_proxies_body(body());
        if (!p || p->proxies.size() != replies().entries) std::abort();
        benchmark::DoNotOptimize(p);
    };
    const auto text = [] { benchmark::DoNotOptimize(whole_command(true)); };
    const auto tree = [] { benchmark::DoNotOptimize(whole_command(false)); };
    const std::string at = fmt::format(" ({} nodes)", nodes);
    bench::print_ratio("whole command, text answer / plain decode of the /proxies reply" + at,
                       bench::paired(kReps, calls, text, decode, settle), kReps, bench::Goal{1.5});
    std::printf("page faults per call%s: whole command, text answer %.0f; plain decode %.0f\n",
                at.c_str(), faults_per_call(calls, text), faults_per_call(calls, decode));
    // The command reads the providers' reply too: the same command beside plain decodes of
    // both of its replies.
    bench::print_ratio(
        "whole command, text answer / plain decode of both replies it reads (/proxies and "
        "/providers/proxies)" +
            at,
        bench::paired(kReps, calls, text, decode_both, settle), kReps);
    bench::print_ratio("whole command, tree answer written out / plain decode" + at,
                       bench::paired(kReps, calls, tree, decode, settle), kReps);
    bench::print_ratio("whole command, text answer / tree answer written out" + at,
                       bench::paired(kReps, calls, text, tree, settle), kReps);
    // Where the whole command's time goes, each step beside the same plain decode.
    const auto transfer = [] { benchmark::DoNotOptimize(fetch()); };
    const auto shown_decode = [] {
        auto p = dravlin::models::read_shown_proxies_body(body());
        if (!p || p->size() != replies().entries) std::abort();
        benchmark::DoNotOptimize(p);
    };
    const auto config = runtime_config();
    const auto assemble = [&config] { benchmark::DoNotOptimize(assemble_view(config)); };
    const auto copy = [] { benchmark::DoNotOptimize(decoded()); };
    const auto view = assemble_view(config);
    const auto write = [&view] {
        ipc::TextBytes out;
        ipc::write_proxy_view_text(view, out);
        benchmark::DoNotOptimize(out);
    };
    bench::print_ratio("step: the /proxies reply's transfer / plain decode" + at,
                       bench::paired(kReps, calls, transfer, decode, settle), kReps);
    bench::print_ratio("step: the view's own decode of the reply / plain decode" + at,
                       bench::paired(kReps, calls, shown_decode, decode), kReps);
    bench::print_ratio(
        fmt::format("step: the view's own decode of the reply in {} runs side by side / plain "
                    "decode{}",
                    dravlin::mihomo::shown_proxies_runs(), at),
        bench::paired(kReps, calls, decode_in_runs, decode, settle), kReps);
    // The assembly takes the decoded replies by value: the copy it is given is timed alone
    // too.
    bench::print_ratio("step: a copy of the decoded reply / plain decode" + at,
                       bench::paired(kReps, calls, copy, decode), kReps);
    bench::print_ratio("step: assembly with a copy of the decoded replies / plain decode" + at,
                       bench::paired(kReps, calls, assemble, decode), kReps);
    bench::print_ratio("step: the answer's text / plain decode" + at,
                       bench::paired(kReps, calls, write, decode), kReps);
}

void register_benchmarks() {
    BENCHMARK(BM_PlainDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_ShownDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK_CAPTURE(BM_Assembly, view, Answer::None)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BENCHMARK_CAPTURE(BM_Assembly, view_and_json, Answer::Tree)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BENCHMARK_CAPTURE(BM_Assembly, view_and_text, Answer::Text)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BENCHMARK(BM_AnswerText)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK(BM_Fetch)->Unit(benchmark::kMillisecond)->UseRealTime();
    BENCHMARK_CAPTURE(BM_WholeCommand, text_answer, true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    BENCHMARK_CAPTURE(BM_WholeCommand, tree_then_text, false)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int run_bench(int argc, char** argv) {
    register_benchmarks();
    // The heap as the application's process sets it up.
    platform::heap::share_arenas();
    platform::heap::keep_large_blocks();
    base::set_global_runtime(runtime());
    bench::among_test_neighbours();
    // The configuration object reads its files from a home of its own.
    tw_test::TempAppHome home;
    // PV_STEP=<step>:<calls> runs one step that many times after one call and nothing else:
    // under callgrind, two counts of calls give the instructions of one call, whatever the
    // machine's load (the steps are those of step_named).
    if (const char* only = std::getenv("PV_STEP")) {
        const std::string_view asked(only);
        const auto colon = asked.find(':');
        const auto step = step_named(asked.substr(0, colon));
        if (!step || colon == std::string_view::npos) return 2;
        if (const char* n = std::getenv("PV_NODES")) nodes_in_use() = std::strtoul(n, nullptr, 10);
        serve_core();
        const int calls = std::atoi(std::string(asked.substr(colon + 1)).c_str());
        for (int i = 0; i <= calls; ++i) {
            step();
            settle();
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!std::getenv("PV_NO_PAIRED"))
        for (const std::size_t nodes : kSizes) paired_figures(nodes);
    return 0;
}

}  // namespace proxy_view_bench
