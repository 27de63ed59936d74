// The table the web-view window's module hands the program. WebKitGTK and the libraries
// it pulls in hold more memory than the rest of the program, and a headless run never
// needs them, so they live in a module loaded when the first window is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/gtk_window.hpp"

namespace shell::gtk::module {

// Raised whenever the table or a type in it changes shape: a module from another build
// is refused rather than called.
inline constexpr std::uint32_t kAbi = 2;
inline constexpr const char* kModuleFile = "tarnwick-window.so";
inline constexpr const char* kEntry = "tarnwick_window";

struct Api {
    std::uint32_t abi;
    std::uint32_t size;
    base::Result<std::unique_ptr<Window>> (*create_window)(const WindowConfig& config,
                                                           const std::string& url, EventSink sink);
    // `webview` is a window's native_webview(), never null.
    void (*toggle_inspector)(void* webview);
};

}  // namespace shell::gtk::module
