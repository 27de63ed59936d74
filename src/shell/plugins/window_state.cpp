#include "shell/plugins/window_state.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace shell::plugins {

namespace fs = std::filesystem;
using nlohmann::json;

WindowStates read_window_states(const fs::path& file) {
    WindowStates out;
    std::ifstream in(file);
    if (!in) return out;
    json doc = json::parse(in, nullptr, false);
    if (!doc.is_object()) return out;
    for (const auto& [label, v] : doc.items()) {
        if (!v.is_object()) continue;
        WindowGeometry g;
        g.x = v.value("x", 0);
        g.y = v.value("y", 0);
        g.width = v.value("width", 0);
        g.height = v.value("height", 0);
        g.maximized = v.value("maximized", false);
        g.visible = v.value("visible", true);
        g.decorated = v.value("decorated", true);
        g.fullscreen = v.value("fullscreen", false);
        out.emplace(label, g);
    }
    return out;
}

base::Status write_window_states(const fs::path& file, const WindowStates& states) {
    json doc = json::object();
    for (const auto& [label, g] : states) {
        doc[label] = {{"x", g.x},
                      {"y", g.y},
                      {"width", g.width},
                      {"height", g.height},
                      {"maximized", g.maximized},
                      {"visible", g.visible},
                      {"decorated", g.decorated},
                      {"fullscreen", g.fullscreen}};
    }
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!(out << doc.dump(2))) return base::fail("failed to write " + tmp.string());
    }
    fs::rename(tmp, file, ec);
    if (ec) return base::fail(base::os_error("failed to save " + file.string(), ec));
    return {};
}

WindowStateStore::WindowStateStore(fs::path file)
    : file_(std::move(file)), states_(read_window_states(file_)) {}

base::Status WindowStatePlugin::setup(App& app) {
    auto store = std::make_shared<WindowStateStore>(file_);
    app.manage(store);
    app.on_window_event([store](App&, Window& window, const WindowEvent& ev) {
        if (ev.kind == WindowEvent::Kind::CloseRequested) (void)store->save(window);
    });
    return {};
}

base::Status WindowStateStore::save(const Window& window) {
    if (file_.empty()) return base::fail("no place for the window states");
    auto g = window.geometry();
    if (!g) return {};
    WindowStates copy;
    {
        std::lock_guard lock(mutex_);
        states_[window.label()] = *g;
        copy = states_;
    }
    return write_window_states(file_, copy);
}

void WindowStateStore::restore(Window& window) const {
    std::lock_guard lock(mutex_);
    if (auto it = states_.find(window.label()); it != states_.end())
        window.apply_geometry(it->second);
}

}  // namespace shell::plugins
