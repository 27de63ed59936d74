#include "core/service/places.hpp"

#include "utils/dirs.hpp"

namespace core::service {

tarnwick_service_ipc::Places service_places() {
    auto places = tarnwick_service_ipc::places_from_environment();
    // Never a shared place such as /tmp: the app home is this user's alone.
    if (auto run = utils::dirs::private_run_dir()) places.own_fallback = run->string();
    return places;
}

}  // namespace core::service
