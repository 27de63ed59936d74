#include "cmd/backup.hpp"

#include <optional>

namespace cmd::backup {

namespace {

const CommandFailure kInvalidName = command_failure_plain(std::string("Invalid backup file name"));

}  // namespace

Answer<void> create_local_backup() {
    auto keep_name = [](const std::string& name) { return name; };
    auto create = feat::backup::create_local_backup_named(keep_name);
    auto made = co_await std::move(create);
    if (!made) co_return std::unexpected(command_failure_plain(made.error()));
    co_return std::expected<void, CommandFailure>{};
}

Answer<std::vector<feat::backup::LocalBackupFile>> list_local_backup() {
    auto list = feat::backup::list_local_backup();
    auto files = co_await std::move(list);
    if (!files) co_return std::unexpected(command_failure_plain(files.error()));
    co_return std::move(*files);
}

Answer<void> delete_local_backup(std::string filename) {
    if (!feat::backup::is_plain_backup_name(filename)) co_return std::unexpected(kInvalidName);
    auto remove = feat::backup::delete_local_backup(std::move(filename));
    auto done = co_await std::move(remove);
    if (!done) co_return std::unexpected(command_failure_plain(done.error()));
    co_return std::expected<void, CommandFailure>{};
}

Answer<std::string> import_local_backup(std::string source) {
    auto import = feat::backup::import_local_backup(std::move(source));
    auto name = co_await std::move(import);
    if (!name) co_return std::unexpected(command_failure_plain(name.error()));
    co_return std::move(*name);
}

Answer<void> export_local_backup(std::string filename, std::string destination) {
    if (!feat::backup::is_plain_backup_name(filename)) co_return std::unexpected(kInvalidName);
    auto copy = feat::backup::export_local_backup(std::move(filename), std::move(destination));
    auto done = co_await std::move(copy);
    if (!done) co_return std::unexpected(command_failure_plain(done.error()));
    co_return std::expected<void, CommandFailure>{};
}

Answer<void> restore_local_backup(const Context& context, std::string filename) {
    if (!feat::backup::is_plain_backup_name(filename)) co_return std::unexpected(kInvalidName);
    auto restore =
        feat::backup::restore_local_backup(context.effects, std::move(filename), context.probe);
    auto done = co_await std::move(restore);
    if (!done) co_return std::unexpected(command_failure_from_error(done.error(), std::nullopt));
    co_return std::expected<void, CommandFailure>{};
}

}  // namespace cmd::backup
