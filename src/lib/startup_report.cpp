#include "lib/startup_report.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "shell/app.hpp"
#include "utils/dirs.hpp"

namespace app_lib {

void GtkErrorDialog::show(std::string_view title, std::string_view text) {
    if (shell::headless_requested()) return;
    shell::name_program();
    if (!gtk_init_check(nullptr, nullptr)) return;
    const std::string body(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

namespace {

std::string local_timestamp() {
    const auto now = base::wall_now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return fmt::format("{}.{:03}", buf, ms < 0 ? ms + 1000 : ms);
}

base::Status write_line(const std::filesystem::path& path, std::string_view chained) {
    if (!path.has_parent_path()) return base::fail("startup log has no parent directory");
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return base::fail(base::os_error("failed to create startup log directory", ec));
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return base::fail(base::os_error("failed to open startup log", errno));
    const std::string line = fmt::format("[{}] ERROR [Startup] {}\n", local_timestamp(), chained);
    // One write, so two failing starts never interleave their lines.
    auto n = ::write(fd, line.data(), line.size());
    int e = errno;
    ::close(fd);
    if (n < 0 || static_cast<std::size_t>(n) != line.size())
        return base::fail(base::os_error("failed to write startup log", n < 0 ? e : EIO));
    return {};
}

}  // namespace

base::Result<std::filesystem::path> append_startup_log(std::string_view chained_error) {
    auto home = utils::dirs::app_home_dir();
    if (!home) return std::unexpected(home.error());
    const auto path = *home / "logs" / "startup.log";
    if (auto st = write_line(path, chained_error); !st)
        return base::fail(
            std::move(st.error()).context(fmt::format("startup log {}", path.string())));
    return path;
}

int report_startup_failure(const base::Error& error, ErrorDialog& dialog) {
    const std::string s = error.chained();
    std::fprintf(stderr, "[tarnwick] startup failed: %s\n", s.c_str());
    std::string text;
    if (auto path = append_startup_log(s)) {
        text = fmt::format("Tarnwick could not start.\n\n{}\n\nDiagnostic log:\n{}", s,
                           path->string());
    } else {
        std::fprintf(stderr, "[tarnwick] failed to write startup log: %s\n",
                     path.error().chained().c_str());
        text = fmt::format(
            "Tarnwick could not start.\n\n{}\n\nThe diagnostic log could not be written:\n{:#}", s,
            path.error());
    }
    std::fflush(stderr);
    dialog.show("Tarnwick startup failed", text);
    return 1;
}

}  // namespace app_lib
