#include <sys/stat.h>

#include <thread>

#include "core/notify/handle.hpp"
#include "core/validate.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"
#include "support/save_faults.hpp"

namespace manager_test {
namespace {

using core::validate::ValidationErrorKind;
using core::validate::ValidationOutcome;
namespace validate = core::validate;

ValidationOutcome check(validate::Validator& validator, std::string_view text) {
    auto r = tw_test::block_on(validator.validate_config_with_core(text));
    if (!r) throw std::runtime_error(r.error().chained());
    return *r;
}

TEST_F(ManagerTest, CoreTestModeDecidesTheOutcome) {
    const std::string terminated =
        "验证进程被终止，请检查是否有安全软件阻止了内核运行，或电脑 "
        "CPU/运行环境是否支持该内核程序。";
    const auto mode = [](std::string m) { return "mode: rule\nx-standin-test: " + m + "\n"; };
    // A rule naming a proxy the file lacks, whose name holds the word "terminated".
    const std::string missing_proxy = "mode: rule\nrules:\n  - MATCH,unterminated-node\n";
    struct Case {
        std::string text;
        ValidationOutcome expected;
    } cases[] = {
        {mode("ok"), ValidationOutcome::valid()},
        // Only standard error is searched for fatal words.
        {mode("fatal-stdout"), ValidationOutcome::valid()},
        // The user is shown the core's error line, not its whole output.
        {mode("reject"), ValidationOutcome::invalid(ValidationErrorKind::CoreRejected,
                                                    "proxy group[0]: 'auto' missing")},
        {mode("fatal-stderr"),
         ValidationOutcome::invalid(ValidationErrorKind::YamlSyntax,
                                    "Parse config error: yaml: line 3: did not find expected key")},
        {mode("parse-error"),
         ValidationOutcome::invalid(
             ValidationErrorKind::YamlMapping,
             "Parse config error: mapping values are not allowed in this context")},
        {mode("silent-fail"), ValidationOutcome::invalid(ValidationErrorKind::CoreRejected,
                                                         "验证进程异常退出，退出码: 1")},
        // Only a run that ended by a signal is a terminated one.
        {mode("signal"),
         ValidationOutcome::invalid(ValidationErrorKind::ProcessTerminated, terminated)},
        {missing_proxy,
         ValidationOutcome::invalid(
             ValidationErrorKind::CoreRejected,
             "rules[0] [MATCH,unterminated-node] error: proxy [unterminated-node] not found")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string& text = c.text;
        auto got = check(validator(), text);
        EXPECT_EQ(got.to_json(), c.expected.to_json());
        // A passed candidate leaves no copy; a refused one stays for the user to look at.
        if (got.is_valid()) {
            EXPECT_FALSE(fs::exists(home_->path() / "tarnwick-check.yaml"));
        } else {
            EXPECT_EQ(home_->read("tarnwick-check.yaml"), text);
        }
    }
}

// The core panics on a group filter it cannot compile; the message is its cause, named.
TEST_F(ManagerTest, AFilterTheCoreCannotCompileIsToldWithoutTheCoresTrace) {
    tarnwick_i18n::set_language("en");
    const std::string text =
        "proxy-groups:\n  - {name: G, type: select, proxies: [DIRECT], exclude-filter: 'a`[b'}\n";
    EXPECT_EQ(check(validator(), text).to_json(),
              ValidationOutcome::invalid(ValidationErrorKind::CoreRejected,
                                         "The configuration cannot be loaded: the proxy group "
                                         "filter \"[b\" is not a valid regular expression "
                                         "(unterminated [] set).")
                  .to_json());
    home_->write("profiles/work.yaml", text);
    auto file = tw_test::block_on(
        validator().validate_file((home_->path() / "profiles/work.yaml").string(), false, "Work"));
    ASSERT_TRUE(file) << file.error().chained();
    EXPECT_EQ(file->message,
              "Profile \"Work\" cannot be loaded: the proxy group filter \"[b\" is not a valid "
              "regular expression (unterminated [] set).");
    tarnwick_i18n::set_language(tarnwick_i18n::kDefaultLanguage);
}

TEST_F(ManagerTest, PassedCandidateIsNotTestedAgainUntilSomethingChanges) {
    const std::string text = "mode: rule\n";
    ASSERT_TRUE(check(validator(), text).is_valid());
    // A core that cannot run: any test run now fails with an error.
    ASSERT_EQ(::chmod((core_dir_ / "pelmar-mihomo").c_str(), 0644), 0);
    EXPECT_TRUE(check(validator(), text).is_valid());
    EXPECT_FALSE(fs::exists(home_->path() / "tarnwick-check.yaml"));

    auto asked = [&](std::string_view candidate) {
        auto r = tw_test::block_on(validator().validate_config_with_core(candidate));
        return !r.has_value() && r.error().message().starts_with(
                                     "failed to build validation command for core pelmar-mihomo");
    };
    EXPECT_TRUE(asked("mode: global\n"));  // one byte of the text
    home_->write("Country.mmdb", "geo");   // a geo database appears
    EXPECT_TRUE(asked(text));
    ASSERT_EQ(::chmod((core_dir_ / "pelmar-mihomo").c_str(), 0755), 0);
    set_core("pelmar-mihomo-alpha");  // another core
    EXPECT_TRUE(check(validator(), text).is_valid());
}

TEST_F(ManagerTest, RefusedCandidateIsTestedEveryTime) {
    const std::string text = "x-standin-test: reject\n";
    EXPECT_FALSE(check(validator(), text).is_valid());
    fs::remove(home_->path() / "tarnwick-check.yaml");
    EXPECT_FALSE(check(validator(), text).is_valid());
    EXPECT_EQ(home_->read("tarnwick-check.yaml"), text);
}

// The candidate's copy for the core is a scratch file: it is never synced, and a failing
// step of its save is still the check's failure.
TEST_F(ManagerTest, CandidateCopyIsSavedWithoutSyncs) {
    using utils::help::SaveStep;
    bool rename_fails = false;
    tw_test::FailingSaves faults([&rename_fails](SaveStep s) {
        const bool fails = s == SaveStep::Flush || s == SaveStep::SyncDir ||
                           (rename_fails && s == SaveStep::Rename);
        return fails ? std::make_error_code(std::errc::io_error) : std::error_code{};
    });
    const std::string refused = "x-standin-test: reject\n";
    EXPECT_FALSE(check(validator(), refused).is_valid());
    EXPECT_EQ(home_->read("tarnwick-check.yaml"), refused);
    EXPECT_TRUE(check(validator(), "mode: rule\n").is_valid());
    rename_fails = true;
    auto r = tw_test::block_on(validator().validate_config_with_core("mode: global\n"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("failed to replace file")) << r.error().message();
}

TEST_F(ManagerTest, HungCoreTestIsCutOffAndOthersAreBusyMeanwhile) {
    manual_ = std::make_unique<base::ScopedTimeSource>(clock_);
    std::promise<base::Result<ValidationOutcome>> first;
    boost::asio::co_spawn(tw_test::test_runtime().task_executor(),
                          validator().validate_config_with_core("x-standin-test: hang\n"),
                          [&](std::exception_ptr, base::Result<ValidationOutcome> r) {
                              first.set_value(std::move(r));
                          });
    auto first_done = first.get_future();
    // The running check sleeps on its limit once the core runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock_.sleepers() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(clock_.sleepers(), 0u);

    auto second = tw_test::block_on(validator().validate_config_with_core("mode: rule\n"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->to_json(), ValidationOutcome::busy().to_json());

    // Advanced until the check ends: a wake-up can race the sleeper parking its wait.
    while (first_done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        clock_.advance(validate::kCoreTestLimit);
    }
    auto r = first_done.get();
    ASSERT_TRUE(r.has_value()) << r.error().chained();
    EXPECT_EQ(r->status, ValidationOutcome::Status::Invalid);
    EXPECT_EQ(r->kind, ValidationErrorKind::Timeout);
    EXPECT_TRUE(processes_of(core_dir_ / "pelmar-mihomo").empty());

    manual_.reset();
    auto third = tw_test::block_on(validator().validate_config_with_core("mode: rule\n"));
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->is_valid());
}

TEST_F(ManagerTest, ExitingSkipsTheTestRun) {
    manager().notice_handle().set_exiting(true);  // cleared by the fixture
    auto r = tw_test::block_on(validator().validate_config_with_core("mode: rule\n"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text(), "Configuration validation skipped: application is exiting");
    home_->write("merge.yaml", "a: 1\n");
    auto f =
        tw_test::block_on(validator().validate_file((home_->path() / "merge.yaml").string(), true));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->to_json(),
              ValidationOutcome::skipped(core::validate::ValidationSkipReason::Exiting).to_json());
}

TEST_F(ManagerTest, FilesAreCheckedByWhatTheyAre) {
    std::vector<std::string> scripts_seen;
    std::mutex m;
    tw_test::TestScriptChecker checker;
    core::validate::Validator own(checker, *road_, *configuration_, manager().notice_handle());
    checker.check_fn = [&](std::string text) -> std::optional<std::string> {
        std::lock_guard l(m);
        scripts_seen.push_back(text);
        if (text.find("syntax(") != std::string::npos) return "SyntaxError: unexpected token";
        return std::nullopt;
    };
    struct Case {
        std::string name, content;
        bool merge;
        std::string expect;  // JSON of the outcome
        bool script;
    } cases[] = {
        // Extension first, whatever the content.
        {"a.YML", "x-standin-test: reject\nfunction main(){}\n", false, "invalid", false},
        {"b.js", "a: 1\n", false,
         R"({"status":"invalid","kind":"scriptMissingMain","message":"Script must contain a main function"})",
         true},
        {"c.js", "function main(c){return c}\n", false, R"({"status":"valid"})", true},
        {"d.js", "syntax( function main", false,
         R"({"status":"invalid","kind":"scriptSyntax","message":"Script syntax error: SyntaxError: unexpected token"})",
         true},
        {"e.js", "var main = function(c){return c}\n", false,
         R"({"status":"invalid","kind":"scriptMissingMain","message":"Script must contain a main function"})",
         true},
        // No extension: by content. The core takes only a mapping as its configuration.
        {"f", "- a\n- b\n", false, "invalid", false},
        {"g", "word", false, "invalid", false},
        {"h", "const x = 1;\nfunction main(c){return c}\n", false, R"({"status":"valid"})", true},
        // Merge files: YAML syntax only, never the core.
        {"m1.yaml", "- one\n- two\n", true, R"({"status":"valid"})", false},
        {"m2.yaml", "x-standin-test: reject\n", true, R"({"status":"valid"})", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = home_->write("profiles/" + c.name, c.content);
        const auto before = scripts_seen.size();
        auto r = tw_test::block_on(own.validate_file(path.string(), c.merge));
        ASSERT_TRUE(r.has_value()) << r.error().chained();
        if (c.expect == "invalid") {
            EXPECT_EQ(r->status, ValidationOutcome::Status::Invalid);
            EXPECT_EQ(r->kind, ValidationErrorKind::CoreRejected);
        } else {
            EXPECT_EQ(r->to_json().dump(), c.expect);
        }
        EXPECT_EQ(scripts_seen.size() > before, c.script);
    }

    auto broken = home_->write("profiles/broken.yaml", "a: [1, 2\n");
    auto r = tw_test::block_on(own.validate_file(broken.string(), true));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, ValidationOutcome::Status::Invalid);
    EXPECT_TRUE(r->message.starts_with("YAML syntax error: ")) << r->message;

    const auto missing = (home_->path() / "nope.yaml").string();
    auto gone = tw_test::block_on(own.validate_file(missing, true));
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->to_json(), ValidationOutcome::invalid(ValidationErrorKind::FileMissing,
                                                          "File not found: " + missing)
                                   .to_json());
}

}  // namespace
}  // namespace manager_test
