#include "apply_fixture.hpp"
#include "core/port.hpp"
#include "generate/runtime.hpp"

namespace manager_test {
namespace {

TEST_F(ApplyTest, NewConfigurationReachesTheCoreByReloadRestartOrNotAtAll) {
    const auto port = free_port();
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", port));

    // No core yet: the reload finds nobody, so the core is started on the new file.
    set_extra("x-standin-tag: one\n");
    EXPECT_EQ(update().status, Status::Valid);
    EXPECT_EQ(last_outcome(), "restarted");
    ASSERT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_EQ(loaded()["x-standin-tag"], "one");
    EXPECT_EQ(committed_key("x-standin-tag"), "one");

    // A running core reloads the file through its controller and keeps running.
    const int pid = core_pid();
    set_extra("x-standin-tag: two\n");
    EXPECT_EQ(update().status, Status::Valid);
    EXPECT_EQ(last_outcome(), "reloaded");
    EXPECT_EQ(core_pid(), pid);
    EXPECT_EQ(loaded()["x-standin-tag"], "two");
    EXPECT_EQ(committed_key("x-standin-tag"), "two");
    auto reloads = core_control("GET", "/__requests");
    bool asked = false;
    for (auto& r : reloads) {
        if (r["method"] == "PUT" && r["path"] == "/configs") {
            asked = true;
            EXPECT_EQ(r["query"], "force=true");
            EXPECT_EQ(nlohmann::ordered_json::parse(r["body"].get<std::string>())["path"],
                      (home_->path() / "tarnwick.yaml").string());
        }
    }
    EXPECT_TRUE(asked);

    // The controller refuses the reload: the core is restarted on the new file.
    set_extra("x-standin-tag: three\nx-standin-reload: reject\n");
    EXPECT_EQ(update().status, Status::Valid);
    EXPECT_EQ(last_outcome(), "restarted");
    const int restarted_pid = core_pid();
    EXPECT_NE(restarted_pid, pid);
    EXPECT_TRUE(wait_process_gone(pid, std::chrono::milliseconds(5000)));
    EXPECT_EQ(loaded()["x-standin-tag"], "three");
    EXPECT_EQ(committed_key("x-standin-tag"), "three");

    // The core rejects the next one: not written, not loaded, not committed; the running
    // core keeps the previous configuration.
    const auto before_file = home_->read("tarnwick.yaml");
    const auto before_refreshes = refreshes();
    set_extra("x-standin-tag: four\nx-standin-test: reject\n");
    auto rejected = update();
    EXPECT_EQ(rejected.status, Status::Invalid);
    EXPECT_NE(rejected.message.find("'auto' missing"), std::string::npos) << rejected.message;
    EXPECT_EQ(home_->read("tarnwick.yaml"), before_file);
    EXPECT_EQ(core_pid(), restarted_pid);
    EXPECT_EQ(loaded()["x-standin-tag"], "three");
    EXPECT_EQ(committed_key("x-standin-tag"), "three");
    EXPECT_FALSE(tw_test::block_on(tw_test::own_config().records())->runtime.has_draft());
    EXPECT_EQ(refreshes(), before_refreshes);
    auto as_error = tw_test::block_on(mc::update_config(manager()));
    ASSERT_FALSE(as_error.has_value());
    EXPECT_NE(as_error.error().message().find("'auto' missing"), std::string::npos);
}

TEST_F(ApplyTest, UpdatesRunOneAtATimeAndCloseOnesAreDebounced) {
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", free_port()));
    set_extra("x-standin-test: reject\n");  // each update that runs stops at the check
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);

    EXPECT_EQ(update(false).status, Status::Invalid);  // the first one always passes
    EXPECT_EQ(
        update(false).to_json(),
        ValidationOutcome::skipped(core::validate::ValidationSkipReason::Debounced).to_json());
    clock_.advance(std::chrono::milliseconds(299));
    EXPECT_EQ(update(false).status, Status::Skipped);
    clock_.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(update(false).status, Status::Invalid);
    // A forced update is never debounced but records its instant.
    clock_.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(update(true).status, Status::Invalid);
    clock_.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(update(false).status, Status::Skipped);

