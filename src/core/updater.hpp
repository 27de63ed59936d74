// The application updater: where an update comes from and whether it counts, its download
// over the sources with progress windows, its signature, the pending-update cache, the
// silent daily cycle, the start-up install behind the splash, and the install-update
// command. Releases are announced by a JSON manifest and shipped as a signed .tar.gz.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "base/version.hpp"

namespace config::config {
class Config;
}

namespace core::updater {

class Updater;

// ---- cancellation ----

// A one-shot signal: clones share it, cancelling any cancels all, dropping one does not.
class CancellationToken {
  public:
    CancellationToken();
    void cancel() const;
    bool is_cancelled() const;
    // Completes once cancelled; the wait itself can be cancelled like any operation.
    boost::asio::awaitable<void> cancelled() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The record the silent updater, the install command, the cancel command and the settings
// side share. Each slot's mutex is held only for a swap, never across a wait.
struct UpdateControl {
    std::mutex install_mutex;
    std::optional<CancellationToken> install_token;
    std::mutex silent_mutex;
    std::optional<CancellationToken> silent_token;
    std::atomic<bool> update_pending{false};
};

// ---- versions ----

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
};
base::Result<Version> parse_version(std::string_view text);
std::string canonical_text(const Version& v);

// The default comparator: true when the remote release is offered over the current one.
bool should_update(const Version& current, const Version& remote);
// True when the installed text is a plain release with build metadata and the candidate
// is that plain release ("2.4.3+build.5" and "2.4.3"); leading "v"s are ignored.
bool compare_version_text(std::string_view installed, std::string_view candidate);
// Whether a cached version is offered over the running one at start-up.
bool cached_is_newer(std::string_view running, std::string_view cached);

using VersionComparator = std::function<bool(const Version& current, const Version& remote)>;

// ---- download sources ----

// Prefix + a file's full code-host URL = the same file through that mirror.
inline constexpr std::string_view kMirrorPrefixes[] = {"https://mirror-a.tarnwick.dev/",
                                                       "https://mirror-b.tarnwick.dev/"};
inline constexpr std::string_view kCodeHostPrefix = "https://github.com/";

// The announced URL first, then its mirror variants and the direct URL; never empty.
std::vector<std::string> download_sources(std::string_view url);
std::vector<std::string> download_sources(std::string_view url,
                                          std::span<const std::string_view> mirror_prefixes,
                                          std::string_view code_host_prefix);

// ---- the updater's settings and the update record ----

struct UpdaterSettings {
    // Manifest URLs, tried in order.
    std::vector<std::string> endpoints;
    // Base64 of a minisign public-key file.
    std::string pubkey;
    std::string current_version = std::string(base::kVersion);
    // The manifest's platform key.
    std::string target = "linux-x86_64";
    // The installed program's directory; empty: the directory of the running executable.
    std::filesystem::path install_dir;
    // The download mirrors and the code host (build-time constants; tests use their own).
    std::vector<std::string> mirror_prefixes{std::string(kMirrorPrefixes[0]),
                                             std::string(kMirrorPrefixes[1])};
    std::string code_host_prefix = std::string(kCodeHostPrefix);
    // A manifest larger than this is refused.
    std::uint64_t manifest_limit = 1u << 20;
    // A package larger than this is refused while it arrives.
    std::uint64_t package_limit = 1ull << 30;
};
// What a check returns for a newer release.
struct UpdateRecord {
    std::string version;
    std::string current_version;
    std::optional<std::string> body;  // release notes
    std::optional<std::string> date;
    std::string download_url;
    std::string signature;  // base64 of a minisign signature file
    std::vector<std::string> installer_args;
};

// Verifies bytes against a minisign signature (base64 of the .minisig file) with a
// minisign public key (base64 of its file): the key id, the Ed25519 signature (of the
// bytes, or of their BLAKE2b-512 for prehashed signatures) and the trusted comment's;
// answers the verified trusted comment.
base::Result<std::string> verified_trusted_comment(std::string_view bytes,
                                                   std::string_view signature,
                                                   std::string_view pubkey);
// The signed trusted comment ("timestamp:<n>\tfile:<name>\thashed", as minisign writes it)
// must name the announced package: its `file` the package's file name, and the version,
// from a `version` field or else from the file name ("tarnwick-2.6.1.tar.gz"), the
// announced one. A signature of another release cannot be passed off under this one.
base::Status check_trusted_comment(std::string_view comment, std::string_view package_name,
                                   std::string_view version);
// The signature with `pubkey`, and its trusted comment against the record's package URL
// and version.
base::Status verify_update(const UpdateRecord& update, std::string_view bytes,
                           std::string_view pubkey);

// "2052" for "zh" and "zhtw", "1049" for "ru", "1033" otherwise; the setting first, then
// the system's language, else "zh".
std::string installer_language_id(const std::optional<std::string>& setting,
                                  const std::optional<std::string>& system_language);

// ---- download ----

inline constexpr std::chrono::seconds kProgressWindow{30};
inline constexpr std::uint64_t kPassMinimum[] = {1'048'576, 1};

// The framework download of one record: GET with Accept "application/octet-stream", each
// chunk reported, a status outside 2xx refused, the whole body checked against the
// record's signature. Blocks; `aborted` stops it.
class PackageFetcher {
  public:
    virtual ~PackageFetcher() = default;
    using ChunkFn = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
    virtual base::Result<std::string> fetch(const UpdateRecord& update, const ChunkFn& on_chunk,
                                            const std::function<bool()>& aborted) = 0;
};

// The package download of the running program: the limit and the key are the updater's
// settings when the fetch begins.
class NetworkFetcher final : public PackageFetcher {
  public:
    explicit NetworkFetcher(const Updater& updater) noexcept : updater_(updater) {}
    base::Result<std::string> fetch(const UpdateRecord& update, const ChunkFn& on_chunk,
                                    const std::function<bool()>& aborted) override;

