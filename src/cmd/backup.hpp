// The local backup commands: list, create, import, export, delete and restore the archives
// of the backup directory.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cmd/failure.hpp"
#include "core/manager/record.hpp"
#include "feat/backup.hpp"
#include "feat/executor.hpp"

namespace cmd::backup {

template <class T>
using Answer = boost::asio::awaitable<std::expected<T, CommandFailure>>;

// What the restore runs on, and what it tells at each of its steps (nothing, unless a test
// stops it at one).
struct Context {
    feat::executor::Components effects;
    feat::backup::SwitchProbe probe;
};

Answer<void> create_local_backup();
Answer<std::vector<feat::backup::LocalBackupFile>> list_local_backup();
Answer<void> delete_local_backup(std::string filename);
Answer<std::string> import_local_backup(std::string source);
Answer<void> export_local_backup(std::string filename, std::string destination);
// A classified system-proxy failure answers its own code; the detail is the whole chain.
Answer<void> restore_local_backup(const Context& context, std::string filename);

}  // namespace cmd::backup
