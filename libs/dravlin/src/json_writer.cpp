#include "dravlin/json_writer.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/text.hpp"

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
    base::text::append_json_quoted(text(), s);
}

}  // namespace dravlin::json
