// Thread names: the OS keeps 15 characters; the full name stays readable here.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

void set_thread_name(std::string_view name);
// The full name given to this thread, else its OS name; an unnamed thread reads as "main"
// when it started the process and "unnamed" otherwise.
std::string_view current_thread_name();

}  // namespace corvane
