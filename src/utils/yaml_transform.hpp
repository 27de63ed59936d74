// Turning the text of a YAML file into the mapping the configuration code works on.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/seam.hpp"
#include "base/yaml.hpp"

namespace utils::help {

// Where the in-app notices raised here go (status code, message): the interface's notices.
class Notices {
  public:
    virtual ~Notices() = default;
    virtual void notice_message(std::string_view status, std::string message) = 0;
};
extern base::Seam<Notices> notices;

// Parses the text (the path serves only in messages), keeps numeric `short-id` values as
// the text they were written as, resolves merge keys and insists on a mapping at the top.
base::Result<base::YamlMapping> transform_mapping(std::string text, std::filesystem::path path);

// Whether some mapping in the value has the key `short-id` with a number as its value.
bool has_numeric_short_id(const base::YamlValue& value);

// Whether b is a with some numeric `short-id` values turned into strings, and no other
// difference.
bool same_except_short_id(const base::YamlValue& a, const base::YamlValue& b);

// The text with every hexadecimal run after "short-id:" put in double quotes.
std::string quote_short_ids(std::string_view text);

}  // namespace utils::help
