// The WebDAV commands: the server settings, and the backups kept on the server.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cmd/backup.hpp"
#include "cmd/failure.hpp"
#include "feat/backup.hpp"

namespace config::config {
class Config;
}

namespace cmd::webdav {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, CommandFailure>>;

// What the WebDAV commands run on.
struct Context {
    config::config::Config& config;
};

// Stores the three values as given (empty ones included), saves pelmar.yaml and, once it
// is saved, drops the cached clients.
Answer<void> save_webdav_config(const Context& context, std::string url, std::string username,
                                std::string password);
Answer<std::vector<feat::backup::WebDavFile>> list_webdav_backup(const Context& context);
Answer<void> delete_webdav_backup(const Context& context, std::string filename);
Answer<void> create_webdav_backup(const Context& context);
// A classified system-proxy failure answers its own code; the detail is the whole chain.
// Runs on the backup commands' context.
Answer<void> restore_webdav_backup(const backup::Context& context, std::string filename);

}  // namespace cmd::webdav
