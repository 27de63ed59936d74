#include "lib.hpp"

int main() {
    return app_lib::run();
}
