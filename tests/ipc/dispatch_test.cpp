#include <future>

#include <gtest/gtest.h>

#include "base/nesting.hpp"
#include "cmd/network.hpp"
#include "ipc/handler.hpp"
#include "ipc/runtime_types.hpp"
#include "support/async.hpp"
#include "support/deep_values.hpp"
#include "support/system_proxy.hpp"

namespace {

namespace asio = boost::asio;
using cmd::CommandFailure;
using Json = base::JsonValue;

std::string echo(std::string text, std::optional<bool> loud) {
    return loud.value_or(false) ? text + "!" : text;
}

asio::awaitable<std::expected<std::uint32_t, CommandFailure>> add(std::uint16_t first,
                                                                  std::vector<std::string> more) {
    co_return static_cast<std::uint32_t>(first + more.size());
}

asio::awaitable<std::expected<void, CommandFailure>> refuse(std::string why) {
    co_return std::unexpected(CommandFailure{"PROFILE_UPDATE_FAILED", why, std::nullopt});
}

asio::awaitable<std::expected<std::string, std::string>> refuse_plainly() {
    co_return std::unexpected(std::string("no unlock data"));
}

asio::awaitable<void> nothing() {
    co_return;
}

asio::awaitable<std::string> throws() {
    throw std::runtime_error("body broke");
    co_return "";
}

// The free-form YAML arguments of the core's configuration: whether each arrived.
bool yaml_value(std::optional<ipc::YamlValueArg> value) {
    return value.has_value();
}
bool yaml_mapping(ipc::YamlMappingArg value) {
    return !value.value.empty();
}

asio::awaitable<std::uint32_t> stream(ipc::Channel<std::uint32_t> on_event) {
    on_event.send(1);
    co_return 1;
}

// Interfaces named by the test; no listing.
class NamedInterfaces final : public cmd::network::Interfaces {
  public:
    explicit NamedInterfaces(std::vector<std::string> names) : names_(std::move(names)) {}
    std::vector<std::string> names() override { return names_; }
    base::Result<std::vector<cmd::network::ListedInterface>> listing() override { return {}; }

