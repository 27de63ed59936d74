#include "ipc/json_text.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace ipc {

namespace {

// True when the text goes out between the quotes unchanged: no character to escape and
// valid UTF-8.
bool plain(std::string_view s) {
    bool ascii = true;
    for (unsigned char c : s) {
        if (c < 0x20 || c == '"' || c == '\\') return false;
        if (c >= 0x80) ascii = false;
    }
    return ascii || base::utf8::is_valid(s);
}

template <class N>
void append_number(std::string& out, N n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

template <class Out>
void append_quoted(Out& out, std::string_view s) {
    if (plain(s)) {
        append_text(out, "\"");
        append_text(out, s);
        append_text(out, "\"");
        return;
    }
    // Rare: the tree's own writer, so escapes and replacements stay exactly its own.
    append_text(out, nlohmann::ordered_json(std::string(s))
                         .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace

void detail::append_json_string_escaped(std::string& out, std::string_view s) {
    append_quoted(out, s);
}

void detail::append_json_string_escaped(ByteSink& out, std::string_view s) {
    append_quoted(out, s);
}

void JsonTextWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (need_comma_) out_.push_back(',');
}

void JsonTextWriter::begin_object() {
    separate();
    out_.push_back('{');
    need_comma_ = false;
}

void JsonTextWriter::end_object() {
    out_.push_back('}');
    need_comma_ = true;
}

void JsonTextWriter::begin_array() {
    separate();
    out_.push_back('[');
    need_comma_ = false;
}

void JsonTextWriter::end_array() {
    out_.push_back(']');
    need_comma_ = true;
}

void JsonTextWriter::key(std::string_view k) {
    separate();
    append_json_string(out_, k);
    out_.push_back(':');
    after_key_ = true;
}

void JsonTextWriter::string(std::string_view s) {
    separate();
    append_json_string(out_, s);
    need_comma_ = true;
}

void JsonTextWriter::boolean(bool b) {
    separate();
    out_.append(b ? "true" : "false");
    need_comma_ = true;
}

void JsonTextWriter::integer(std::int64_t n) {
    separate();
    append_number(out_, n);
    need_comma_ = true;
}

void JsonTextWriter::unsigned_integer(std::uint64_t n) {
    separate();
    append_number(out_, n);
    need_comma_ = true;
}

void JsonTextWriter::null() {
    separate();
    out_.append("null");
    need_comma_ = true;
}

}  // namespace ipc
