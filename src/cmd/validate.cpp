#include "cmd/validate.hpp"

#include "config/announce.hpp"
#include "logging/log.hpp"

namespace cmd::validate {

using core::validate::ValidationErrorKind;
using Status = core::validate::ValidationOutcome::Status;

std::string_view notice_status(ValidationErrorKind kind, Source source) {
    auto by_source = [source](std::string_view config, std::string_view merge) {
        if (source == Source::Script) return std::string_view("config_validate::script_error");
        return source == Source::Merge ? merge : config;
    };
    switch (kind) {
        case ValidationErrorKind::FileMissing:
            return "config_validate::file_not_found";
        case ValidationErrorKind::FileRead:
            return source == Source::Script ? "config_validate::script_error"
                                            : "config_validate::yaml_read_error";
        case ValidationErrorKind::YamlSyntax:
            return by_source("config_validate::yaml_syntax_error",
                             "config_validate::merge_syntax_error");
        case ValidationErrorKind::YamlMapping:
            return by_source("config_validate::yaml_mapping_error",
                             "config_validate::merge_mapping_error");
        case ValidationErrorKind::ScriptSyntax:
            return "config_validate::script_syntax_error";
        case ValidationErrorKind::ScriptMissingMain:
            return "config_validate::script_missing_main";
        case ValidationErrorKind::ProcessTerminated:
            return "config_validate::process_terminated";
        case ValidationErrorKind::CoreRejected:
        case ValidationErrorKind::Timeout:
            break;
    }
    return "config_validate::error";
}

void notify_validation(const core::validate::ValidationOutcome& outcome, Source source,
                       std::string_view label) {
    switch (outcome.status) {
        case Status::Valid:
            return;
        case Status::Skipped:
        case Status::Busy: {
            auto text = outcome.text();
            TLOG_WARN(Config, "{} 验证跳过: {}", label, text);
            config::announce::notice_message("config_validate::error", std::move(text));
            return;
        }
        case Status::Invalid:
            TLOG_WARN(Config, "{} 验证失败: {}", label, outcome.message);
            config::announce::notice_message(notice_status(outcome.kind, source), outcome.message);
            return;
    }
}

}  // namespace cmd::validate
