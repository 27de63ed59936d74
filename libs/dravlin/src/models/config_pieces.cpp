#include "dravlin/models/config_pieces.hpp"

#include "record.hpp"

namespace dravlin::models {

namespace {

using namespace detail;

constexpr std::array<Field<BrutalOption>, 3> kBrutalFields{
    field<&BrutalOption::enabled, Bool>("enabled", "enabled"),
    field<&BrutalOption::up, Opt<Str>>("up", "up"),
    field<&BrutalOption::down, Opt<Str>>("down", "down"),
};

template <class T>
base::Result<std::optional<std::vector<T>>> read_int_list(base::json::Reader& r) {
    if (auto s = r.colon(); !s) return fail(s.error());
    std::optional<std::vector<T>> v;
    if (auto s = Opt<List<UInt<T, std::is_same_v<T, std::uint16_t> ? kU16 : kU32>>>::read(r, v); !s)
        return fail(s.error());
    return v;
}

template <class T>
void write_int_list(json::Writer& w, std::string_view key, const std::vector<T>& v) {
    w.key(key);
    w.begin_array();
    for (T x : v) w.unsigned_int(x);
    w.end_array();
}

}  // namespace

template <>
Shape shape_of<BrutalOption>() {
    return record_shape("BrutalOption", kBrutalFields);
}

base::Result<std::optional<BrutalOption>> read_brutal_option(base::json::Reader& r) {
    auto null = r.take_null();
    if (!null) return fail(null.error());
    if (*null) return std::optional<BrutalOption>();
    auto b = read_struct(r, kBrutalFields, "struct BrutalOption");
    if (!b) return fail(b.error());
    return std::optional<BrutalOption>(std::move(*b));
}

void write_brutal_option(json::Writer& w, const BrutalOption& b) {
    write_struct(w, b, kBrutalFields);
}

base::Result<std::optional<std::vector<std::uint32_t>>> read_tun_field(base::json::Reader& r) {
    return read_int_list<std::uint32_t>(r);
}

base::Result<std::optional<std::vector<std::uint16_t>>> read_tun_field_2(base::json::Reader& r) {
    return read_int_list<std::uint16_t>(r);
}

base::Result<std::optional<std::int64_t>> read_optional_i64(base::json::Reader& r) {
    if (auto s = r.colon(); !s) return fail(s.error());
    std::optional<std::int64_t> v;
    if (auto s = Opt<Isize>::read(r, v); !s) return fail(s.error());
    return v;
}

void serialize_base_config_part(json::Writer& w, std::string_view key,
                                const std::vector<std::uint32_t>& v) {
    write_int_list(w, key, v);
}

void serialize_base_config_part_2(json::Writer& w, std::string_view key,
                                  const std::vector<std::uint16_t>& v) {
    write_int_list(w, key, v);
}

void serialize_base_config_part_3(json::Writer& w, std::string_view key, std::int64_t v) {
    w.key(key);
    w.signed_int(v);
}

}  // namespace dravlin::models
