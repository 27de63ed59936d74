// The field tables behind every record: one entry per named key with how its value is
// read and written, and the walks over an object (or the array form) that apply them.
#pragma once

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "dravlin/json_value.hpp"
#include "dravlin/json_writer.hpp"
#include "dravlin/models/open_enum.hpp"
#include "dravlin/models/shape.hpp"

namespace dravlin::models::detail {

using base::fail;
using base::json::Reader;
using base::json::Token;
using json::Writer;

template <class R>
struct Field {
    std::string_view key;                      // as the core sends it
    std::string_view out_key;                  // as the interface receives it
    base::Status (*read_member)(Reader&, R&);  // just after the key: colon and value
    base::Status (*read_value)(Reader&, R&);   // at the value (array form)
    void (*write)(Writer&, std::string_view, const R&);
    bool reads_colon = false;    // read_member takes the colon itself
    Shape (*shape)() = nullptr;  // as the interface receives the value; null: never written
};

template <class>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
    using record = R;
    using type = T;
};

template <class C, class T>
concept ReadsColon = requires(Reader& r, T& v) {
    C::read_member(r, v);
};
template <class C, class T>
concept WritesMember = requires(Writer& w, std::string_view k, const T& v) {
    C::write_member(w, k, v);
};
template <class C>
concept HasShape = requires {
    { C::shape() } -> std::same_as<Shape>;
};
// A codec of a value that is read but never written out (a field only checked).
template <class C>
concept NeverWritten = requires {
    C::kNeverWritten;
};

template <class C>
constexpr Shape (*shape_fn())() {
    static_assert(HasShape<C> || NeverWritten<C>, "a written field's codec gives its shape");
    if constexpr (HasShape<C>) {
        return +[] { return C::shape(); };
    } else {
        return nullptr;
    }
}

template <class C, class T>
concept HasPresence = requires(const T& v) {
    { C::present(v) } -> std::convertible_to<bool>;
};

template <auto M, class C>
constexpr auto field(std::string_view key, std::string_view out_key) {
    using R = typename member_of<decltype(M)>::record;
    using T = typename member_of<decltype(M)>::type;
    return Field<R>{
        key,
        out_key,
        +[](Reader& r, R& rec) -> base::Status {
            if constexpr (ReadsColon<C, T>) {
                return C::read_member(r, rec.*M);
            } else {
                if (auto s = r.colon(); !s) return s;
                return C::read(r, rec.*M);
            }
        },
        +[](Reader& r, R& rec) -> base::Status { return C::read(r, rec.*M); },
        +[](Writer& w, std::string_view k, const R& rec) {
            const T& v = rec.*M;
            if constexpr (WritesMember<C, T>) {
                C::write_member(w, k, v);
            } else {
                if constexpr (HasPresence<C, T>) {
                    if (!C::present(v)) return;
                }
                w.key(k);
                C::write(w, v);
            }
        },
        ReadsColon<C, T>,
        shape_fn<C>(),
    };
}

// A member a shown form leaves out: read by the full record's own codec into room that
// is reused, so it is refused with the same text and its value is dropped.
template <class C, class T>
base::Status check_only(Reader& r) {
    static thread_local T scratch{};
    if constexpr (!std::is_same_v<T, std::string>) scratch = T{};
    return C::read(r, scratch);
}

template <class R, class C, class T>
constexpr Field<R> unkept(std::string_view key) {
    return Field<R>{
        key,
        key,
        +[](Reader& r, R&) -> base::Status {
            if (auto s = r.colon(); !s) return s;
            return check_only<C, T>(r);
        },
        +[](Reader& r, R&) -> base::Status { return check_only<C, T>(r); },
        +[](Writer&, std::string_view, const R&) {},
        false,
    };
}

// Keys are short and nearly always differ in length or first byte, which settles most
// comparisons without a call to memcmp.
constexpr bool same_key(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The search starts at `from`, where the next key usually is: the core writes a record's
// members in the same order every time.
template <class R>
constexpr std::size_t find_field(std::span<const Field<R>> fields, std::string_view key,
                                 std::size_t from = 0) {
    const std::size_t n = fields.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = from + k < n ? from + k : from + k - n;
        if (same_key(fields[i].key, key)) return i;
    }
    return n;
}

