// Codecs that route the configuration sections' special keys through the shared
// pieces: their readers take the colon themselves, their writers write the member.
#pragma once

#include "dravlin/models/config_pieces.hpp"
#include "record.hpp"

namespace dravlin::models::detail {

template <class T>
base::Status assign(base::Result<T>&& x, T& v) {
    if (!x) return fail(x.error());
    v = std::move(*x);
    return {};
}

struct U32ListPiece {
    using T = std::optional<std::vector<std::uint32_t>>;
    static base::Status read_member(Reader& r, T& v) { return assign(read_tun_field(r), v); }
    static base::Status read(Reader& r, T& v) { return Opt<List<U32>>::read(r, v); }
    static void write_member(Writer& w, std::string_view k, const T& v) {
        if (v) serialize_base_config_part(w, k, *v);
    }
    static Shape shape() { return Opt<List<U32>>::shape(); }
};

struct U16ListPiece {
    using T = std::optional<std::vector<std::uint16_t>>;
    static base::Status read_member(Reader& r, T& v) { return assign(read_tun_field_2(r), v); }
    static base::Status read(Reader& r, T& v) { return Opt<List<U16>>::read(r, v); }
    static void write_member(Writer& w, std::string_view k, const T& v) {
        if (v) serialize_base_config_part_2(w, k, *v);
    }
    static Shape shape() { return Opt<List<U16>>::shape(); }
};

struct OptIndexPiece {
    using T = std::optional<std::int64_t>;
    static base::Status read_member(Reader& r, T& v) { return assign(read_optional_i64(r), v); }
    static base::Status read(Reader& r, T& v) { return Opt<Isize>::read(r, v); }
    static void write_member(Writer& w, std::string_view k, const T& v) {
        if (v) serialize_base_config_part_3(w, k, *v);
    }
    static Shape shape() { return Opt<Isize>::shape(); }
};

// A signed 64-bit field that is always written.
struct I64Piece {
    static base::Status read(Reader& r, std::int64_t& v) { return I64::read(r, v); }
    static void write_member(Writer& w, std::string_view k, std::int64_t v) {
        serialize_base_config_part_3(w, k, v);
    }
    static Shape shape() { return I64::shape(); }
};

}  // namespace dravlin::models::detail