    // While another update holds the flag: Busy at once, flag left to its holder.
    auto& m = manager();
    ASSERT_TRUE(m.try_claim_update());
    EXPECT_EQ(update(true).status, Status::Busy);
    EXPECT_TRUE(m.update_claimed());
    m.release_config_update();

    // A second edit of the runtime record is refused by name.
    auto rt = tw_test::block_on(tw_test::own_config().records())->runtime;
    auto held = draft::begin_all({rt.layer()});
    ASSERT_TRUE(held.has_value());
    auto busy = tw_test::block_on(mc::update_config_with_force(manager(), true));
    ASSERT_FALSE(busy.has_value());
    EXPECT_NE(busy.error().message().find("app_lib::config::runtime::IRuntime"), std::string::npos);
}

TEST_F(ApplyTest, TakenMixedPortMovesToAFreeOneForThisSession) {
    const auto taken = free_port();
    Occupied other(taken);
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", taken));
    const auto saved_template = home_->read("config.yaml");
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(manager().port())).has_value());
    tw_test::block_on(tw_test::own_config().records())->runtime.apply();

    // A core would only log the taken port and run without it: the port is moved before
    // the start, and the core starts on the new one.
    auto first = tw_test::block_on(core::manager::start_core_with_port_fallback(manager(), 0));
    ASSERT_EQ(first.kind, core::manager::StartAttempt::Kind::Success)
        << (first.error ? first.error->chained() : "");
    EXPECT_TRUE(first.core_running);
    const auto moved = manager().port().mixed_port_override();
    EXPECT_GT(moved, taken);
    EXPECT_NE(home_->read("tarnwick.yaml").find(fmt::format("mixed-port: {}", moved)),
              std::string::npos);
    EXPECT_EQ(home_->read("config.yaml"), saved_template);
    EXPECT_EQ(committed_key("mixed-port"), std::to_string(moved));
    EXPECT_EQ(tw_test::block_on(manager().port().listen_port()), moved);
    EXPECT_EQ(core_control("GET", "/configs")["mixed-port"], moved);
    EXPECT_EQ(tw_test::block_on(manager().port().reported_listen_port(*manager().client())), moved);

    // The start announced the move: the record is taken, and the notice follows two
    // seconds later (the start ran on the real clock).
    std::vector<std::pair<std::string, std::string>> notices;
    auto wait_for_notices = [&](std::size_t n) {
        tw_test::eventually([&] {
            std::lock_guard l(extras_->mutex);
            notices = extras_->notices;
            return notices.size() >= n;
        });
    };
    wait_for_notices(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "mixed_port::fallback");
    EXPECT_EQ(notices[0].second, fmt::format("{},{}", taken, moved));
    // Nothing is left to announce: taking again sends nothing ahead of a later notice.
    manager().port().take_pending_fallback();
    manager().port().report_fallback(
        base::Error("marker").with_tag(core::port::TransientFailure{}));
    wait_for_notices(2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].first, "mixed_port::fallback_error");
}

