#include "cmd/save_profile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "cmd/validate.hpp"
#include "config/announce.hpp"
#include "config/prfitem_create.hpp"
#include "config/profiles.hpp"
#include "core/auto_backup.hpp"
#include "feat/profile.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace {

namespace profiles = config::profiles;
namespace fs = std::filesystem;
using core::validate::ValidationOutcome;

std::string errno_text(int e) {
    return std::error_code(e, std::generic_category()).message();
}

// true / false, or the errno of a check that could not tell.
struct Exists {
    bool exists = false;
    int err = 0;
};

// Not a coroutine itself: g++ 12 destroys a coroutine's by-value parameter twice here.
boost::asio::awaitable<Exists> file_exists(std::string path) {
    return base::spawn_blocking([path = std::move(path)] {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return Exists{true, 0};
        if (errno == ENOENT || errno == ENOTDIR) return Exists{false, 0};
        return Exists{false, errno};
    });
}

std::string check_failure(const fs::path& path, int err) {
    return fmt::format("failed to check profile file \"{}\": {}", utils::dirs::display(path),
                       errno_text(err));
}

// The whole text in place (no temporary file): 0 or the errno.
int write_all(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return e;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return errno;
    return 0;
}

// Whether the file still holds `ours`; unreadable counts as ours, so the restore runs.
bool file_holds_text(const std::string& path, const std::string& ours) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text == ours;
}

}  // namespace

namespace cmd::profile {

boost::asio::awaitable<std::expected<std::string, CommandFailure>> read_profile_file(
    const Context& context, std::string index) {
    constexpr std::string_view code = "PROFILE_READ_FAILED";
    auto d = co_await context.config.profiles();
    auto list = d.latest();
    auto found = profiles::get_item_by_uid(*list, index);
    if (!found) co_return std::unexpected(command_failure_with_code(code, found.error()));
    const auto item = **found;
    list.reset();
    if (item.file) {
        auto path = profiles::item_path(*item.file);
        if (!path) co_return std::unexpected(command_failure_with_code(code, path.error()));
        auto exists = co_await file_exists(path->native());
        if (exists.err != 0)
            co_return std::unexpected(
                command_failure_with_detail(code, check_failure(*path, exists.err)));
        if (!exists.exists) co_return std::string();
    }
    auto text = co_await config::prfitem::read_file(item);
    if (!text) co_return std::unexpected(command_failure_with_code(code, text.error()));
    co_return std::move(*text);
}

}  // namespace cmd::profile

