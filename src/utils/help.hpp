// File helpers shared by every subsystem: the atomic save, and (in the other headers of
// this module) YAML reading, log snapshots, URL masking and file opening.
//
// save_yaml replaces a file so that, whenever the process or the machine stops, the target
// holds either its old or its complete new content: the bytes go to a temporary file beside
// it, which is synced, given the target's mode and renamed over it; the directory is synced
// after the rename. A file that did not exist before is created private (0600), as the
// rest of the app home.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "base/seam.hpp"
#include "base/yaml.hpp"

namespace platform {
class Opener;
}

namespace utils::help {

namespace fs = std::filesystem;

// `temp_id` draws the temporary names' ids; empty: random_temp_id(). Goes through the
// saver in the slot below.
boost::asio::awaitable<base::Status> save_yaml(fs::path target, std::string data,
                                               std::function<std::string()> temp_id = {});
// The save without its two syncs, for a scratch file written afresh before each use and read
// by nothing after a restart: still replaced whole, but a machine crash may leave it old or
// empty. Through the same saver, whose fault hook is asked at every other step.
boost::asio::awaitable<base::Status> save_scratch(fs::path target, std::string data);

// The temporary file name for a target: its name with the last extension replaced by
// "tmp-<pid>-<id>" (or that text appended after a dot when there is no extension).
std::string temp_file_name(const fs::path& target, std::string_view id);
// 21 characters from the URL-safe 64-character alphabet, from the system random generator.
std::string random_temp_id();

enum class SaveStep { Create, Write, Flush, Inspect, Preserve, Rename, SyncDir };
// Flush and SyncDir are the steps a scratch save leaves out.
enum class Durability { Durable, Scratch };

// The atomic save. A saver built with a fault hook asks it before each step, and a
// non-empty error makes that step fail with it; the application's own saver has none.
class Saver {
  public:
    using FaultHook = std::function<std::error_code(SaveStep)>;
    Saver() = default;
    explicit Saver(FaultHook fault) : fault_(std::move(fault)) {}

    boost::asio::awaitable<base::Status> save_yaml(
        fs::path target, std::string data, std::function<std::string()> temp_id = {},
        Durability durability = Durability::Durable) const;

  private:
    std::error_code fault(SaveStep step) const { return fault_ ? fault_(step) : std::error_code{}; }

    FaultHook fault_;
};
// The saver every save of the application's files goes through: they are made in every
// layer, by free functions. Built in: a saver without faults.
extern base::Seam<Saver> saver;

// ---- YAML files ----

// Builds the YAML value of a record. Called once, on the calling thread, before the first
// suspension: a record with encrypted fields enters the encryption scope of the settings
// layer inside it (config::encrypt).
using YamlSerializer = std::function<base::Result<base::YamlValue>()>;

// Serialises and stores: with a header, the file is the header line, one empty line and
// the YAML text.
boost::asio::awaitable<base::Status> save_yaml_value(
    fs::path path, YamlSerializer serialise, std::optional<std::string> header = std::nullopt);
boost::asio::awaitable<base::Status> save_yaml_value(
    fs::path path, base::YamlValue value, std::optional<std::string> header = std::nullopt);

// Reads a YAML file and hands its value to `deserialise` (which enters the encryption
// scope itself when the record has encrypted fields).
using YamlDeserializer = std::function<base::Status(const base::YamlValue&)>;
boost::asio::awaitable<base::Status> read_yaml_with(fs::path path, YamlDeserializer deserialise);

// The typed form: `from_yaml` builds the record from the file's value.
template <class T>
boost::asio::awaitable<base::Result<T>> read_yaml_value(
    fs::path path, std::function<base::Result<T>(const base::YamlValue&)> from_yaml) {
    std::optional<T> out;
    YamlDeserializer sink = [&out, &from_yaml](const base::YamlValue& v) -> base::Status {
        auto r = from_yaml(v);
        if (!r) return std::unexpected(std::move(r.error()));
        out.emplace(std::move(*r));
        return {};
    };
    auto read = read_yaml_with(std::move(path), std::move(sink));
    auto status = co_await std::move(read);
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return std::move(*out);
}

// Reads a YAML file as an order-keeping mapping; the parsing runs on the blocking pool.
boost::asio::awaitable<base::Result<base::YamlMapping>> read_mapping(fs::path path);

// Copies a file the application could not use to "<name>.unreadable-<UTC time>" (0600),
// once per content, so that defaults written in its place never lose the user's text.
// The copy's path, or nothing when the file cannot be read or the copy fails.
std::optional<fs::path> keep_unreadable_copy(const fs::path& path);

// Only blank lines and comments: a header alone, or a file emptied by a crash.
bool only_comments(std::string_view text);

// The whole file as UTF-8 text, read on the blocking pool; nothing when it does not exist.
// Any other failure, a text that is not UTF-8 included, is the error.
boost::asio::awaitable<base::Result<std::optional<std::string>>> read_utf8_file(fs::path path);

// "yaml parse task failed: {}" for a parsing task that delivered no result.
base::Error yaml_task_error(std::string_view failure);

// ---- Log snapshots and file opening (synchronous) ----

// Copies a log file that is still being written to `temp` beside it, named
// "<stem>_<local %Y-%m-%d_%H-%M-%S>.log", and returns the copy's path.
base::Result<fs::path> snapshot_log_file(const fs::path& log_file);
base::Error snapshot_dir_error(const fs::path& dir, const std::error_code& ec);
base::Error snapshot_copy_error(const fs::path& from, const fs::path& to,
                                const std::error_code& ec);
// Opens a snapshot of the application's current log with `opener`.
base::Status open_app_log(platform::Opener& opener);
// Shows a directory in a folder window (falling back to opening it as a folder) or opens a
// file with its default handler, through `opener`.
base::Status open_file(platform::Opener& opener, fs::path path);

// ---- Staging files ----

// A new file beside a file that is about to be replaced, named ".<file name>.<pid>.<n>.tmp"
// with n from a process-wide counter, opened for writing (0600, close-on-exec) only when
// no file of that name exists. The caller owns the descriptor.
struct StagingFile {
    int fd = -1;
    fs::path path;
};
struct StagingFailure {
    base::Error error;
    // A name collision: another attempt takes the next name.
    bool retryable = false;
};
std::expected<StagingFile, StagingFailure> create_unique_staging_file(const fs::path& dir,
                                                                      const fs::path& file_name);

// ---- URL texts (pure) ----

// The percent-decoded last path piece of a URL (query dropped); always a text.
std::optional<std::string> url_file_name(std::string_view url);
// Hides user info, path segments longer than 16 bytes and query values as "***".
std::string mask_url(std::string_view url);
// Masks every http:// or https:// URL inside a text.
std::string mask_urls(std::string_view text);
// Hides only the user information (before "@" in the authority) of every URL inside a text,
// whatever its scheme, as "***".
std::string mask_user_info(std::string_view text);

}  // namespace utils::help
