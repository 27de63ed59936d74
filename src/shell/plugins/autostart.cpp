#include "shell/plugins/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/utf8.hpp"
#include "utils/desktop_entry.hpp"

namespace shell::plugins {

namespace fs = std::filesystem;
namespace entry = utils::desktop_entry;

namespace {

fs::path config_home() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return x;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/')
        return fs::path(h) / ".config";
    return {};
}

std::optional<std::string> read_entry(const fs::path& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

fs::path AutostartPlugin::entry_path() const {
    const fs::path home = config_home();
    if (home.empty()) return {};
    return home / "autostart" / (identifier_ + ".desktop");
}

std::string AutostartPlugin::entry_text() const {
    return "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=" +
           entry::exec_value(executable_) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

base::Status AutostartPlugin::enable() const {
    const fs::path path = entry_path();
    if (path.empty()) return base::fail("no configuration directory for the autostart entry");
    return entry::write_file(path, entry_text());
}

base::Status AutostartPlugin::disable() const {
    const fs::path path = entry_path();
    if (path.empty()) return {};
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return base::fail(base::os_error("failed to remove " + path.string(), ec));
    return {};
}

bool AutostartPlugin::is_enabled() const {
    const auto text = read_entry(entry_path());
    if (!text) return false;
    // The desktop's own switches: an entry it hid or turned off starts nothing.
    if (entry::read_value(*text, "Hidden") == "true") return false;
    if (entry::read_value(*text, "X-GNOME-Autostart-enabled") == "false") return false;
    return true;
}

bool AutostartPlugin::runs_this_executable() const {
    const auto text = read_entry(entry_path());
    if (!text) return false;
    const auto exec = entry::read_value(*text, "Exec");
    if (!exec) return false;
    const auto args = entry::exec_arguments(*exec);
    return args && *args == std::vector<std::string>{base::utf8::lossy(executable_.string())};
}

void AutostartPlugin::commands(CommandTable& table) {
    auto self = std::make_shared<AutostartPlugin>(identifier_, executable_);
    auto wrap = [](base::Status st) -> InvokeResult {
        if (!st) return std::unexpected(Json(st.error().message()));
        return Json();
    };
    table.add("enable", [self, wrap](Invocation) -> boost::asio::awaitable<InvokeResult> {
        co_return wrap(self->enable());
    });
    table.add("disable", [self, wrap](Invocation) -> boost::asio::awaitable<InvokeResult> {
        co_return wrap(self->disable());
    });
    table.add("is_enabled", [self](Invocation) -> boost::asio::awaitable<InvokeResult> {
        co_return Json(self->is_enabled());
    });
}

}  // namespace shell::plugins
