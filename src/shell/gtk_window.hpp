// The WebKitGTK implementation of a shell window. It lives in a module of its own
// (shell/window_module.hpp), loaded by the first call here.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

using EventSink = std::function<void(Window&, const WindowEvent&)>;

// Main thread only. Initialises GTK on first use; fails when no display can be opened or
// the window's module cannot be loaded.
base::Result<std::unique_ptr<Window>> create_window(const WindowConfig& config,
                                                    const std::string& url, EventSink sink);

// Opens the web view's inspector, or closes it when open. `webview` is a window's
// native_webview(), never null. Main thread only.
base::Status toggle_inspector(void* webview);

}  // namespace shell::gtk