TEST_F(ApplyTest, SecondFallbackStartsFromTheServedPortAndKeepsTheFirstInTheNotice) {
    const auto taken = free_port();
    Occupied other(taken);
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", taken));
    auto first = tw_test::block_on(manager().port().apply_mixed_port_fallback(manager()));
    ASSERT_TRUE(first.has_value() && *first);
    const auto moved = manager().port().mixed_port_override();
    Occupied later(moved);
    auto second = tw_test::block_on(manager().port().apply_mixed_port_fallback(manager()));
    ASSERT_TRUE(second.has_value()) << second.error().chained();
    ASSERT_TRUE(*second);
    const auto again = manager().port().mixed_port_override();
    EXPECT_GT(again, moved);
    EXPECT_EQ(refreshes(), (std::vector<int>{0, 0}));
    // One move waits to be announced, from the template's port to the latest one.
    manager().port().take_pending_fallback();
    std::vector<std::pair<std::string, std::string>> notices;
    tw_test::eventually([&] {
        std::lock_guard l(extras_->mutex);
        notices = extras_->notices;
        return !notices.empty();
    });
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (std::pair<std::string, std::string>{
                              "mixed_port::fallback", fmt::format("{},{}", taken, again)}));
}

TEST_F(ApplyTest, FallbackThatCannotValidateKeepsEverythingAndBlocksTheStart) {
    const auto taken = free_port();
    Occupied other(taken);
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", taken));
    set_extra("x-standin-test: reject\n");
    auto r = tw_test::block_on(manager().port().apply_mixed_port_fallback(manager()));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(
        r.error().message().starts_with("runtime configuration with fallback port is invalid: "))
        << r.error().message();
    EXPECT_EQ(manager().port().mixed_port_override(), 0);
    EXPECT_FALSE(tw_test::block_on(tw_test::own_config().records())->runtime.has_draft());
    EXPECT_FALSE(fs::exists(home_->path() / "tarnwick.yaml"));

    manager().port().report_fallback(r.error());
    auto blocked = tw_test::block_on(core::manager::start_core_with_port_fallback(manager(), 0));
    EXPECT_EQ(blocked.kind, core::manager::StartAttempt::Kind::Abort);
    ASSERT_TRUE(blocked.error.has_value());
    EXPECT_EQ(
        blocked.error->message(),
        "core startup blocked after mixed proxy port fallback failure: " + r.error().message());
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
}

TEST_F(ApplyTest, BrieflyBusyValidatorDoesNotBlockStartUp) {
    const auto taken = free_port();
    Occupied other(taken);
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", taken));
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    // The manager's fallback checks with the manager's validator.
    auto& port = manager().port();
    // Another check holds the validator (a core test that never ends).
    std::promise<base::Result<ValidationOutcome>> holder;
    boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                          validator().validate_config_with_core("x-standin-test: hang\n"),
                          [&](std::exception_ptr, base::Result<ValidationOutcome> r) {
                              holder.set_value(std::move(r));
                          });
    auto held = holder.get_future();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock_.sleepers() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(clock_.sleepers(), 0u);

    // The fallback asks again while it waits; only its own pauses move the clock.
    std::promise<base::Result<bool>> fallback;
    boost::asio::co_spawn(
        tw_test::test_runtime().task_executor(), port.apply_mixed_port_fallback(manager()),
        [&](std::exception_ptr, base::Result<bool> r) { fallback.set_value(std::move(r)); });
    auto done = fallback.get_future();
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (clock_.sleepers() >= 2) clock_.advance(std::chrono::milliseconds(250));
    }
    auto r = done.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "runtime configuration with fallback port is invalid: Configuration validation is "
              "already running");
    EXPECT_EQ(port.mixed_port_override(), 0);
    port.report_fallback(r.error());
    EXPECT_EQ(port.last_fallback_failure(), std::nullopt);

    while (held.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        clock_.advance(core::validate::kCoreTestLimit);
    }
    // With the validator free again the same fallback goes through.
    manual_.reset();
    auto again = tw_test::block_on(port.apply_mixed_port_fallback(manager()));
    ASSERT_TRUE(again.has_value()) << again.error().chained();
    EXPECT_TRUE(*again);
}

