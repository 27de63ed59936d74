#include "dravlin/json_writer.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace dravlin::json {

void Writer::key(std::string_view k) {
    value_prefix();
    append_quoted(k);
    text().push_back(':');
    after_key_ = true;
}

void Writer::unsigned_int(std::uint64_t v) {
    value_prefix();
    fmt::format_to(std::back_inserter(text()), "{}", v);
}

void Writer::signed_int(std::int64_t v) {
    value_prefix();
    fmt::format_to(std::back_inserter(text()), "{}", v);
}

void Writer::value(const nlohmann::ordered_json& v) {
    value_prefix();
    // Values came through the reader, so their texts are valid UTF-8; `replace` only
    // keeps a hand-built value from throwing.
    text().append(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Writer::append_quoted(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string& out = text();
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

}  // namespace dravlin::json
