#include "lib/application.hpp"

namespace app_lib {

Application::Application() = default;
Application::~Application() = default;

}  // namespace app_lib
