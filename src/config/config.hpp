// The configuration object: the drafts of the core settings template, the settings, the
// profile list and the runtime record; the configuration-change lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "config/encrypt.hpp"
#include "config/pelmar.hpp"
#include "config/prfitem.hpp"
#include "config/runtime.hpp"
#include "config/ruruv.hpp"
#include "draft/draft.hpp"

namespace config::profiles {
class CompletionSignal;
}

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

// What a profile switch builds its candidate from, read at once: the committed list (its
// pointer is the revision the switch starts from), the latest settings and template.
struct SwitchSnapshot {
    std::shared_ptr<const profiles::IProfiles> profiles;
    pelmar::IPelmar settings;
    base::YamlMapping ruruv_template;
};

// A candidate list to keep once the core runs it, made from the committed list `start`.
struct ListCommit {
    std::shared_ptr<const profiles::IProfiles> start;
    profiles::IProfiles list;
};
// Marks the failure of a list commit whose start is no longer the committed list.
struct ListChanged {};

// The configuration object: the records, read from their files on first use, the locks
// that order changes to them, and the problems found while reading the files. The
// application owns the production one; a test builds its own.
class Config {
  public:
    struct Options {
        // The profile list to start from instead of profiles.yaml's.
        std::optional<profiles::IProfiles> profiles;
        // Empty: the key file of the app home.
        encrypt::KeyProvider key_provider;
    };
    Config();
    explicit Config(Options options);
    ~Config();
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // Built on the first call by one task while the others wait; never fails.
    boost::asio::awaitable<GlobalConfig*> records();
    // The records once they exist, without waiting; nothing before the first records() ended.
    GlobalConfig* loaded() const { return global_.load(std::memory_order_acquire); }

    // Handles sharing the one draft of each record.
    boost::asio::awaitable<RuruvDraft> ruruv();
    boost::asio::awaitable<PelmarDraft> pelmar();
    boost::asio::awaitable<ProfilesDraft> profiles();
    boost::asio::awaitable<RuntimeDraft> runtime();
    boost::asio::awaitable<SwitchSnapshot> switch_snapshot();

    // Serialises every operation that changes configuration; held across awaits.
    boost::asio::awaitable<base::AsyncMutex::Guard> lock_update();
    // Nothing when another operation still holds the lock once `limit` has passed.
    boost::asio::awaitable<std::optional<base::AsyncMutex::Guard>> lock_update_within(
        std::chrono::nanoseconds limit);

    const Options& options() const { return options_; }
    base::AsyncMutex& update_lock() { return update_lock_; }
    base::AsyncMutex& profile_list_lock() { return profile_list_lock_; }

    // Set while a switch of the current profile runs: a second one is answered as busy.
    std::atomic<bool>& profile_switch_running() { return profile_switch_running_; }
    // Set while TUN mode is being turned off for a run state that cannot carry it; written
    // only under the update lock, read before asking for it.
    std::atomic<bool>& tun_disable_running() { return tun_disable_running_; }
    // Set when a DNS override was turned off automatically, until the interface takes it.
    std::atomic<bool>& dns_override_notice_pending() { return dns_notice_pending_; }

    // The end of the latest restore run of the remembered group selections, which the next
    // run waits for; read and replaced under `mutex`.
    struct SelectionRestores {
        std::mutex mutex;
        std::shared_ptr<profiles::CompletionSignal> latest;
    };
    SelectionRestores& selection_restores() { return selection_restores_; }

    // A user's file found unusable while loading, for the interface: the loaders run before
    // the window exists, so the texts wait here until the start-up sequence shows them.
    void note_file_problem(std::string message);
    std::vector<std::string> take_file_problems();

    // Commits what the core now runs, in one call: the runtime record when given, then the
    // list when given. A list committed by someone else since its start fails the commit
    // like a change during an edit (tagged ListChanged); the record is committed all the same.
    boost::asio::awaitable<base::Status> commit_applied(std::optional<runtime::IRuntime> record,
                                                        std::optional<ListCommit> list);
    // Commits the runtime record alone; nothing when no configuration is loaded.
    void commit_record(runtime::IRuntime record);
    // Applies the pending drafts of the three saved records and writes their files; failures
    // are logged, never returned.
    boost::asio::awaitable<void> apply_all_and_save();
    boost::asio::awaitable<base::Status> disable_tun_and_save();

  private:
    Options options_;
    // The creator holds the permit while it builds.
    base::AsyncMutex create_permit_;
    std::atomic<GlobalConfig*> global_{nullptr};
    std::unique_ptr<GlobalConfig> owned_;
    base::AsyncMutex update_lock_;
    base::AsyncMutex profile_list_lock_;
    std::atomic<bool> profile_switch_running_{false};
    std::atomic<bool> tun_disable_running_{false};
    std::atomic<bool> dns_notice_pending_{false};
    SelectionRestores selection_restores_;
    std::mutex problems_mutex_;
    std::vector<std::string> problems_;
};

}  // namespace config::config
