#include "ipc/json_text.hpp"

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

}  // namespace ipc