// Inside "{" up to (not including) "}". Named keys once each; other keys go to
// `extra`, or are read and dropped when the record keeps none.
template <class R, std::size_t N>
base::Status read_members(Reader& r, R& rec, const std::array<Field<R>, N>& fields,
                          json::ExtraFields* extra) {
    static_assert(N < 255);
    // The core writes a record's members in one order, which need not be the table's: each
    // record of a list learns from the ones before it which member follows which (slot
    // k + 1 after field k, slot 0 first, slot N + 1 after a key the table lacks). A guess
    // is always checked against the key, so a wrong one only costs the search.
    static thread_local std::array<std::uint8_t, N + 2> follows = [] {
        std::array<std::uint8_t, N + 2> a{};
        for (std::size_t k = 0; k < N + 2; ++k) a[k] = static_cast<std::uint8_t>(k < N ? k : 0);
        return a;
    }();
    std::bitset<N> seen;
    bool first = true;
    std::size_t next = 0;
    std::size_t slot = 0;
    while (true) {
        // The guessed key with its colon, taken at once; a repeat (whose error names the
        // position of the key) and everything else take the full walk.
        if (const std::size_t g = follows[slot];
            !seen[g] && !fields[g].reads_colon && r.take_member(fields[g].key, first)) {
            seen[g] = true;
            slot = g + 1;
            next = g + 1 < N ? g + 1 : 0;
            if (auto s = fields[g].read_value(r, rec); !s) return s;
            continue;
        }
        auto more = r.next_key(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        const std::string_view key = r.key();
        std::size_t i = follows[slot];
        if (!same_key(fields[i].key, key)) {
            i = find_field<R>(fields, key, next);
            follows[slot] = static_cast<std::uint8_t>(i < N ? i : follows[slot]);
        }
        slot = i + 1;
        if (i < N) {
            if (seen[i]) return fail(r.duplicate_field(fields[i].key));
            seen[i] = true;
            next = i + 1 < N ? i + 1 : 0;
            if (auto s = fields[i].read_member(r, rec); !s) return s;
        } else if (extra) {
            std::string k(r.key());
            if (auto s = r.colon(); !s) return s;
            json::JsonValue v;
            if (auto s = r.read_value(v); !s) return s;
            extra->append(std::move(k), std::move(v));
        } else {
            if (auto s = r.colon(); !s) return s;
            if (auto s = r.skip_value(); !s) return s;
        }
    }
    if (extra) extra->settle();
    return {};
}

// A record value: an object, or (for records without a catch-all) an array holding the
// fields in order, trailing ones left at their defaults. `rec` is fresh: read in place.
template <class R, std::size_t N>
base::Status read_struct_into(Reader& r, R& rec, const std::array<Field<R>, N>& fields,
                              std::string_view expected, json::ExtraFields R::*extra = nullptr) {
    auto t = r.peek();
    if (!t) return fail(t.error());
    if (*t == Token::BeginObject) {
        r.bump();
        if (auto s = r.enter(); !s) return s;
        if (auto s = read_members(r, rec, fields, extra ? &(rec.*extra) : nullptr); !s) return s;
        return r.end_object();
    }
    if (*t == Token::BeginArray && !extra) {
        r.bump();
        if (auto s = r.enter(); !s) return s;
        bool first = true;
        for (std::size_t i = 0;; ++i) {
            auto more = r.next_element(first);
            if (!more) return fail(more.error());
            if (!*more) break;
            if (i >= N) return fail(r.error("trailing characters"));
            if (auto s = fields[i].read_value(r, rec); !s) return s;
        }
        return r.end_array();
    }
    return fail(r.invalid_type(expected));
}

template <class R, std::size_t N>
base::Result<R> read_struct(Reader& r, const std::array<Field<R>, N>& fields,
                            std::string_view expected, json::ExtraFields R::*extra = nullptr) {
    R rec{};
    if (auto s = read_struct_into(r, rec, fields, expected, extra); !s) return fail(s.error());
    return rec;
}

template <class R, std::size_t N>
void write_struct(Writer& w, const R& rec, const std::array<Field<R>, N>& fields,
                  const json::ExtraFields* extra = nullptr) {
    w.begin_object();
    for (const auto& f : fields) f.write(w, f.out_key, rec);
    if (extra) {
        for (const auto& [k, v] : *extra) {
            w.key(k);
            w.value(v);
        }
    }
    w.end_object();
}

// A record's shape from its table; `open` where a catch-all passes other members on.
template <class R, std::size_t N>
Shape record_shape(std::string_view name, const std::array<Field<R>, N>& fields,
                   bool open = false) {
    Shape s;
    s.kind = Shape::Kind::Record;
    s.name = name;
    s.open = open;
    for (const auto& f : fields) {
        if (f.shape == nullptr) continue;
        s.keys.push_back(f.out_key);
        s.of.push_back(f.shape());
    }
    return s;
}

// A whole reply body holding exactly one value.
template <class T, class F>
base::Result<T> read_body(std::string_view body, F&& read) {
    Reader r(body);
    auto rec = read(r);
    if (!rec) return rec;
    if (auto s = r.finish(); !s) return fail(s.error());
    return rec;
}

// ---- value codecs ---------------------------------------------------------------

struct Bool {
    static base::Status read(Reader& r, bool& v) {
        auto b = r.read_bool();
        if (!b) return fail(b.error());
        v = *b;
        return {};
    }
    static void write(Writer& w, bool v) { w.boolean(v); }
    static Shape shape() { return Shape::simple(Shape::Kind::Boolean); }
};

struct Str {
    static base::Status read(Reader& r, std::string& v) { return r.read_string(v); }
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static Shape shape() { return Shape::simple(Shape::Kind::Text); }
};

inline constexpr char kU8[] = "u8";
inline constexpr char kU16[] = "u16";
inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
inline constexpr char kI32[] = "i32";
inline constexpr char kI64[] = "i64";
inline constexpr char kIsize[] = "isize";

template <class T, const char* Name>
struct UInt {
    static base::Status read(Reader& r, T& v) {
        auto x = r.read_unsigned(std::numeric_limits<T>::max(), Name);
        if (!x) return fail(x.error());
        v = static_cast<T>(*x);
        return {};
    }
    static void write(Writer& w, T v) { w.unsigned_int(v); }
    static Shape shape() { return Shape::simple(Shape::Kind::Unsigned, sizeof(T) * 8); }
};

template <class T, const char* Name>
struct SInt {
    static base::Status read(Reader& r, T& v) {
        auto x = r.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), Name);
        if (!x) return fail(x.error());
        v = static_cast<T>(*x);
        return {};
    }
    static void write(Writer& w, T v) { w.signed_int(v); }
    static Shape shape() { return Shape::simple(Shape::Kind::Signed, sizeof(T) * 8); }
};

