// Percent and form coding, query and cookie splitting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::url {

// Lenient, as browsers read it: a "%" that does not start a valid escape stays as it is.
std::string percent_decode(std::string_view text);
// Strict: nullopt when some "%" does not start a valid escape. With plus_as_space, "+"
// reads as a space (form values).
std::optional<std::string> percent_decode_strict(std::string_view text, bool plus_as_space = false);
// Escapes (%XX, upper case) every byte but ASCII letters, digits and the bytes in `keep`.
std::string percent_encode(std::string_view text, std::string_view keep = {});

// application/x-www-form-urlencoded: letters, digits and "*-._" kept, space as "+",
// other bytes %XX.
std::string form_encode(std::string_view text);
// Lenient: "+" reads as a space, then percent_decode.
std::string form_decode(std::string_view text);

// One piece of a query between "&" separators, still encoded: the key up to the first
// "=", and the rest when there is an "=".
struct QueryPiece {
    std::string_view key;
    std::optional<std::string_view> value;
};
// Every piece in order, empty ones included. Unlike a URL parser it refuses nothing, since
// queries come as users and other programs wrote them.
std::vector<QueryPiece> split_query(std::string_view query);

// The value of the first cookie of that name in a Cookie header ("a=1; b=2").
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

}  // namespace base::url
