#include "lib.hpp"
#include "platform/gio_defaults.hpp"
#include "platform/heap.hpp"

int main() {
    platform::heap::share_arenas();
    platform::heap::keep_large_blocks();
    platform::gio::make_defaults();
    return app_lib::run();
}
