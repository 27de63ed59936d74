// Final touch on YAML text written from a configuration mapping: the patterns under a
// `fake-ip-filter` key are single-quoted where other readers would misread them.
#pragma once

#include <string>
#include <string_view>

namespace utils::yaml_emitter {

// Copies the text line by line (line feeds only, one after every line) and quotes the
// `fake-ip-filter` items that hold an asterisk or begin with "." or "+".
std::string emit(std::string_view yaml);

}  // namespace utils::yaml_emitter
