// Plain-scalar helpers private to the YAML reader and writer.
#pragma once

#include <string>
#include <string_view>

#include "base/yaml_scalar.hpp"

namespace base {
class YamlValue;
}

namespace base::yaml::detail {

// Whether a plain text could resolve to anything but a string (a cheap first test).
bool may_be_typed(std::string_view text) noexcept;
// resolve_plain itself; the value keeps a copy of the text.
YamlValue resolve_plain_text(std::string_view text);

// The value on one line in flow style, as used in messages and for complex keys.
std::string flow_text(const YamlValue& value);

}  // namespace base::yaml::detail
