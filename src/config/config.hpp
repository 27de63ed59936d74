// The one global configuration object: the drafts of the core settings template, the
// settings, the profile list and the runtime record; the configuration-change lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "config/pelmar.hpp"
#include "config/prfitem.hpp"
#include "config/runtime.hpp"
#include "config/ruruv.hpp"
#include "draft/draft.hpp"

namespace config::config {

using RuruvDraft = draft::Draft<ruruv::IRuruvTemp>;
using PelmarDraft = draft::Draft<pelmar::IPelmar>;
using ProfilesDraft = draft::Draft<profiles::IProfiles>;
using RuntimeDraft = draft::Draft<runtime::IRuntime>;

struct GlobalConfig {
    RuruvDraft ruruv;
    PelmarDraft pelmar;
    ProfilesDraft profiles;
    RuntimeDraft runtime;
};

// Created on the first call by one task while the others wait; never fails.
boost::asio::awaitable<GlobalConfig*> global();
// The object once it exists, without waiting; nothing before the first global() ended.
GlobalConfig* loaded_global();

// Handles sharing the one draft of each record.
boost::asio::awaitable<RuruvDraft> ruruv();
boost::asio::awaitable<PelmarDraft> pelmar();
boost::asio::awaitable<ProfilesDraft> profiles();
boost::asio::awaitable<RuntimeDraft> runtime();

// Serialises every operation that changes configuration; held across awaits.
boost::asio::awaitable<base::AsyncMutex::Guard> lock_update();
// Taken by everything that writes the profile list outside its draft's own edit.
base::AsyncMutex& profile_list_lock();

// Applies the pending drafts of the three saved records and writes their files; failures
// are logged, never returned.
boost::asio::awaitable<void> apply_all_and_save();
boost::asio::awaitable<base::Status> disable_tun_and_save();

// Tests: forgets the global object so the next call loads the files again.
void reset_for_tests();
// Tests: how many times the object has been built.
int creations_for_tests();

}  // namespace config::config
