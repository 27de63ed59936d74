// Reading the page's arguments in the plugins' commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "shell/ipc.hpp"

namespace shell::plugins::args {

inline std::optional<std::string> text(const Json& args, std::string_view name) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The object under `name`; empty when absent or not an object.
inline Json object(const Json& args, std::string_view name) {
    if (!args.is_object()) return Json::object();
    auto it = args.find(name);
    return it != args.end() && it->is_object() ? *it : Json::object();
}

// Bytes come as an array of byte values, or as a text taken as UTF-8.
inline std::optional<std::string> bytes(const Json& data) {
    if (data.is_string()) return data.get<std::string>();
    if (!data.is_array()) return std::nullopt;
    std::string out;
    out.reserve(data.size());
    for (const Json& b : data) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
        out.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
    return out;
}

inline Json byte_array(std::string_view bytes) {
    Json out = Json::array();
    for (unsigned char c : bytes) out.push_back(c);
    return out;
}

inline InvokeResult invalid(std::string_view command, std::string_view arg, std::string_view why) {
    return std::unexpected(
        Json(fmt::format("invalid args `{}` for command `{}`: {}", arg, command, why)));
}

inline InvokeResult refused(std::string message) {
    return std::unexpected(Json(std::move(message)));
}

}  // namespace shell::plugins::args
