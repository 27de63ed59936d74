#include "lib.hpp"
#include "platform/heap.hpp"

int main() {
    platform::heap::share_arenas();
    platform::heap::keep_large_blocks();
    return app_lib::run();
}
