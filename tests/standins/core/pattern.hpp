// The core's group-filter patterns: regexp2's .NET syntax (look-arounds, back-references,
// inline flags, Unicode classes), compiled by PCRE2 in UTF mode. A pattern the core refuses
// makes the core panic; so does this one, with the core's panic text.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace standin {

// What regexp2's MustCompile panics with: "regexp2: Compile(`P`): error parsing regexp: ...".
struct CorePanic : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Pattern {
  public:
    // Throws CorePanic for a pattern the core refuses.
    explicit Pattern(const std::string& source);
    // Whether the pattern matches somewhere in `subject`, as regexp2's MatchString.
    bool search(const std::string& subject) const;

  private:
    std::shared_ptr<void> code_;  // null: a look-behind of varying length (matches nothing)
};

}  // namespace standin
