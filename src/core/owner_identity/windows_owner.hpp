// The app home must belong to the user running the application. Before anything else
// touches it, start-up makes the user its owner (taking ownership, or rebuilding it when
// that is refused) and drops the per-user files that another account left in it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "base/error.hpp"

namespace core::owner_identity::windows_owner {

namespace fs = std::filesystem;

// Fault injection for the paths that need another account or refused rights (tests run
// as root). Each hook, when set, stands in for the real call.
struct Hooks {
    // The owner the file system reports for a path.
    std::function<uid_t(const fs::path&, uid_t real_owner)> owner_of;
    // Making `user` the owner of a directory; the error code of the refusal, or none.
    std::function<std::error_code(const fs::path&, uid_t user)> set_owner;
    // Asked before each rename of the rebuild; a non-empty code makes that rename fail.
    std::function<std::error_code(const fs::path& from, const fs::path& to)> rename_fault;
};

base::Status ensure_app_data_root_owner(const Hooks& hooks = {});

// The three files that are never carried over and go when another account owns them.
inline constexpr const char* kPerUserFiles[] = {
    ".tarnwick-service-owner-token", "singleton-instance.json", "singleton-instance.lock"};

base::Status repair_app_data_root(const fs::path& root, uid_t user, const Hooks& hooks = {});
base::Status drop_stale_singleton(const fs::path& root, uid_t user, const Hooks& hooks = {});
// Whether the error's cause is a refusal for lack of rights.
bool is_access_denied(const base::Error& error);

}  // namespace core::owner_identity::windows_owner