namespace cmd::save_profile {

boost::asio::awaitable<std::expected<void, CommandFailure>> write_profile_file(
    std::string path, std::optional<std::string> text) {
    auto job = [p = std::move(path), t = std::move(text)] {
        if (t) return write_all(p, *t);
        return ::unlink(p.c_str()) == 0 ? 0 : errno;
    };
    const int err = co_await base::spawn_blocking(std::move(job));
    if (err != 0) co_return std::unexpected(command_failure_plain(errno_text(err)));
    co_return std::expected<void, CommandFailure>{};
}

namespace {

// The previous text comes back unless another save has written the file since: its text,
// which its own caller was told about, stays.
boost::asio::awaitable<std::expected<void, CommandFailure>> restore_unless_replaced(
    std::string path, std::optional<std::string> previous, std::string written) {
    auto check = [p = path, w = std::move(written)] { return file_holds_text(p, w); };
    if (!co_await base::spawn_blocking(std::move(check))) {
        TLOG_INFO(Config, "[cmd配置save] the file was written by a later save; its text stays");
        co_return std::expected<void, CommandFailure>{};
    }
    co_return co_await write_profile_file(std::move(path), std::move(previous));
}

}  // namespace

boost::asio::awaitable<std::expected<ValidationOutcome, CommandFailure>> save_profile_file(
    const Context& context, std::string index, std::optional<std::string> file_data) {
    using validate::Source;
    if (!file_data) co_return ValidationOutcome::valid();
    auto d = co_await context.config.profiles();
    auto list = d.latest();
    auto found = profiles::get_item(*list, index);
    if (!found) co_return std::unexpected(command_failure_plain(found.error()));
    const auto& item = **found;
    if (!item.file) co_return std::unexpected(command_failure_plain("file field is null"));
    const bool is_merge = item.type == "merge";
    const bool script = item.type == "script" || item.file->ends_with(".js");
    const Source source = script ? Source::Script : is_merge ? Source::Merge : Source::Config;
    const std::string_view title = script ? "脚本文件" : is_merge ? "合并配置文件" : "YAML配置文件";
    const bool in_use = profiles::companion_kind(*list, index);
    const std::string file = *item.file;
    const std::optional<std::string> uid = item.uid;
    std::string label = profiles::item_label(item);
    list.reset();
    // After a good save of a global item, an automatic backup (when that is switched on).
    auto backup_after_save = [&uid, &context] {
        if (uid == "Merge")
            context.backups.spawn_once_backup(core::auto_backup::AutoBackupTrigger::GlobalMerge);
        else if (uid == "Script")
            context.backups.spawn_once_backup(core::auto_backup::AutoBackupTrigger::GlobalScript);
    };

    auto path = profiles::item_path(file);
    if (!path) co_return std::unexpected(command_failure_plain(path.error()));
    const std::string path_text = utils::dirs::display(*path);
    auto exists = co_await file_exists(path->native());
    if (exists.err != 0)
        co_return std::unexpected(command_failure_plain(check_failure(*path, exists.err)));
    std::optional<std::string> previous;
    if (exists.exists) {
        config::prfitem::PrfItem reader;
        reader.file = file;
        auto text = co_await config::prfitem::read_file(reader);
        if (!text) co_return std::unexpected(command_failure_plain(text.error()));
        previous = std::move(*text);
    }
    // A named job: g++ 12 destroys the captures of a lambda temporary in a co_await twice.
    auto write_new = [p = path->native(), t = *file_data] { return write_all(p, t); };
    const int err = co_await base::spawn_blocking(std::move(write_new));
    if (err != 0) co_return std::unexpected(command_failure_plain(errno_text(err)));

    // What the file held before comes back; a failed restore is the answer instead.
    auto checked = co_await context.validator.validate_file(path_text, is_merge, std::move(label));
    if (!checked) {
        TLOG_ERROR(Config, "[cmd配置save] 验证过程发生错误: {}", checked.error().chained());
        if (auto r = co_await restore_unless_replaced(path->native(), previous, *file_data); !r)
            co_return std::unexpected(r.error());
        co_return std::unexpected(command_failure_plain(checked.error()));
    }
    if (!checked->is_valid()) {
        TLOG_WARN(Config, "[cmd配置save] 文件验证失败: {}", checked->text());
        if (auto r = co_await restore_unless_replaced(path->native(), previous, *file_data); !r)
            co_return std::unexpected(r.error());
        validate::notify_validation(*checked, source, title);
        co_return *checked;
    }
    if (!in_use) {
        backup_after_save();
        co_return ValidationOutcome::valid();
    }

    TLOG_INFO(Config, "[cmd配置save] 保存项影响当前运行时配置，开始统一应用");
    // In turn behind a running update, and never debounced: the text must reach the core.
    auto applied = co_await context.core.update_config_in_turn();
    if (!applied) {
        TLOG_ERROR(Config, "[cmd配置save] 运行时配置应用错误: {}", applied.error().chained());
        if (auto r = co_await restore_unless_replaced(path->native(), previous, *file_data); !r)
            co_return std::unexpected(r.error());
        co_return std::unexpected(command_failure_plain(applied.error()));
    }
    if (!applied->is_valid()) {
        TLOG_WARN(Config, "[cmd配置save] 运行时配置应用失败: {}", applied->text());
        if (auto r = co_await restore_unless_replaced(path->native(), previous, *file_data); !r)
            co_return std::unexpected(r.error());
        validate::notify_validation(*applied, Source::Config, "运行时配置");
        co_return *applied;
    }
    config::announce::queue_refresh(config::announce::RefreshKind::RuruvConfig);
    backup_after_save();
    co_return ValidationOutcome::valid();
}

}  // namespace cmd::save_profile