TEST_F(ApplyTest, GenerationFailureIsAnInvalidOutcome) {
    {
        std::lock_guard l(extras_->mutex);
        extras_->fail_with = "yaml: line 3: did not find expected key";
    }
    auto r = update();
    EXPECT_EQ(r.to_json(),
              ValidationOutcome::invalid(
                  core::validate::classify_error("yaml: line 3: did not find expected key"),
                  "yaml: line 3: did not find expected key")
                  .to_json());
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
    EXPECT_FALSE(fs::exists(home_->path() / "tarnwick.yaml"));
    EXPECT_FALSE(tw_test::block_on(tw_test::own_config().records())->runtime.has_draft());
}

TEST_F(ApplyTest, PendingStartIsKeptOnlyWhileNoCoreRuns) {
    manager().set_pending_start_when_idle("first");
    manager().set_pending_start_when_idle("second");
    // The reason no core runs, as the interface reads it.
    EXPECT_EQ(
        manager().core_failure(),
        (core::manager::CoreFailure{core::manager::CoreFailure::Kind::StartFailed, "second"}));
    manager().set_running_mode(RunningMode::Sidecar);
    manager().set_pending_start_when_idle("dropped");
    EXPECT_EQ(manager().core_failure(), std::nullopt);
    manager().set_not_running();
}

TEST_F(ApplyTest, FreeMixedPortNeedsNoFallback) {
    const auto port = free_port();
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", port));
    auto r = tw_test::block_on(manager().port().apply_mixed_port_fallback(manager()));
    ASSERT_TRUE(r.has_value()) << r.error().chained();
    EXPECT_FALSE(*r);
    EXPECT_EQ(manager().port().mixed_port_override(), 0);
    EXPECT_FALSE(fs::exists(home_->path() / "tarnwick.yaml"));
    // No core to ask: the configured port.
    auto* g = tw_test::block_on(tw_test::own_config().records());
    g->pelmar.edit_draft([](config::pelmar::IPelmar& p) { p.pelmar_mixed_port.reset(); });
    EXPECT_EQ(tw_test::block_on(manager().port().reported_listen_port(*manager().client())), port);
}

TEST_F(ApplyTest, FailedApplyCommitsOnlyWhenANewerCoreRuns) {
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", free_port()));
    set_extra("x-standin-tag: one\n");
    // The core starts on the new file, but the system proxy step after it fails: the
    // update fails, yet the running core has the new runtime, so it is committed.
    proxy_->fail_update(true);
    auto r = tw_test::block_on(mc::update_config_with_force(manager(), true));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "failed to apply the configuration");
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_EQ(committed_key("x-standin-tag"), "one");
    EXPECT_EQ(refreshes(), std::vector<int>{0});
    proxy_->fail_update(false);

    // Reload refused and no new core comes up: nothing committed, no refresh, but the
    // file on disk keeps the new text.
    set_extra("x-standin-tag: two\nx-standin-reload: reject\nx-standin-start: fail\n");
    auto failed = tw_test::block_on(mc::update_config_with_force(manager(), true));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(committed_key("x-standin-tag"), "one");
    EXPECT_FALSE(tw_test::block_on(tw_test::own_config().records())->runtime.has_draft());
    EXPECT_EQ(refreshes(), std::vector<int>{0});
    EXPECT_NE(home_->read("tarnwick.yaml").find("x-standin-tag: two"), std::string::npos);
}

core::listener::ProxyPortSettings ports_with_mixed(std::uint16_t mixed) {
    core::listener::ProxyPortSettings s;
    s.mixed_port = mixed;
    s.socks = {false, 7898};
    s.http = {false, 7899};
    s.redir = {false, 7895};
    s.tproxy = {false, 7896};
    return s;
}

