// Texts as debug forms write them.
#pragma once

#include <string>
#include <string_view>

namespace base::text {

// Text in double quotes with the escapes of a debug form: \" \\ \t \r \n \0, and other
// control bytes as \u{hex}.
std::string debug_quote(std::string_view text);

}  // namespace base::text
