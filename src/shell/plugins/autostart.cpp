#include "shell/plugins/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>

#include "utils/help.hpp"

namespace shell::plugins {

namespace fs = std::filesystem;

namespace {

fs::path config_home() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return x;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/')
        return fs::path(h) / ".config";
    return {};
}

// Desktop-entry Exec quoting: the path as one argument, whatever it contains.
std::string exec_quoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // Quoted-argument escape, then the value-level escape of the backslash it adds.
        if (c == '\\') {
            out += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

fs::path AutostartPlugin::entry_path() const {
    const fs::path home = config_home();
    if (home.empty()) return {};
    return home / "autostart" / (identifier_ + ".desktop");
}

base::Status AutostartPlugin::enable() const {
    const fs::path entry = entry_path();
    if (entry.empty()) return base::fail("no configuration directory for the autostart entry");
    std::error_code ec;
    fs::create_directories(entry.parent_path(), ec);
    if (ec)
        return base::fail(base::os_error("failed to create " + entry.parent_path().string(), ec));
    const std::string text = "[Desktop Entry]\nType=Application\nName=Tarnwick\nExec=" +
                             exec_quoted(executable_.string()) +
                             "\nX-GNOME-Autostart-enabled=true\n";
    std::ofstream out(entry, std::ios::binary | std::ios::trunc);
    if (!(out << text)) return base::fail("failed to write " + entry.string());
    return {};
}

base::Status AutostartPlugin::disable() const {
    const fs::path entry = entry_path();
    if (entry.empty()) return {};
    std::error_code ec;
    fs::remove(entry, ec);
    if (ec) return base::fail(base::os_error("failed to remove " + entry.string(), ec));
    return {};
}

bool AutostartPlugin::is_enabled() const {
    const fs::path entry = entry_path();
    std::error_code ec;
    return !entry.empty() && fs::is_regular_file(entry, ec);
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