TEST_F(ApplyTest, ProxyPortChangeRestartsTheCoreOrPutsEverythingBack) {
    const auto first = free_port();
    start_with(first);
    ASSERT_EQ(core_control("GET", "/configs")["mixed-port"], first);

    // A free port: the core moves there and both files keep it.
    const auto second = free_port();
    auto saved = tw_test::block_on(feat::listener::save_proxy_ports(
        manager(), tw_test::own_config(), ports_with_mixed(second)));
    ASSERT_TRUE(saved.has_value()) << saved.error().chained();
    EXPECT_EQ(saved->to_json().dump(), R"({"status":"saved"})");
    EXPECT_EQ(core_control("GET", "/configs")["mixed-port"], second);
    EXPECT_NE(home_->read("config.yaml").find(fmt::format("mixed-port: {}", second)),
              std::string::npos);
    EXPECT_NE(home_->read("pelmar.yaml").find(fmt::format("pelmar_mixed_port: {}", second)),
              std::string::npos);
    EXPECT_TRUE(run_state().core_running());
    const int pid = core_pid();
    const auto files = std::pair{home_->read("config.yaml"), home_->read("tarnwick.yaml")};

    // A port another program holds: a conflict, nothing changed.
    const auto busy = free_port();
    {
        Occupied other(busy);
        auto c = tw_test::block_on(feat::listener::save_proxy_ports(
            manager(), tw_test::own_config(), ports_with_mixed(busy)));
        ASSERT_TRUE(c.has_value()) << c.error().chained();
        EXPECT_EQ(c->to_json(), (nlohmann::ordered_json{
                                    {"status", "conflict"}, {"port", busy}, {"transport", "tcp"}}));
    }
    EXPECT_EQ(core_pid(), pid);
    EXPECT_EQ(std::pair(home_->read("config.yaml"), home_->read("tarnwick.yaml")), files);

    // The core refuses to run on the new port: files restored, previous core back.
    const auto refused = free_port();
    set_extra_for_port(refused, "x-standin-start: fail\n");
    auto failed = tw_test::block_on(feat::listener::save_proxy_ports(
        manager(), tw_test::own_config(), ports_with_mixed(refused)));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "failed to activate the proxy port configuration");
    EXPECT_EQ(std::pair(home_->read("config.yaml"), home_->read("tarnwick.yaml")), files);
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_EQ(core_control("GET", "/configs")["mixed-port"], second);
    EXPECT_EQ(committed_key("mixed-port"), std::to_string(second));
    auto* g = tw_test::block_on(tw_test::own_config().records());
    EXPECT_FALSE(g->ruruv.has_draft());
    EXPECT_FALSE(g->pelmar.has_draft());
    EXPECT_EQ(config::ruruv::read_port(*g->ruruv.committed(), "mixed-port", 0), second);
    EXPECT_TRUE(run_state().core_running());
    EXPECT_FALSE(manager().update_claimed());
}

TEST_F(ApplyTest, ProxyPortChangeWithTheCoreStoppedIsKeptForItsNextStart) {
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", free_port()));
    ASSERT_TRUE(tw_test::block_on(tw_test::generate_into_draft(manager().port())).has_value());
    tw_test::block_on(tw_test::own_config().records())->runtime.apply();
    ASSERT_EQ(run_state().running_mode(), RunningMode::NotRunning);

    const auto chosen = free_port();
    auto saved = tw_test::block_on(feat::listener::save_proxy_ports(
        manager(), tw_test::own_config(), ports_with_mixed(chosen)));
    ASSERT_TRUE(saved.has_value()) << saved.error().chained();
    EXPECT_EQ(saved->to_json().dump(), R"({"status":"saved"})");
    EXPECT_EQ(run_state().running_mode(), RunningMode::NotRunning);
    EXPECT_FALSE(run_state().core_running());
    const auto line = fmt::format("mixed-port: {}", chosen);
    EXPECT_NE(home_->read("tarnwick.yaml").find(line), std::string::npos);
    EXPECT_NE(home_->read("config.yaml").find(line), std::string::npos);
    EXPECT_NE(home_->read("pelmar.yaml").find(fmt::format("pelmar_mixed_port: {}", chosen)),
              std::string::npos);
    EXPECT_EQ(committed_key("mixed-port"), std::to_string(chosen));
    auto* g = tw_test::block_on(tw_test::own_config().records());
    EXPECT_FALSE(g->ruruv.has_draft());
    EXPECT_FALSE(g->runtime.has_draft());
    EXPECT_EQ(g->pelmar.committed()->pelmar_mixed_port, chosen);
    EXPECT_EQ(refreshes(),
              (std::vector<int>{static_cast<int>(config::announce::RefreshKind::RuruvConfig),
                                static_cast<int>(config::announce::RefreshKind::PelmarConfig)}));
    EXPECT_FALSE(manager().update_claimed());
}