using U8 = UInt<std::uint8_t, kU8>;
using U16 = UInt<std::uint16_t, kU16>;
using U32 = UInt<std::uint32_t, kU32>;
using U64 = UInt<std::uint64_t, kU64>;
using I32 = SInt<std::int32_t, kI32>;
using I64 = SInt<std::int64_t, kI64>;
using Isize = SInt<std::int64_t, kIsize>;

// null is none; none is left out of the interface form.
template <class C>
struct Opt {
    template <class T>
    static base::Status read(Reader& r, std::optional<T>& v) {
        auto null = r.take_null();
        if (!null) return fail(null.error());
        if (*null) {
            v.reset();
            return {};
        }
        T x{};
        if (auto s = C::read(r, x); !s) return s;
        v = std::move(x);
        return {};
    }
    template <class T>
    static bool present(const std::optional<T>& v) {
        return v.has_value();
    }
    template <class T>
    static void write(Writer& w, const std::optional<T>& v) {
        C::write(w, *v);
    }
    static Shape shape() { return Shape::wrap(Shape::Kind::Omitted, C::shape()); }
};

// null is none; none is written as null.
template <class C>
struct Nullable {
    template <class T>
    static base::Status read(Reader& r, std::optional<T>& v) {
        return Opt<C>::read(r, v);
    }
    template <class T>
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            C::write(w, *v);
        else
            w.null();
    }
    static Shape shape() { return Shape::wrap(Shape::Kind::Nullable, C::shape()); }
};

