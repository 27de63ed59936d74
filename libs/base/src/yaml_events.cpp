#include "base/yaml_events.hpp"

#include <malloc.h>
#include <yaml.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace base::yaml {

namespace {

YamlMark to_mark(const yaml_mark_t& m) {
    return YamlMark{static_cast<std::uint32_t>(m.line + 1),
                    static_cast<std::uint32_t>(m.column + 1)};
}

std::string at(const yaml_mark_t& m) {
    return fmt::format("at line {} column {}", m.line + 1, m.column + 1);
}

// The smallest tail worth returning to malloc: its smallest block, so a cut never fails.
constexpr std::size_t kShrinkSlack = 32;

std::string_view cstr(const yaml_char_t* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

ScalarStyle style_of(yaml_scalar_style_t s) {
    switch (s) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE:
            return ScalarStyle::SingleQuoted;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
            return ScalarStyle::DoubleQuoted;
        case YAML_LITERAL_SCALAR_STYLE:
            return ScalarStyle::Literal;
        case YAML_FOLDED_SCALAR_STYLE:
            return ScalarStyle::Folded;
        default:
            return ScalarStyle::Plain;
    }
}

Error syntax_error(const yaml_parser_t& p, std::string_view text) {
    std::string msg = p.problem ? p.problem : "unknown YAML error";
    if (p.error == YAML_READER_ERROR) {
        // Encoding problems come with a byte offset only.
        yaml_mark_t m{};
        std::size_t end = std::min(p.problem_offset, text.size());
        for (std::size_t i = 0; i < end; ++i) {
            if (text[i] == '\n') {
                ++m.line;
                m.column = 0;
            } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ++m.column;
            }
        }
        msg += " " + at(m);
    } else {
        msg += " " + at(p.problem_mark);
    }
    if (p.context) msg += fmt::format(", {} {}", p.context, at(p.context_mark));
    return Error(std::move(msg));
}

}  // namespace

struct EventReader::Parser {
    yaml_parser_t parser;
    yaml_event_t event;  // the event the last node handed out views of
    bool ready = false;
    bool holds_event = false;
    void drop_event() {
        if (holds_event) yaml_event_delete(&event);
        holds_event = false;
    }
    ~Parser() {
        drop_event();
        if (ready) yaml_parser_delete(&parser);
    }
};

EventReader::EventReader(std::string_view text) : parser_(std::make_unique<Parser>()) {
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
    text_ = text;
    if (!yaml_parser_initialize(&parser_->parser)) {
        failed_ = Error("failed to initialise the YAML parser");
        return;
    }
    parser_->ready = true;
    yaml_parser_set_input_string(&parser_->parser,
                                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&parser_->parser, YAML_UTF8_ENCODING);
}

EventReader::~EventReader() = default;

char* EventReader::take_text() noexcept {
    yaml_event_t& ev = parser_->event;
    if (!parser_->holds_event || ev.type != YAML_SCALAR_EVENT) return nullptr;
    // libyaml takes its blocks from malloc and frees them with free; deleting the event
    // later frees a null value.
    auto* text = reinterpret_cast<char*>(ev.data.scalar.value);
    ev.data.scalar.value = nullptr;
    // The parser grows its blocks by doubling: give back a tail that malloc can reuse.
    const std::size_t size = ev.data.scalar.length;
    if (text != nullptr && size > 0 && malloc_usable_size(text) >= size + kShrinkSlack) {
        if (auto* smaller = static_cast<char*>(std::realloc(text, size))) text = smaller;
    }
    return text;
}

bool EventReader::open_level(const YamlMark& mark) {
    if (++open_ <= kMaxOpenLevels) return true;
    failed_ = Error(
        fmt::format("recursion limit exceeded: more than {} nested levels at line {} column {}",
                    kMaxOpenLevels, mark.line, mark.column));
    return false;
}

Result<std::optional<Event>> EventReader::next() {
    for (;;) {
        if (failed_) return std::unexpected(*failed_);
        if (done_) return std::optional<Event>();
        parser_->drop_event();
        yaml_event_t& ev = parser_->event;
        if (!yaml_parser_parse(&parser_->parser, &ev)) {
            failed_ = syntax_error(parser_->parser, text_);
            continue;
        }
        parser_->holds_event = true;
        ++events_;
        Event e;
        e.mark = to_mark(ev.start_mark);
        switch (ev.type) {
            case YAML_STREAM_END_EVENT:
                done_ = true;
                continue;
            case YAML_DOCUMENT_START_EVENT:
                if (++documents_ > 1) {
                    failed_ = Error(fmt::format("more than one document in the YAML text {}",
                                                at(ev.start_mark)));
                }
                continue;
            case YAML_SCALAR_EVENT:
                e.kind = EventKind::Scalar;
                e.text = std::string_view(reinterpret_cast<const char*>(ev.data.scalar.value),
                                          ev.data.scalar.length);
                e.tag = cstr(ev.data.scalar.tag);
                e.anchor = cstr(ev.data.scalar.anchor);
                e.style = style_of(ev.data.scalar.style);
                return std::optional(e);
            case YAML_SEQUENCE_START_EVENT:
                if (!open_level(e.mark)) continue;
                e.kind = EventKind::SequenceStart;
                e.tag = cstr(ev.data.sequence_start.tag);
                e.anchor = cstr(ev.data.sequence_start.anchor);
                return std::optional(e);
            case YAML_MAPPING_START_EVENT:
                if (!open_level(e.mark)) continue;
                e.kind = EventKind::MappingStart;
                e.tag = cstr(ev.data.mapping_start.tag);
                e.anchor = cstr(ev.data.mapping_start.anchor);
                return std::optional(e);
            case YAML_SEQUENCE_END_EVENT:
                --open_;
                e.kind = EventKind::SequenceEnd;
                return std::optional(e);
            case YAML_MAPPING_END_EVENT:
                --open_;
                e.kind = EventKind::MappingEnd;
                return std::optional(e);
            case YAML_ALIAS_EVENT:
                e.kind = EventKind::Alias;
                e.text = cstr(ev.data.alias.anchor);
                return std::optional(e);
            default:
                continue;  // stream start, document end
        }
    }
}

}  // namespace base::yaml
