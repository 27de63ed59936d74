// How the bridge reads one message of the page. A message that does not read as a whole is
// read member by member, so that one holding an id is answered with that id: a page's call
// waits for the answer that carries its id and for nothing else.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace shell::bridge_message {

struct Refusal {
    std::string id;  // as JSON text; "null" when the message holds none that reads
    std::string why;
};

// The message as a tree, a lone UTF-16 surrogate in a string taken as U+FFFD; or why it
// cannot be, naming the argument that does not read or nests deeper than base::kMaxNesting.
std::expected<Json, Refusal> read(std::string_view text);

}  // namespace shell::bridge_message