template <class C>
struct List {
    template <class T>
    static base::Status read(Reader& r, std::vector<T>& v) {
        if (auto s = r.begin_array(); !s) return s;
        bool first = true;
        while (true) {
            auto more = r.next_element(first);
            if (!more) return fail(more.error());
            if (!*more) break;
            // Built in place; on an error the whole read is dropped.
            if (auto s = C::read(r, v.emplace_back()); !s) return s;
        }
        return r.end_array();
    }
    template <class T>
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& x : v) C::write(w, x);
        w.end_array();
    }
    static Shape shape() { return Shape::wrap(Shape::Kind::List, C::shape()); }
};

// Each member of an object in turn: `entry` is handed the member's name and reads its value
// after the colon.
template <class F>
base::Status read_entries(Reader& r, F&& entry) {
    if (auto s = r.begin_object("a map"); !s) return s;
    bool first = true;
    while (true) {
        auto more = r.next_key(first);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto s = entry(std::string(r.key())); !s) return s;
    }
    return r.end_object();
}

// An object of name -> value; a repeated name keeps its last value.
template <class C>
struct MapOf {
    template <class V>
    static base::Status read(Reader& r, json::KeyedMap<V>& m) {
        auto s = read_entries(r, [&r, &m](std::string name) -> base::Status {
            V& x = m.append_default(std::move(name));
            if (auto c = r.colon(); !c) return c;
            return C::read(r, x);
        });
        m.settle();
        return s;
    }
    template <class V>
    static void write(Writer& w, const json::KeyedMap<V>& m) {
        w.begin_object();
        for (const auto& [k, v] : m) {
            w.key(k);
            C::write(w, v);
        }
        w.end_object();
    }
    static Shape shape() requires HasShape<C> { return Shape::wrap(Shape::Kind::Map, C::shape()); }
};

struct Enum {
    template <class Tr>
    static base::Status read(Reader& r, OpenEnum<Tr>& v) {
        auto t = r.peek();
        if (!t) return fail(t.error());
        if (*t != Token::String) return fail(r.invalid_type("a string"));
        v = OpenEnum<Tr>::parse(r.string_value());
        r.bump();
        return {};
    }
    template <class Tr>
    static void write(Writer& w, const OpenEnum<Tr>& v) {
        w.string(v.name());
    }
    // Open: a name outside the list is kept as it came.
    static Shape shape() { return Shape::simple(Shape::Kind::Text); }
};

// A nested record read in place (into a fresh value) by its own reader, at the value.
template <auto ReadFn, auto WriteFn, Shape (*ShapeFn)()>
struct Into {
    static Shape shape() { return ShapeFn(); }
    template <class T>
    static base::Status read(Reader& r, T& v) {
        return ReadFn(r, v);
    }
    template <class T>
    static void write(Writer& w, const T& v) {
        WriteFn(w, v);
    }
};

// A nested record with its own reader (at the value) and writer.
template <auto ReadFn, auto WriteFn, Shape (*ShapeFn)()>
struct Rec {
    static Shape shape() { return ShapeFn(); }
    template <class T>
    static base::Status read(Reader& r, T& v) {
        auto x = ReadFn(r);
        if (!x) return fail(x.error());
        v = std::move(*x);
        return {};
    }
    template <class T>
    static void write(Writer& w, const T& v) {
        WriteFn(w, v);
    }
};

}  // namespace dravlin::models::detail