  private:
    const Updater& updater_;
};

// (chunk length, Content-Length, first chunk of this attempt)
using ProgressObserver =
    std::function<void(std::size_t chunk, std::optional<std::uint64_t> total, bool first)>;

// ---- pending-update cache ----

struct UpdateCacheMeta {
    std::string version;
    std::string downloaded_at;
};
base::Status write_update_cache(std::string_view bytes, std::string_view version);
// The cache record's reader, as a map {version, downloaded_at} or the pair in that order.
base::Result<UpdateCacheMeta> parse_update_metadata(std::string_view text);
base::Result<UpdateCacheMeta> read_update_metadata();
void delete_update_cache();
// RFC 3339 with "+00:00"; the fraction only when not zero, in 3, 6 or 9 digits.
std::string downloaded_at_text(std::chrono::system_clock::time_point t);

// ---- start-up install and splash ----

inline constexpr std::string_view kSplashLabel = "update-splash";
inline constexpr std::chrono::seconds kStartupInstallLimit{30};

struct InstallDialog {
    std::string title;
    std::string body;
    std::string install_label;
    std::string later_label;
};

// What the updater needs of the desktop; the composition root provides it.
class Host {
  public:
    virtual ~Host() = default;
    // True only when the user chose to install.
    virtual boost::asio::awaitable<bool> ask_install(InstallDialog dialog) = 0;
    // Builds the splash window and runs `script` in it; fails when no window could be made.
    virtual base::Status open_splash(std::string script) = 0;
    // False when there was no splash window.
    virtual bool close_splash() = 0;
};

// The page script that turns the window into the splash for `version`.
std::string splash_script(std::string_view version);

// ---- the silent updater ----

inline constexpr std::chrono::seconds kSilentFirstDelay{10};
inline constexpr std::chrono::seconds kSilentPeriod{86'400};

// ---- the install-update command ----

enum class InstallUpdateOutcome { Installed, Cancelled, UpdateChanged };

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started
    std::size_t chunk_length = 0;                 // Progress
};
using DownloadEventSink = std::function<void(const DownloadEvent&)>;

// ---- the updater ----

struct UpdaterOptions {
    // Whether the installation may be written (the process may run as root); none: the
    // process's own access check.
    std::function<bool(const std::filesystem::path&)> writable;
};

// The application's updater over its package download and its desktop: the settings, the
// shared control record, the silent loop and the executable of the relaunch. Its tasks and
// blocking jobs run on `runtime`; the automatic check and the language are the settings of
// `config`.
class Updater {
  public:
    Updater(PackageFetcher& fetcher, Host& host, ::config::config::Config& config,
            base::Runtime& runtime, UpdaterOptions options = {});
    // Ends the silent loop (see stop).
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // From the embedded application record at start; tests point it at their own servers.
    void configure(UpdaterSettings settings);
    UpdaterSettings settings() const;
    // Installed once when the updater plugin is registered; every later check decides
    // with it.
    void set_default_comparator(VersionComparator comparator);
    UpdateControl& control() noexcept { return control_; }

