// Pieces shared by the readers of the core's configuration sections and by the
// interface writer of the configuration record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "dravlin/json_writer.hpp"
#include "dravlin/models/shape.hpp"

namespace dravlin::models {

// The "brutal" section of the multiplexing options; texts kept as the core sent them.
struct BrutalOption {
    bool enabled = false;
    std::optional<std::string> up;
    std::optional<std::string> down;

    friend bool operator==(const BrutalOption&, const BrutalOption&) = default;
};

// After the colon of "brutal": null gives none; an object or a [enabled, up, down] array
// gives the record.
base::Result<std::optional<BrutalOption>> read_brutal_option(base::json::Reader& r);
// The interface form: {"enabled":..,"up":..,"down":..}, up and down only when present.
void write_brutal_option(json::Writer& w, const BrutalOption& b);

// Right after an object key: the colon, then null (none) or an array of integers.
base::Result<std::optional<std::vector<std::uint32_t>>> read_tun_field(base::json::Reader& r);
base::Result<std::optional<std::vector<std::uint16_t>>> read_tun_field_2(base::json::Reader& r);
// Right after an object key: the colon, then null (none) or a signed 64-bit integer.
base::Result<std::optional<std::int64_t>> read_optional_i64(base::json::Reader& r);
// The same reader under the name the configuration section readers know it by.
inline base::Result<std::optional<std::int64_t>> read_optional_index(base::json::Reader& r) {
    return read_optional_i64(r);
}

// One member of the object being written: key, colon and value.
void serialize_base_config_part(json::Writer& w, std::string_view key,
                                const std::vector<std::uint32_t>& v);
void serialize_base_config_part_2(json::Writer& w, std::string_view key,
                                  const std::vector<std::uint16_t>& v);
void serialize_base_config_part_3(json::Writer& w, std::string_view key, std::int64_t v);

// The interface forms' shapes, from the tables that write them.
template <>
Shape shape_of<BrutalOption>();

}  // namespace dravlin::models
