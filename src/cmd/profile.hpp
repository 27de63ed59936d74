// Bodies of the profile commands that list, open, reorder, create and patch profiles; the
// IPC wiring lives with the command table.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "cmd/failure.hpp"
#include "config/prfitem.hpp"
#include "config/prfitem_json.hpp"

namespace config::config {
class Config;
}
namespace dravlin::mihomo {
class Mihomo;
}
namespace core::notify::handle {
class Handle;
}
namespace core::timer {
class Refresher;
class Timer;
}  // namespace core::timer
namespace feat::profile {
class CoreApply;
}
namespace platform {
class Opener;
}

namespace cmd::profile {

using config::prfitem::JsonValue;
using config::prfitem::PrfExtra;
using config::prfitem::PrfItem;
using config::prfitem::PrfOption;
using config::prfitem::PrfSelected;
using config::profiles::IProfiles;

using CmdStatus = std::expected<void, CommandFailure>;

// X(member, key, kind, omitted, given), as the profile records' tables.
#define TW_PROFILE_CREATE_FIELDS(X)     \
    X(itype, "type", Text, false, true) \
    X(name, "name", Text, false, true)  \
    X(desc, "desc", Text, false, true)  \
    X(url, "url", Text, false, true)    \
    X(option, "option", Record<PrfOption>, false, false)

#define TW_PROFILE_PATCH_FIELDS(X)                           \
    X(itype, "type", Text, false, true)                      \
    X(name, "name", Text, false, true)                       \
    X(desc, "desc", Text, false, true)                       \
    X(file, "file", Text, false, true)                       \
    X(url, "url", Text, false, true)                         \
    X(selected, "selected", List<PrfSelected>, false, false) \
    X(extra, "extra", Record<PrfExtra>, false, false)        \
    X(updated, "updated", Usize, false, false)               \
    X(option, "option", Record<PrfOption>, false, false)

struct ProfileCreate {
    static constexpr std::string_view kName = "ProfileCreate";
    TW_PROFILE_CREATE_FIELDS(TW_PRF_DECLARE)
};

struct ProfilePatch {
    static constexpr std::string_view kName = "ProfilePatch";
    TW_PROFILE_PATCH_FIELDS(TW_PRF_DECLARE)
};

TW_PRF_FIELD_VISITOR(ProfileCreate, TW_PROFILE_CREATE_FIELDS)
TW_PRF_FIELD_VISITOR(ProfilePatch, TW_PROFILE_PATCH_FIELDS)

// Argument readers: an object by key, an array by position; the message is the reader's.
base::Result<ProfileCreate> decode_profile_create(const JsonValue& v);
base::Result<ProfilePatch> decode_profile_patch(const JsonValue& v);

// What the profile commands run on: the core's configuration updates, the subscription
// timer, read for its schedule and re-planned after the list changed, and the notices the
// interface's events go through, the configuration object whose list they change, and the
// desktop's opener a profile's file is shown with.
struct Context {
    feat::profile::CoreApply& core;
    core::timer::Timer& timer;
    core::timer::Refresher& refresher;
    core::notify::handle::Handle& notices;
    config::config::Config& config;
    std::shared_ptr<dravlin::mihomo::Mihomo> client;
    platform::Opener& opener;
};

// A frontend event with a text payload, through the context's notices.
void send_event(const Context& context, std::string event, std::string payload);

// "get_profiles": the committed list itself, shared.
boost::asio::awaitable<std::shared_ptr<const IProfiles>> get_profiles(const Context& context);
// "get_profiles" is declared fallible like its neighbours, though it never fails.
boost::asio::awaitable<std::expected<std::shared_ptr<const IProfiles>, CommandFailure>>
get_profiles_command(const Context& context);
// "view_profile": opens the item's file with the desktop's handler.
boost::asio::awaitable<CmdStatus> view_profile(const Context& context, std::string index);
// "reorder_profile"
boost::asio::awaitable<CmdStatus> reorder_profile(const Context& context, std::string active_id,
                                                  std::string over_id);
// "create_profile"
boost::asio::awaitable<CmdStatus> create_profile(const Context& context, ProfileCreate item,
                                                 std::optional<std::string> file_data);
// "patch_profile"
boost::asio::awaitable<CmdStatus> patch_profile(const Context& context, std::string index,
                                                ProfilePatch profile);

// "get_next_update_time": when the subscription timer next updates the item, in Unix
// seconds; nothing when it is not scheduled or was never updated.
boost::asio::awaitable<std::optional<std::int64_t>> get_next_update_time(const Context& context,
                                                                         std::string uid);

// Re-plans the subscription timer after an item's update schedule changed, then tells
// the interface. The context is its own copy: the task outlives the command.
boost::asio::awaitable<void> refresh_timer_task(Context context, std::string uid);

// Whether a patch with this option changes the stored item's update schedule.
bool schedule_changes(const std::optional<PrfOption>& stored, const PrfOption& patched);

}  // namespace cmd::profile
