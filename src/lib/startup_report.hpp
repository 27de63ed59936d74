// What a failed start leaves behind: a line on standard error, a line in startup.log, and
// an error dialog when there is a display to show it on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace app_lib {

// Shows the modal error dialog and returns when the user closed it.
class ErrorDialog {
  public:
    virtual ~ErrorDialog() = default;
    virtual void show(std::string_view title, std::string_view text) = 0;
};

// The application's: a GTK dialog when a display is there, nothing otherwise.
class GtkErrorDialog final : public ErrorDialog {
  public:
    void show(std::string_view title, std::string_view text) override;
};

// Appends one line for the failure; returns the log's path.
base::Result<std::filesystem::path> append_startup_log(std::string_view chained_error);

// The whole report, the dialog shown on `dialog`; returns the exit code 1.
int report_startup_failure(const base::Error& error, ErrorDialog& dialog);

}  // namespace app_lib