config::profiles::IProfiles profile_list(std::string current) {
    config::profiles::IProfiles p;
    p.current = std::move(current);
    p.items = std::vector<config::prfitem::PrfItem>{};
    return p;
}

// A candidate list as the profile commands hand it to the manager: the runtime record
// follows only what the core runs; a candidate that names no list to commit over leaves
// the list alone.
TEST_F(ApplyTest, ACandidateListReachesTheRecordOnlyWhenTheCoreRunsIt) {
    start_with(free_port());
    {
        std::lock_guard l(extras_->mutex);
        extras_->by_profile["bad"] = "x-standin-test: reject\n";
        extras_->by_profile["unrunnable"] = "x-standin-reload: reject\nx-standin-start: fail\n";
    }
    auto run = [&](std::string next) {
        mc::Candidate candidate{.profiles = profile_list(next)};
        return tw_test::block_on(mc::apply(manager(), std::move(candidate)));
    };

    auto taken = run("p2");
    ASSERT_TRUE(taken.has_value()) << taken.error().chained();
    EXPECT_EQ(taken->status, Status::Valid);
    EXPECT_EQ(loaded()["x-standin-profile"], "p2");
    EXPECT_EQ(committed_key("x-standin-profile"), "p2");
    EXPECT_FALSE(tw_test::block_on(tw_test::own_config().records())->runtime.has_draft());

    // The core's check refuses: the core and the record keep the previous one.
    auto invalid = run("bad");
    ASSERT_TRUE(invalid.has_value()) << invalid.error().chained();
    EXPECT_EQ(invalid->status, Status::Invalid);
    EXPECT_EQ(loaded()["x-standin-profile"], "p2");
    EXPECT_EQ(committed_key("x-standin-profile"), "p2");

    // Reload and restart both fail: no core is left, which the text says with the start's
    // failure, and the record keeps what the last core ran.
    auto failed = run("unrunnable");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().starts_with(
        "failed to apply the configuration: the core is not running: "))
        << failed.error().chained();
    EXPECT_EQ(committed_key("x-standin-profile"), "p2");
    EXPECT_FALSE(manager().update_claimed());
    // The caller brings the core back to the list it kept.
    auto back = run("p2");
    ASSERT_TRUE(back.has_value()) << back.error().chained();
    EXPECT_EQ(back->status, Status::Valid);
    EXPECT_EQ(run_state().running_mode(), RunningMode::Sidecar);
    EXPECT_EQ(loaded()["x-standin-profile"], "p2");

    // Busy while another update holds the flag.
    auto& m = manager();
    ASSERT_TRUE(m.try_claim_update());
    auto busy = run("p3");
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->status, Status::Busy);
    EXPECT_TRUE(m.update_claimed());
    m.release_config_update();
}

