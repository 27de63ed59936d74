// Where this application finds the service, its registry and its core lock: the
// environment's places, read anew for each operation, with this user's lock fallback in
// the app home.
#pragma once

#include "service_ipc/places.hpp"

namespace core::service {

tarnwick_service_ipc::Places service_places();

}  // namespace core::service
