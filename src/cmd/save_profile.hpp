// The file of one profile item: reading it for the editor, and saving an edited text
// that is kept only when it passes its check and the core takes what follows from it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "cmd/profile.hpp"
#include "core/auto_backup.hpp"
#include "core/validate.hpp"

namespace cmd::profile {

// "read_profile_file": a file that does not exist reads as "".
boost::asio::awaitable<std::expected<std::string, CommandFailure>> read_profile_file(
    const Context& context, std::string index);

}  // namespace cmd::profile

namespace cmd::save_profile {

// What the saving of an item's file runs on.
struct Context {
    core::validate::Validator& validator;
    feat::profile::CoreApply& core;
    core::auto_backup::AutoBackups& backups;
    config::config::Config& config;
};

// "save_profile_file": an outcome that is not valid is the answer, after the file was
// put back as it was.
boost::asio::awaitable<std::expected<core::validate::ValidationOutcome, CommandFailure>>
save_profile_file(const Context& context, std::string index, std::optional<std::string> file_data);

// Puts the text back, or removes the file when there is none to put back.
boost::asio::awaitable<std::expected<void, CommandFailure>> write_profile_file(
    std::string path, std::optional<std::string> text);

}  // namespace cmd::save_profile
