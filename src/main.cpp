#include "lib.hpp"
#include "platform/heap.hpp"

int main() {
    platform::heap::share_arenas();
    return app_lib::run();
}
