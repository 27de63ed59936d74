#include "json_scan.hpp"

#include <fmt/format.h>

#include "base/json_reader.hpp"

namespace dravlin::json_scan {

namespace {

using base::json::Reader;
using base::json::Token;

// How count_connections names a value it refuses.
std::string_view kind_name(Token t) {
    switch (t) {
        case Token::Null:
            return "null";
        case Token::True:
        case Token::False:
            return "boolean";
        case Token::Unsigned:
        case Token::Integer:
            return "integer";
        case Token::Float:
            return "float";
        case Token::String:
            return "string";
        case Token::BeginObject:
            return "map";
        default:
            return "sequence";
    }
}

// Counts the entries of the list at the reader's position.
base::Result<std::size_t> count_list(Reader& r) {
    auto t = r.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::BeginArray)
        return base::failf("invalid type: {}, expected a sequence", kind_name(*t));
    r.bump();
    if (auto s = r.enter(); !s) return std::unexpected(s.error());
    std::size_t n = 0;
    bool first = true;
    for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
        ++n;
    }
    if (auto s = r.end_array(); !s) return std::unexpected(s.error());
    return n;
}

base::Result<std::size_t> count_in(Reader& r) {
    auto t = r.peek();
    if (!t) return std::unexpected(t.error());
    std::size_t count = 0;
    bool first = true;
    if (*t == Token::BeginObject) {
        r.bump();
        if (auto s = r.enter(); !s) return std::unexpected(s.error());
        bool found = false;
        for (;;) {
            auto more = r.next_key(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            const bool list = r.key() == "connections";
            if (auto s = r.colon(); !s) return std::unexpected(s.error());
            if (!list) {
                if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
                continue;
            }
            if (found) return base::fail("duplicate field `connections`");
            found = true;
            auto n = count_list(r);
            if (!n) return n;
            count = *n;
        }
        if (auto s = r.end_object(); !s) return std::unexpected(s.error());
    } else if (*t == Token::BeginArray) {
        // The fields in order: its one element is the list.
        r.bump();
        if (auto s = r.enter(); !s) return std::unexpected(s.error());
        for (std::size_t element = 0;; ++element) {
            auto more = r.next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (element > 0)
                return base::fail(
                    "invalid length, expected struct ConnectionsCount with 1 element");
            auto n = count_list(r);
            if (!n) return n;
            count = *n;
        }
        if (auto s = r.end_array(); !s) return std::unexpected(s.error());
    } else {
        return base::failf("invalid type: {}, expected struct ConnectionsCount", kind_name(*t));
    }
    if (auto s = r.finish(); !s) return std::unexpected(s.error());
    return count;
}

}  // namespace

std::expected<Scanned, std::string> scan(std::string_view text) {
    Reader r(text);
    Scanned out;
    base::Status st = r.read_value(out.value, base::json::Repeats::LastWins, &out.top_keys);
    if (st) st = r.finish();
    if (!st) return std::unexpected(st.error().message());
    return out;
}

std::string type_name(const JsonValue& v) {
    switch (v.type()) {
        case JsonValue::value_t::null:
            return "null";
        case JsonValue::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case JsonValue::value_t::string:
            return fmt::format("string {}", v.dump());
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.dump());
        case JsonValue::value_t::number_float:
            return fmt::format("floating point `{}`", v.dump());
        case JsonValue::value_t::array:
            return "sequence";
        case JsonValue::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::expected<std::size_t, std::string> count_connections(std::string_view text) {
    Reader r(text);
    auto n = count_in(r);
    if (!n) return std::unexpected(n.error().message());
    return *n;
}

}  // namespace dravlin::json_scan
