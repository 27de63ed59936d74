// The pending-update cache as start-up reads it: its metadata, its removal, and the test
// whether a cached version is newer than the running one. Checking, downloading and
// installing updates are not built here yet.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace core::updater {

struct UpdateMetadata {
    std::string version;
    std::string downloaded_at;
};

// update_cache/pending_update.json in the app home.
base::Result<UpdateMetadata> read_update_metadata();
// Removes update_cache; logs the outcome, never fails.
boost::asio::awaitable<void> delete_update_cache();

// A build of the cached version with build metadata ("2.6.0+abc") counts as older.
bool compare_version_text(std::string_view running, std::string_view cached);
// Whether the cached version is to be offered over the running one.
bool cached_is_newer(std::string_view running, std::string_view cached);

}  // namespace core::updater

namespace core::manager {

// Stops the silent updater's pending work: no download runs yet to be cancelled, so this
// drops the pending-update cache.
boost::asio::awaitable<void> cancel_stored_token_and_clear();

}  // namespace core::manager
