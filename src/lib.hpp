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

class Application;

// The application's run function; its result is the process exit code on the early paths.
int run();

// Assembles the application on the runtime: context, commands, the main window (or, headless,
// only its bridge address). `application` outlives what is returned.
base::Result<std::unique_ptr<shell::App>> build_app(base::Runtime& runtime,
                                                    Application& application);

}  // namespace app_lib
