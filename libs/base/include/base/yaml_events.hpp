// The one libyaml event reader: the node events of one YAML document, with positions and
// the parser's error texts. The value reader builds YamlValue trees on it; strict record
// readers walk its events directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/yaml.hpp"

namespace base::yaml {

enum class EventKind : std::uint8_t {
    Scalar,
    SequenceStart,
    SequenceEnd,
    MappingStart,
    MappingEnd,
    Alias
};

// The texts are views of the parser's own event: they stay valid only until the reader's next
// call, so a reader that keeps one copies it. Copying every event into strings of its own
// cost the value reader a fifth of its time.
struct Event {
    EventKind kind = EventKind::Scalar;
    std::string_view text;  // a scalar's content; for an alias, the anchor it names
    // As the parser resolved it ("tag:yaml.org,2002:str", "!Foo"); empty when none.
    std::string_view tag;
    std::string_view anchor;  // the anchor a scalar or collection defines; empty when none
    ScalarStyle style = ScalarStyle::None;  // scalars only
    YamlMark mark;                          // where the event starts
};

inline constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Sequences and mappings the event reader lets be open at once, whatever a reader later
// skips. libyaml's scanner spends time in proportion to the open flow levels on every
// token, so a document nested deeper than any reader accepts must end here, as it
// arrives, not after the whole text has been scanned.
inline constexpr std::size_t kMaxOpenLevels = 1024;

class EventReader {
  public:
    // `text` is not copied and must outlive the reader; a UTF-8 byte order mark is skipped.
    explicit EventReader(std::string_view text);
    ~EventReader();
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    // The next node event, valid until the next call; nullopt once the stream has ended. A
    // syntax error and a second document fail (and keep failing).
    Result<std::optional<Event>> next();
    // Hands the last scalar event's text over as a block from std::malloc of at least its
    // size, which the caller frees with std::free; the event's text view is void from then
    // on. Taking the parser's block saves a reader an allocation, a copy and a free per
    // long text. Null when the last event was not a scalar or its text was taken.
    char* take_text() noexcept;
    // Whether the stream held a document at all (empty text and comments hold none).
    bool saw_document() const noexcept { return documents_ > 0; }
    // Parser events read so far, those without a node included.
    std::size_t events_read() const noexcept { return events_; }

  private:
    // Counts a started collection; beyond the limit the reader fails from here on.
    bool open_level(const YamlMark& mark);

    struct Parser;
    std::unique_ptr<Parser> parser_;
    std::string_view text_;
    std::size_t events_ = 0;
    std::size_t open_ = 0;  // sequences and mappings started and not yet ended
    int documents_ = 0;
    bool done_ = false;
    std::optional<Error> failed_;
};

}  // namespace base::yaml
