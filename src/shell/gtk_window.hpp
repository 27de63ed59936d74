// The WebKitGTK implementation of a shell window; GTK stays inside its .cpp.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/window.hpp"

namespace shell::gtk {

using EventSink = std::function<void(Window&, const WindowEvent&)>;

// Main thread only. Initialises GTK on first use; fails when no display can be opened.
base::Result<std::unique_ptr<Window>> create_window(const WindowConfig& config,
                                                    const std::string& url, EventSink sink);

}  // namespace shell::gtk