// A candidate that names the list it was made from: the core commits that list with the
// record once it runs it, and never over a list someone else committed meanwhile.
TEST_F(ApplyTest, ACandidateListIsCommittedWithTheRecordOnlyOverItsOwnStart) {
    start_with(free_port());
    {
        std::lock_guard l(extras_->mutex);
        extras_->by_profile["bad"] = "x-standin-test: reject\n";
    }
    auto* g = tw_test::block_on(tw_test::own_config().records());
    auto run = [&](std::string next, std::shared_ptr<const config::profiles::IProfiles> over) {
        mc::Candidate candidate{.profiles = profile_list(next), .commit_over = std::move(over)};
        return tw_test::block_on(mc::apply(manager(), std::move(candidate)));
    };

    auto start = g->profiles.committed();
    auto taken = run("p2", start);
    ASSERT_TRUE(taken.has_value()) << taken.error().chained();
    EXPECT_EQ(taken->status, Status::Valid);
    EXPECT_EQ(committed_key("x-standin-profile"), "p2");
    EXPECT_EQ(g->profiles.committed()->current, "p2");
    EXPECT_FALSE(g->runtime.has_draft());

    // Refused by the core's check: neither the record nor the list moves.
    auto kept = g->profiles.committed();
    auto invalid = run("bad", kept);
    ASSERT_TRUE(invalid.has_value()) << invalid.error().chained();
    EXPECT_EQ(invalid->status, Status::Invalid);
    EXPECT_EQ(committed_key("x-standin-profile"), "p2");
    EXPECT_EQ(g->profiles.committed(), kept);

    // Another writer commits while the switch is on its way: the core runs the candidate
    // and the record follows it, the other writer's list stays, and the caller is told.
    g->profiles.edit_draft([](config::profiles::IProfiles& p) { p.current = "other"; });
    g->profiles.apply();
    auto replaced = g->profiles.committed();
    auto stale = run("p3", kept);
    ASSERT_FALSE(stale.has_value());
    EXPECT_NE(stale.error().find_tag<cc::ListChanged>(), nullptr);
    EXPECT_EQ(stale.error().message(), draft::kOptimisticLockFailed);
    EXPECT_EQ(loaded()["x-standin-profile"], "p3");
    EXPECT_EQ(committed_key("x-standin-profile"), "p3");
    EXPECT_EQ(g->profiles.committed(), replaced);
    EXPECT_FALSE(g->runtime.has_draft());
    EXPECT_FALSE(manager().update_claimed());
}

TEST_F(ApplyTest, ProxyPortRangeIsCheckedFirst) {
    using Settings = core::listener::ProxyPortSettings;
    struct Case {
        const char* what;
        void (*zero)(Settings&);
        const char* refusal;
    };
    // The switch plays no part, and the first listener at 0 in this order is named.
    const Case cases[] = {
        {"mixed", [](Settings& s) { s.mixed_port = 0; },
         "mixed proxy port must be between 1 and 65535"},
        {"mixed before SOCKS",
         [](Settings& s) {
             s.mixed_port = 0;
             s.socks.port = 0;
         },
         "mixed proxy port must be between 1 and 65535"},
        {"SOCKS", [](Settings& s) { s.socks.port = 0; },
         "SOCKS proxy port must be between 1 and 65535"},
        {"HTTP, switched on",
         [](Settings& s) {
             s.http = {true, 0};
         },
         "HTTP proxy port must be between 1 and 65535"},
        {"redir", [](Settings& s) { s.redir.port = 0; },
         "redir proxy port must be between 1 and 65535"},
        {"TProxy", [](Settings& s) { s.tproxy.port = 0; },
         "TProxy proxy port must be between 1 and 65535"},
        {"HTTP before TProxy",
         [](Settings& s) {
             s.tproxy.port = 0;
             s.http.port = 0;
         },
         "HTTP proxy port must be between 1 and 65535"},
        {"redir before TProxy",
         [](Settings& s) {
             s.tproxy = {true, 0};
             s.redir.port = 0;
         },
         "redir proxy port must be between 1 and 65535"},
    };
    for (const auto& c : cases) {
        auto s = ports_with_mixed(7897);
        c.zero(s);
        auto r = tw_test::block_on(
            feat::listener::save_proxy_ports(manager(), tw_test::own_config(), s));
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().message(), c.refusal) << c.what;
    }
}

}  // namespace
}  // namespace manager_test
