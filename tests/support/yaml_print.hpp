// Readable gtest output for YAML values: the flow-style text instead of raw bytes.
#pragma once

#include <ostream>

#include "base/yaml.hpp"

namespace base {

inline void PrintTo(const YamlValue& v, std::ostream* os) {
    std::string text = yaml::to_string(v);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    *os << text;
}

inline void PrintTo(const YamlMapping& m, std::ostream* os) {
    PrintTo(YamlValue(m), os);
}

}  // namespace base
