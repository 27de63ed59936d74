#include "shell/headless_window.hpp"

namespace shell {

HeadlessWindow::HeadlessWindow(const WindowConfig& config, EventSink sink)
    : label_(config.label), sink_(std::move(sink)) {
    // No page load to wait for: the browser in its place has the page.
    status_.visible = config.visible || config.show_when_loaded;
    status_.focused = status_.visible;
    status_.decorated = config.decorations;
    status_.title = config.title;
    normal_ = {config.width, config.height};
    status_.inner = status_.outer = normal_;
}

void HeadlessWindow::show() {
    std::lock_guard lock(mutex_);
    status_.visible = true;
}

void HeadlessWindow::hide() {
    bool lost_focus = false;
    {
        std::lock_guard lock(mutex_);
        status_.visible = false;
        lost_focus = status_.focused;
        status_.focused = false;
    }
    // A hidden window loses the focus, as on a desktop; pages re-check what they show then.
    if (lost_focus) sink_(*this, WindowEvent{WindowEvent::Kind::Focused, false});
}

void HeadlessWindow::set_focus() {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (destroyed_) return;
        status_.visible = true;
        status_.minimized = false;
        changed = !status_.focused;
        status_.focused = true;
    }
    if (changed) sink_(*this, WindowEvent{WindowEvent::Kind::Focused, true});
}

void HeadlessWindow::close() {
    {
        std::lock_guard lock(mutex_);
        if (destroyed_) return;
    }
    WindowEvent ev{WindowEvent::Kind::CloseRequested};
    sink_(*this, ev);
    if (*ev.prevent_close) return;
    {
        std::lock_guard lock(mutex_);
        destroyed_ = true;
        status_.visible = false;
        status_.focused = false;
    }
    sink_(*this, WindowEvent{WindowEvent::Kind::Destroyed});
}

void HeadlessWindow::destroy() {
    {
        std::lock_guard lock(mutex_);
        if (destroyed_) return;
        destroyed_ = true;
        status_.visible = false;
        status_.focused = false;
    }
    sink_(*this, WindowEvent{WindowEvent::Kind::Destroyed});
}

bool HeadlessWindow::is_visible() const {
    std::lock_guard lock(mutex_);
    return status_.visible;
}

bool HeadlessWindow::destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

WindowStatus HeadlessWindow::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void HeadlessWindow::resized_to(WindowSize before) {
    WindowSize now;
    {
        std::lock_guard lock(mutex_);
        now = status_.inner;
    }
    if (now == before) return;
    WindowEvent ev{WindowEvent::Kind::Resized};
    ev.size = now;
    sink_(*this, ev);
}

void HeadlessWindow::set_minimized(bool on) {
    bool lost_focus = false;
    {
        std::lock_guard lock(mutex_);
        if (on && !status_.minimizable) return;
        status_.minimized = on;
        if (on) {
            lost_focus = status_.focused;
            status_.focused = false;
        }
    }
    if (lost_focus) sink_(*this, WindowEvent{WindowEvent::Kind::Focused, false});
}

void HeadlessWindow::set_maximized(bool on) {
    WindowSize before;
    {
        std::lock_guard lock(mutex_);
        before = status_.inner;
        if (on && !status_.maximizable) return;
        status_.maximized = on;
        if (!status_.fullscreen) status_.inner = status_.outer = on ? kScreen : normal_;
    }
    resized_to(before);
}

void HeadlessWindow::set_fullscreen(bool on) {
    WindowSize before;
    {
        std::lock_guard lock(mutex_);
        before = status_.inner;
        status_.fullscreen = on;
        status_.inner = status_.outer = (on || status_.maximized) ? kScreen : normal_;
    }
    resized_to(before);
}

void HeadlessWindow::set_decorations(bool on) {
    std::lock_guard lock(mutex_);
    status_.decorated = on;
}

void HeadlessWindow::set_always_on_top(bool on) {
    std::lock_guard lock(mutex_);
    status_.always_on_top = on;
}

void HeadlessWindow::set_resizable(bool on) {
    std::lock_guard lock(mutex_);
    status_.resizable = on;
}

void HeadlessWindow::set_minimizable(bool on) {
    std::lock_guard lock(mutex_);
    status_.minimizable = on;
}

void HeadlessWindow::set_maximizable(bool on) {
    std::lock_guard lock(mutex_);
    status_.maximizable = on;
}

void HeadlessWindow::set_closable(bool on) {
    std::lock_guard lock(mutex_);
    status_.closable = on;
}

void HeadlessWindow::set_skip_taskbar(bool) {}

void HeadlessWindow::set_title(const std::string& title) {
    std::lock_guard lock(mutex_);
    status_.title = title;
}

void HeadlessWindow::set_size(WindowSize size) {
    WindowSize before;
    {
        std::lock_guard lock(mutex_);
        before = status_.inner;
        normal_ = size;
        status_.maximized = false;
        status_.fullscreen = false;
        status_.inner = status_.outer = size;
    }
    resized_to(before);
}

void HeadlessWindow::set_theme(std::optional<WindowTheme> theme) {
    // Without a desktop there is no system preference: following it means light.
    const WindowTheme next = theme.value_or(WindowTheme::Light);
    {
        std::lock_guard lock(mutex_);
        if (status_.theme == next) return;
        status_.theme = next;
    }
    WindowEvent ev{WindowEvent::Kind::ThemeChanged};
    ev.theme = next;
    sink_(*this, ev);
}

}  // namespace shell
