#pragma once

namespace app_lib {

// The application's run function; its result is the process exit code on the early paths.
int run();

}  // namespace app_lib
