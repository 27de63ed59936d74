// Lone UTF-16 surrogates in JSON text: a page's JSON.stringify writes one as its escape
// (a string cut inside a character), which no UTF-8 text can carry and a reader refuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base::json {

// The JSON text with each `\u` escape of a lone surrogate written as `\ufffd`, as a
// browser's encoder writes such a character; nothing when the text holds none. Only
// escapes inside strings are touched.
std::optional<std::string> replace_lone_surrogates(std::string_view text);

}  // namespace base::json
