#include "cmd/webdav.hpp"

#include <optional>

#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "core/webdav.hpp"

namespace cmd::webdav {

namespace {
using Done = std::expected<void, CommandFailure>;
}  // namespace

Answer<void> save_webdav_config(const Context& context, std::string url, std::string username,
                                std::string password) {
    config::pelmar::IPelmar patch;
    patch.webdav_url = std::move(url);
    patch.webdav_username = std::move(username);
    patch.webdav_password = std::move(password);
    auto settings = co_await context.config.pelmar();
    settings.edit_draft(
        [&](config::pelmar::IPelmar& p) { config::pelmar::patch_config(p, patch); });
    settings.apply();
    auto committed = settings.committed();
    auto save = config::pelmar::save_file(context.config, *committed);
    if (auto saved = co_await std::move(save); !saved)
        co_return std::unexpected(command_failure_plain(saved.error()));
    core::backup::reset_client_cache();
    co_return Done{};
}

Answer<std::vector<feat::backup::WebDavFile>> list_webdav_backup(const Context& context) {
    auto list = feat::backup::list_webdav_backup(context.config);
    auto files = co_await std::move(list);
    if (!files) co_return std::unexpected(command_failure_plain(files.error()));
    co_return std::move(*files);
}

Answer<void> delete_webdav_backup(const Context& context, std::string filename) {
    auto remove = feat::backup::delete_webdav_backup(context.config, std::move(filename));
    auto done = co_await std::move(remove);
    if (!done) co_return std::unexpected(command_failure_plain(done.error()));
    co_return Done{};
}

Answer<void> create_webdav_backup(const Context& context) {
    auto create = feat::backup::create_webdav_backup(context.config);
    auto done = co_await std::move(create);
    if (!done) co_return std::unexpected(command_failure_plain(done.error()));
    co_return Done{};
}

Answer<void> restore_webdav_backup(const backup::Context& context, std::string filename) {
    auto restore =
        feat::backup::restore_webdav_backup(context.effects, std::move(filename), context.probe);
    auto done = co_await std::move(restore);
    if (!done) co_return std::unexpected(command_failure_from_error(done.error(), std::nullopt));
    co_return Done{};
}

}  // namespace cmd::webdav
