#include "config/announce.hpp"

#include <utility>

#include "config/config.hpp"

namespace config::announce {

TARNWICK_SEAM(Announcer, announcer, "config::announce::announcer");

void note_file_problem(std::string message) {
    ::config::config::instance->note_file_problem(std::move(message));
}

std::vector<std::string> take_file_problems() {
    return ::config::config::instance->take_file_problems();
}

}  // namespace config::announce
