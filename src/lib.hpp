#pragma once

#include <memory>

#include "base/error.hpp"

namespace base {
class Runtime;
}
namespace shell {
class App;
}

namespace app_lib {

// The application's run function; its result is the process exit code on the early paths.
int run();

// Assembles the application on the runtime: context, commands, the main window (or, headless,
// only its bridge address). An app_lib::Application must exist for as long as it runs.
base::Result<std::unique_ptr<shell::App>> build_app(base::Runtime& runtime);

}  // namespace app_lib
