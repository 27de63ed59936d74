// Telling the interface why a configuration was not taken.
#pragma once

#include <string_view>

#include "core/validate.hpp"

namespace cmd::validate {

// Sources: 0 a configuration, 1 a merge item, 2 a script item.
enum class Source { Config = 0, Merge = 1, Script = 2 };

// Nothing for a valid outcome; otherwise a warning and the in-app notice.
void notify_validation(const core::validate::ValidationOutcome& outcome, Source source,
                       std::string_view label);

// The notice status an invalid outcome is shown with.
std::string_view notice_status(core::validate::ValidationErrorKind kind, Source source);

}  // namespace cmd::validate
