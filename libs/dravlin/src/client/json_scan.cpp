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

// Counts the entries of the list at the reader's position into `n`.
base::Status count_list(Reader& r, std::size_t& n) {
    auto t = r.peek();
    if (!t) return std::unexpected(t.error());
    if (*t != Token::BeginArray)
        return base::failf("invalid type: {}, expected a sequence", kind_name(*t));
    if (auto s = r.begin_array(); !s) return s;
    n = 0;
    return r.elements([&] {
        ++n;
        return r.skip_value();
    });
}

base::Result<std::size_t> count_in(Reader& r) {
    auto t = r.peek();
    if (!t) return std::unexpected(t.error());
    std::size_t count = 0;
    base::Status st;
    if (*t == Token::BeginObject) {
        bool found = false;
        st = r.begin_object("struct ConnectionsCount");
        if (st) {
            st = r.members([&](std::string name) -> base::Status {
                if (name != "connections") return r.skip_value();
                if (found) return base::fail("duplicate field `connections`");
                found = true;
                return count_list(r, count);
            });
        }
    } else if (*t == Token::BeginArray) {
        // The fields in order: its one element is the list.
        std::size_t elements = 0;
        st = r.begin_array();
        if (st) {
            st = r.elements([&]() -> base::Status {
                if (elements++ > 0)
                    return base::fail(
                        "invalid length, expected struct ConnectionsCount with 1 element");
                return count_list(r, count);
            });
        }
    } else {
        return base::failf("invalid type: {}, expected struct ConnectionsCount", kind_name(*t));
    }
    if (st) st = r.finish();
    if (!st) return std::unexpected(st.error());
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
