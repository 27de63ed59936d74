#include "platform/elevation.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
// -1 none, 0 not elevated, 1 elevated.
std::atomic<int> g_override{-1};
}  // namespace

bool is_elevated() {
    if (int o = g_override.load(); o >= 0) return o == 1;
    if (const char* v = std::getenv("TARNWICK_ELEVATED");
        v != nullptr && (std::strcmp(v, "0") == 0 || std::strcmp(v, "1") == 0)) {
        return v[0] == '1';
    }
    return ::geteuid() == 0;
}

void set_elevated_override(std::optional<bool> elevated) {
    g_override.store(elevated ? (*elevated ? 1 : 0) : -1);
}

}  // namespace platform