    // The signature with the configured key (see the free verify_update).
    base::Status verify_update(const UpdateRecord& update, std::string_view bytes) const;
    // Fails unless the version is newer than the running one.
    base::Status newer_than_running(std::string_view version) const;

    // Asks the endpoints in order; the first that answers a manifest decides. Nothing when
    // the release is not newer by the default comparator.
    boost::asio::awaitable<base::Result<std::optional<UpdateRecord>>> check(
        std::vector<std::string> installer_args);
    // The check with the installer language argument.
    boost::asio::awaitable<base::Result<std::optional<UpdateRecord>>> check_for_update();

    // Tries every source in two passes with the progress windows; the bytes have passed
    // the signature check. Dropping the wait aborts the request in flight.
    boost::asio::awaitable<base::Result<std::string>> download_update_bytes(
        const UpdateRecord& update, ProgressObserver observer = {});

    // The cached package when it is usable for this update; an unusable cache is deleted.
    std::optional<std::string> read_update_cache(const UpdateRecord& update);

    // Unpacks the package into a staging directory beside the installed program, checks
    // it, swaps it in by rename (the old one kept until the swap succeeded) and records the
    // new executable for the relaunch. Blocks.
    base::Status install_package(const UpdateRecord& update, std::string_view bytes,
                                 const std::filesystem::path& install_dir);
    // The executable a relaunch starts after an installed update; none before.
    std::optional<std::filesystem::path> relaunch_target() const;

    // Offers a cached newer update and installs it behind the splash; true when installed.
    boost::asio::awaitable<bool> install_cached_update_at_startup();

    boost::asio::awaitable<base::Status> silent_update_cycle();
    // The first check after kSilentFirstDelay, then one every kSilentPeriod, until stop.
    boost::asio::awaitable<void> silent_updater_task();
    // silent_updater_task as a task of the runtime.
    void start_silent_updater();
    // Ends the silent loops, waiting up to `limit` for them to notice: called while the
    // runtime still runs them. Later calls do nothing more.
    void stop(std::chrono::milliseconds limit);

    boost::asio::awaitable<base::Result<InstallUpdateOutcome>> download_and_install(
        std::string version, DownloadEventSink on_event);

    // Takes the install-update command's token out of its slot and cancels it.
    void cancel_stored_token();
    // Takes the silent cycle's token out and cancels it, clears the pending flag and
    // deletes the pending-update cache.
    void cancel_stored_token_and_clear();

  private:
    VersionComparator default_comparator() const;
    // install_package on the blocking pool, into the configured installation.
    boost::asio::awaitable<base::Status> install_blocking(UpdateRecord update, std::string bytes);
    void show_update_splash(std::string_view version);
    void close_update_splash();

    PackageFetcher& fetcher_;
    Host& host_;
    ::config::config::Config& config_;
    base::Runtime& runtime_;
    const UpdaterOptions options_;

    mutable std::mutex settings_mutex_;
    UpdaterSettings settings_;
    VersionComparator comparator_ = &should_update;

    UpdateControl control_;

    mutable std::mutex relaunch_mutex_;
    std::optional<std::filesystem::path> relaunch_;

    // The silent loops running, and the signal that ends them.
    std::mutex loops_mutex_;
    std::condition_variable loops_ended_;
    int loops_ = 0;
    CancellationToken stopping_;
};

}  // namespace core::updater