  private:
    std::vector<std::string> names_;
};

// The context's names with a prefix, in place and as a task.
std::vector<std::string> prefixed(const cmd::network::Context& network, std::string prefix) {
    auto names = network.interfaces.names();
    for (auto& n : names) n = prefix + n;
    return names;
}
asio::awaitable<std::size_t> counted(const cmd::network::Context& network) {
    co_return network.interfaces.names().size();
}

std::shared_future<void> g_gate;
asio::awaitable<std::string> gated() {
    g_gate.wait();
    co_return "opened";
}

const ipc::CommandTable& table() {
    static const ipc::CommandTable t({
        ipc::sync_command<&echo>("echo_text", "text", "loud"),
        ipc::async_command<&add>("add_names", "first_value", "more_names"),
        ipc::async_command<&refuse>("refuse_it", "why"),
        ipc::async_command<&refuse_plainly>("refuse_plainly"),
        ipc::async_command<&nothing>("exit_app"),
        ipc::async_command<&gated>("gated"),
        ipc::async_command<&throws>("throws"),
        ipc::async_command<&stream>("stream", "on_event"),
        ipc::sync_command<&prefixed>("prefixed_names", "prefix"),
        ipc::async_command<&counted>("count_names"),
        ipc::sync_command<&yaml_value>("take_yaml_value", "proxy_chain_config"),
        ipc::sync_command<&yaml_mapping>("take_yaml_mapping", "payload"),
    });
    return t;
}

struct Outcome {
    bool taken = false;
    std::optional<ipc::InvokeResult> answer;
};

Outcome call(std::string command, Json args, const ipc::Contexts& contexts = {}) {
    auto promise = std::make_shared<std::promise<ipc::InvokeResult>>();
    auto future = promise->get_future();
    ipc::Invocation inv;
    inv.command = std::move(command);
    inv.args = std::move(args);
    Outcome out;
    out.taken = ipc::dispatch(
        table(),
        ipc::Call{std::move(inv),
                  [promise](ipc::InvokeResult r) { promise->set_value(std::move(r)); }},
        tw_test::test_runtime().executor(), contexts);
    if (out.taken) out.answer = future.get();
    return out;
}

Json value(const Outcome& o) {
    EXPECT_TRUE(o.taken && o.answer && o.answer->has_value());
    return o.answer && o.answer->has_value() ? **o.answer : Json("<failed>");
}
Json rejection(const Outcome& o) {
    EXPECT_TRUE(o.taken && o.answer && !o.answer->has_value());
    return o.answer && !o.answer->has_value() ? o.answer->error() : Json("<succeeded>");
}

TEST(Dispatch, AnswersWithTheBodysValueUnderCamelCaseKeys) {
    EXPECT_EQ(value(call("echo_text", {{"text", "hi"}})), "hi");
    EXPECT_EQ(value(call("echo_text", {{"text", "hi"}, {"loud", true}})), "hi!");
    EXPECT_EQ(value(call("add_names", {{"firstValue", 2}, {"moreNames", {"a", "b"}}})), 4);
    // A command without a value answers null, never an empty reply.
    EXPECT_EQ(value(call("exit_app", Json::object())), nullptr);
    // Extra keys are not arguments and are ignored.
    EXPECT_EQ(value(call("echo_text", {{"text", "x"}, {"volume", 11}, {"first_value", 1}})), "x");
}

TEST(Dispatch, ArgumentFailuresNameTheKeyAndTheCommandAndStopAtTheFirst) {
    struct Case {
        const char* command;
        Json args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"echo_text", Json::object(),
         "invalid args `text` for command `echo_text`: command echo_text missing required key "
         "text"},
        // Null is a value, read as the argument's type.
        {"echo_text",
         {{"text", nullptr}},
         "invalid args `text` for command `echo_text`: invalid type: null, expected a string"},
        // Snake-case keys are not the wire form.
        {"add_names",
         {{"first_value", 1}, {"more_names", Json::array()}},
         "invalid args `firstValue` for command `add_names`: command add_names missing required "
         "key firstValue"},
        {"echo_text",
         {{"text", 5}},
         "invalid args `text` for command `echo_text`: invalid type: integer `5`, expected a "
         "string"},
        {"echo_text",
         {{"text", "x"}, {"loud", "true"}},
         "invalid args `loud` for command `echo_text`: invalid type: string \"true\", expected a "
         "boolean"},
        {"add_names",
         {{"firstValue", 70000}, {"moreNames", Json::array()}},
         "invalid args `firstValue` for command `add_names`: invalid value: integer `70000`, "
         "expected u16"},
        {"add_names",
         {{"firstValue", -1}, {"moreNames", Json::array()}},
         "invalid args `firstValue` for command `add_names`: invalid value: integer `-1`, expected "
         "u16"},
        // The first bad argument ends the call; the second is not read.
        {"add_names",
         {{"firstValue", "1"}, {"moreNames", 3}},
         "invalid args `firstValue` for command `add_names`: invalid type: string \"1\", expected "
         "u16"},
        {"add_names",
         {{"firstValue", 1}, {"moreNames", {1}}},
         "invalid args `moreNames` for command `add_names`: invalid type: integer `1`, expected a "
         "string"},
        {"echo_text", Json::binary({1, 2}),
         "invalid args `text` for command `echo_text`: command echo_text expected a value for key "
         "text but the IPC "
         "call used a bytes payload"},
        {"stream",
         {{"onEvent", "nope"}},
         "invalid args `onEvent` for command `stream`: invalid channel value `nope`, expected a "
         "string in the "
         "`__CHANNEL__:ID` format"},
        {"stream",
         {{"onEvent", 4}},
         "invalid args `onEvent` for command `stream`: invalid channel value `4`, expected a "
         "string in the "
         "`__CHANNEL__:ID` format"},
        {"stream", Json::object(),
         "invalid args `onEvent` for command `stream`: command stream missing required key "
         "onEvent"},
        {"echo_text", Json::array({"hi"}),
         "invalid args `text` for command `echo_text`: command echo_text missing required key "
         "text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rejection(call(c.command, c.args)), c.expected) << c.args.dump();
    // A command without arguments does not care about the payload's form.
    EXPECT_EQ(value(call("exit_app", Json::binary({1}))), nullptr);
}

// A free-form argument deeper than the nesting limit is refused whole, before any body
// runs; 50,000 levels once ended the process in the conversion.
TEST(Dispatch, AFreeFormArgumentPastTheNestingLimitIsRefused) {
    const std::size_t limit = base::kMaxNesting;
    for (std::size_t levels : {limit, limit + 1, std::size_t{50000}}) {
        SCOPED_TRACE(levels);
        // Moved in, never copied: a copy of the deepest would recurse.
        Json chain = Json::object();
        chain["proxyChainConfig"] = tw_test::deep_json(levels, false);
        Json payload = Json::object();
        payload["payload"]["a"] = tw_test::deep_json(levels - 1, true);
        const Outcome took_value = call("take_yaml_value", std::move(chain));
        const Outcome took_mapping = call("take_yaml_mapping", std::move(payload));
        if (levels <= limit) {
            EXPECT_EQ(value(took_value), true);
            EXPECT_EQ(value(took_mapping), true);
            continue;
        }
        EXPECT_EQ(rejection(took_value),
                  "invalid args `proxyChainConfig` for command `take_yaml_value`: value is nested "
                  "deeper than 128 levels");
        EXPECT_EQ(rejection(took_mapping),
                  "invalid args `payload` for command `take_yaml_mapping`: value is nested deeper "
                  "than 128 levels");
    }
}

TEST(Dispatch, FailuresTakeTheDeclaredForm) {
    EXPECT_EQ(rejection(call("refuse_it", {{"why", "disk full"}})),
              (Json{{"code", "PROFILE_UPDATE_FAILED"}, {"detail", "disk full"}}));
    EXPECT_EQ(rejection(call("refuse_plainly", Json::object())), "no unlock data");
    // A body that throws still answers, and the runtime keeps serving.
    EXPECT_EQ(rejection(call("throws", Json::object())), "body broke");
    EXPECT_EQ(value(call("echo_text", {{"text", "still here"}})), "still here");
}

TEST(Dispatch, ABodysContextComesFromTheDispatcherNotTheWire) {
    NamedInterfaces eth({"eth0", "eth1"});
    tw_test::FixedServerPort server_port;
    core::notify::notification::PendingFailures failures{[] {}};
    netveil::windows::ProxySettings desktop_proxy{std::make_shared<tw_test::MemoryProxyBackend>()};
    core::sysopt::Sysopt sysopt{server_port, failures, tw_test::test_runtime(), desktop_proxy};
    const cmd::network::Context network{eth, sysopt};
    const ipc::Contexts given(network);
    EXPECT_EQ(value(call("prefixed_names", {{"prefix", "if:"}}, given)),
              Json({"if:eth0", "if:eth1"}));
    EXPECT_EQ(value(call("count_names", Json::object(), given)), 2);
    // The arguments are still read first; a missing one is named as before.
    EXPECT_EQ(rejection(call("prefixed_names", Json::object(), given)),
              "invalid args `prefix` for command `prefixed_names`: command prefixed_names missing "
              "required key prefix");
    // A dispatcher without the area's components answers so, and runs nothing.
    EXPECT_EQ(rejection(call("prefixed_names", {{"prefix", "x"}})),
              "command `prefixed_names` was not given the components it runs on");
    EXPECT_EQ(rejection(call("count_names", Json::object())),
              "command `count_names` was not given the components it runs on");

    // The registry lists the wire's arguments only.
    ipc::TypeCollection types;
    const auto signatures = ipc::collect_command_signatures(table(), types);
    auto it = std::find_if(signatures.begin(), signatures.end(),
                           [](const auto& s) { return s.name == "prefixed_names"; });
    ASSERT_NE(it, signatures.end());
    ASSERT_EQ(it->arguments.size(), 1U);
    EXPECT_EQ(it->arguments[0].first, "prefix");
}

TEST(Dispatch, NamesMatchExactly) {
    for (const char* name : {"Exit_app", "exit_app ", "exitapp", "exit_ap", "",
                             "update_proxy_chain_config_in_runtimx"}) {
        ipc::Invocation inv;
        inv.command = name;
        bool answered = false;
        EXPECT_FALSE(ipc::dispatch(table(),
                                   ipc::Call{inv, [&](ipc::InvokeResult) { answered = true; }},
                                   tw_test::test_runtime().executor()))
            << name;
        EXPECT_FALSE(answered);
    }
    EXPECT_TRUE(call("exit_app", Json::object()).taken);
}

TEST(Dispatch, InPlaceAnswersBeforeReturningATaskAnswersLater) {
    bool answered = false;
    ipc::Invocation inv;
    inv.command = "echo_text";
    inv.args = {{"text", "now"}};
    ASSERT_TRUE(ipc::dispatch(
        table(), ipc::Call{inv, [&](ipc::InvokeResult r) { answered = r.has_value(); }},
        tw_test::test_runtime().executor()));
    EXPECT_TRUE(answered);

    std::promise<void> open;
    g_gate = open.get_future().share();
    std::promise<ipc::InvokeResult> answer;
    auto later = answer.get_future();
    inv.command = "gated";
    inv.args = Json::object();
    ASSERT_TRUE(ipc::dispatch(
        table(), ipc::Call{inv, [&](ipc::InvokeResult r) { answer.set_value(std::move(r)); }},
        tw_test::test_runtime().executor()));
    EXPECT_EQ(later.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    open.set_value();
    EXPECT_EQ(later.get(), ipc::InvokeResult(Json("opened")));
}

}  // namespace
