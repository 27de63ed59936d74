#include <gtest/gtest.h>

#include <mutex>

#include "cmd/profile_switch.hpp"
#include "cmd/validate.hpp"
#include "config/announce.hpp"
#include "support/neighbours.hpp"

namespace {

using cmd::validate::Source;
using core::validate::ValidationErrorKind;
using core::validate::ValidationOutcome;

TEST(ProfileSelectionArgument, Decoding) {
    using cmd::profile::decode_profile_selection;
    using Json = base::JsonValue;
    EXPECT_EQ(decode_profile_selection(Json::object())->current, std::nullopt);
    EXPECT_EQ(decode_profile_selection(Json{{"current", nullptr}, {"other", 1}})->current,
              std::nullopt);
    EXPECT_EQ(decode_profile_selection(Json{{"current", "L1"}})->current, "L1");
    EXPECT_EQ(decode_profile_selection(Json{{"current", 5}}).error().message(),
              "invalid type: integer `5`, expected a string");
    EXPECT_FALSE(decode_profile_selection(Json("L1")));
}

TEST(ValidationNotice, StatusByKindAndSource) {
    struct Case {
        ValidationErrorKind kind;
        Source source;
        const char* status;
    };
    const Case cases[] = {
        {ValidationErrorKind::FileMissing, Source::Script, "config_validate::file_not_found"},
        {ValidationErrorKind::FileRead, Source::Config, "config_validate::yaml_read_error"},
        {ValidationErrorKind::FileRead, Source::Script, "config_validate::script_error"},
        {ValidationErrorKind::YamlSyntax, Source::Config, "config_validate::yaml_syntax_error"},
        {ValidationErrorKind::YamlSyntax, Source::Merge, "config_validate::merge_syntax_error"},
        {ValidationErrorKind::YamlSyntax, Source::Script, "config_validate::script_error"},
        {ValidationErrorKind::YamlMapping, Source::Config, "config_validate::yaml_mapping_error"},
        {ValidationErrorKind::YamlMapping, Source::Merge, "config_validate::merge_mapping_error"},
        {ValidationErrorKind::ScriptSyntax, Source::Config, "config_validate::script_syntax_error"},
        {ValidationErrorKind::ScriptMissingMain, Source::Config,
         "config_validate::script_missing_main"},
        {ValidationErrorKind::ProcessTerminated, Source::Config,
         "config_validate::process_terminated"},
        {ValidationErrorKind::CoreRejected, Source::Merge, "config_validate::error"},
        {ValidationErrorKind::Timeout, Source::Config, "config_validate::error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::validate::notice_status(c.kind, c.source), c.status)
            << static_cast<int>(c.kind);

    std::vector<std::string> notices;
    std::mutex m;
    std::optional<tw_test::TestAnnouncer> announcer;
    announcer.emplace();
    announcer->notice = [&](std::string_view s, std::string text) {
        std::lock_guard l(m);
        notices.push_back(std::string(s) + "=" + text);
    };
    cmd::validate::notify_validation(ValidationOutcome::valid(), Source::Config, "x");
    cmd::validate::notify_validation(
        ValidationOutcome::skipped(core::validate::ValidationSkipReason::Debounced), Source::Config,
        "x");
    cmd::validate::notify_validation(
        ValidationOutcome::invalid(ValidationErrorKind::YamlSyntax, "line 3"), Source::Merge, "x");
    announcer.reset();
    EXPECT_EQ(notices, (std::vector<std::string>{
                           "config_validate::error=Configuration validation skipped: debounced",
                           "config_validate::merge_syntax_error=line 3"}));
}

}  // namespace
