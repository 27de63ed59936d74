// The conversions between the configuration's tree and the interpreter's objects, both
// ways, each checked against the size of the JSON text it stands in for.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/nesting.hpp"
#include "base/utf8.hpp"
#include "enhance/json_size.hpp"
#include "enhance/script_engine.hpp"

namespace enhance::script {

namespace {

// Builds what JSON.parse would make of the configuration's compact JSON text, from the
// tree itself, and counts that text's size on the way. It stops at the first fault the size
// check (compact_json_size_lowercased) would name and once the size is past the limit: the
// caller then has that check name the outcome. One walk instead of two: the check alone
// took a seventh of a run.
class ConfigBuilder {
  public:
    explicit ConfigBuilder(JSContext* cx) : cx_(cx), ids_(cx) {}

    bool top(const base::YamlMapping& config, JS::MutableHandleObject out) {
        const auto entries = lowercased_entries(config);
        if (!add(2 + (entries.empty() ? 0 : entries.size() * 2 - 1))) return false;
        JS::RootedObject obj(cx_, JS_NewPlainObject(cx_));
        if (!obj) return false;
        JS::RootedValue v(cx_);
        JS::RootedId id(cx_);
        for (const auto& [k, val] : entries) {
            if (!key(k, &id) || !value(*val, &v) ||
                !JS_DefinePropertyById(cx_, obj, id, v, JSPROP_ENUMERATE))
                return false;
        }
        out.set(obj);
        return true;
    }

  private:
    bool add(std::size_t n) {
        size_ += n;
        return size_ <= kMaxConfigBytes;
    }

    // The text's size of s, or nothing when s is not UTF-8; ascii tells whether it is ASCII.
    static std::optional<std::size_t> quoted_size(std::string_view s, bool& ascii) {
        unsigned high = 0;
        const std::size_t n = s.size() + 2 + json_size::escapes(s.data(), s.size(), high);
        ascii = high < 0x80;
        if (!ascii && base::utf8::first_invalid(s)) return std::nullopt;
        return n;
    }

    // Counted as a value of the text.
    JSString* new_string(std::string_view s) {
        bool ascii = false;
        auto size = quoted_size(s, ascii);
        if (!size || !add(*size)) return nullptr;
        return ascii ? JS_NewStringCopyN(cx_, s.data(), s.size())
                     : JS_NewStringCopyUTF8N(cx_, JS::UTF8Chars(s.data(), s.size()));
    }

    // Key names repeat across thousands of entries: each is made an id, and its size
    // counted, once per run.
    bool key(std::string_view name, JS::MutableHandleId out) {
        if (auto it = index_.find(name); it != index_.end()) {
            out.set(ids_[it->second.first]);
            return add(it->second.second);
        }
        bool ascii = false;
        auto size = quoted_size(name, ascii);
        if (!size || !add(*size)) return false;
        JS::RootedString str(
            cx_, ascii ? JS_AtomizeStringN(cx_, name.data(), name.size())
                       : JS_NewStringCopyUTF8N(cx_, JS::UTF8Chars(name.data(), name.size())));
        if (!str || !JS_StringToId(cx_, str, out) || !ids_.append(out.get())) return false;
        index_.emplace(std::string(name), std::pair{ids_.length() - 1, *size});
        return true;
    }

    bool key_of(const base::YamlValue& k, JS::MutableHandleId out) {
        const base::YamlValue& key_value = k.untagged();
        if (auto t = key_value.as_str()) return key(*t, out);
        if (auto b = key_value.as_bool()) return key(*b ? "true" : "false", out);
        if (!key_value.is_number()) return false;  // the check's "key must be a string"
        return key(number_json_text(key_value), out);
    }

    bool number(const base::YamlValue& v, JS::MutableHandleValue out) {
        if (v.is_u64()) {
            const unsigned long long u = *v.as_u64();
            out.set(JS::NumberValue(static_cast<double>(u)));
            return add(json_size::integer_digits(u));
        }
        if (v.is_f64()) {
            const double d = *v.as_f64();
            if (std::isfinite(d))
                out.set(JS::NumberValue(d));
            else
                out.setNull();
            return add(number_json_text(v).size());
        }
        const long long i = *v.as_i64();
        out.set(JS::NumberValue(static_cast<double>(i)));
        return add(json_size::signed_digits(i));
    }

    bool value(const base::YamlValue& v, JS::MutableHandleValue out) {
        switch (v.kind()) {
            case base::YamlKind::Null:
                out.setNull();
                return add(4);
            case base::YamlKind::Bool:
                out.setBoolean(*v.as_bool());
                return add(*v.as_bool() ? 4 : 5);
            case base::YamlKind::Number:
                return number(v, out);
            case base::YamlKind::String: {
                JSString* str = new_string(*v.as_str());
                if (!str) return false;
                out.setString(str);
                return true;
            }
            case base::YamlKind::Sequence: {
                const auto& seq = *v.as_sequence();
                if (!add(2 + (seq.empty() ? 0 : seq.size() - 1))) return false;
                JS::RootedValueVector elems(cx_);
                if (!elems.reserve(seq.size())) return false;
                JS::RootedValue e(cx_);
                for (const auto& item : seq) {
                    if (!value(item, &e) || !elems.append(e)) return false;
                }
                JSObject* arr = JS::NewArrayObject(cx_, elems);
                if (!arr) return false;
                out.setObject(*arr);
                return true;
            }
            case base::YamlKind::Mapping: {
                const auto& map = *v.as_mapping();
                if (!add(2 + (map.empty() ? 0 : map.size() * 2 - 1))) return false;
                JS::RootedObject obj(cx_, JS_NewPlainObject(cx_));
                if (!obj) return false;
                JS::RootedValue e(cx_);
                JS::RootedId id(cx_);
                for (const auto& [k, item] : map) {
                    if (!key_of(k, &id) || !value(item, &e) ||
                        !JS_DefinePropertyById(cx_, obj, id, e, JSPROP_ENUMERATE))
                        return false;
                }
                out.setObject(*obj);
                return true;
            }
            case base::YamlKind::Tagged:
                return value(v.as_tagged()->value, out);
        }
        out.setNull();
        return add(4);
    }

    JSContext* cx_;
    JS::RootedIdVector ids_;
    // Looked up by the tree's own text, not a copy of it.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    // A key's text: its id's place in ids_ and its size in the text.
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>, TextHash, std::equal_to<>>
        index_;
    std::size_t size_ = 0;
};

// Reads main's result straight into a mapping: what JSON.stringify and parse_script_result
// together would give, and the size of the text in between. Only values whose text form
// runs none of the script's code and holds no surprise are read (plain objects and arrays
// of plain data); for anything else (proxies, accessors, toJSON, holes, class instances,
// functions, big integers, lone surrogates, deep nesting) it declines before any of the
// script's code could have run, and the text path takes over. Once the text is past the
// size limit nothing more is converted or kept: the rest is only looked over, and when it
// is plain data too the text would have been refused for its size.
class ResultReader {
  public:
    using Outcome = ReadOutcome;

    ResultReader(JSContext* cx, JS::HandleObject object_proto, JS::HandleObject array_proto)
        : cx_(cx),
          object_proto_(object_proto),
          array_proto_(array_proto),
          to_json_(cx),
          key_ids_(cx) {}

    Outcome top(JS::HandleObject obj, base::YamlMapping& out) {
        JSString* name = JS_AtomizeString(cx_, "toJSON");
        if (!name || !JS_StringToId(cx_, JS::RootedString(cx_, name), &to_json_)) {
            JS_ClearPendingException(cx_);
            return Outcome::Declined;
        }
        JS::RootedObject array_proto_proto(cx_);
        bool ordinary = false;
        if (!JS_GetPrototypeIfOrdinary(cx_, array_proto_, &ordinary, &array_proto_proto) ||
            !ordinary || array_proto_proto != object_proto_ || has_to_json(object_proto_) ||
            has_to_json(array_proto_)) {
            return give_up();
        }
        if (kind(obj) != Kind::Object) return give_up();
        base::YamlValue v;
        read_object(obj, v, 1);
        if (outcome_ != Outcome::Read) return outcome_;
        if (over_) return Outcome::TooLarge;
        out = std::move(*v.as_mapping_mut());
        return Outcome::Read;
    }

    std::size_t text_size() const { return size_; }

  private:
    enum class Kind { Object, Array, Other };
    static constexpr unsigned kInterruptEvery = 1024;

    Outcome give_up() {
        JS_ClearPendingException(cx_);
        if (outcome_ == Outcome::Read) outcome_ = Outcome::Declined;
        return outcome_;
    }

    bool ok() const { return outcome_ == Outcome::Read; }

    // True also when the answer is unknown: either way the reader declines.
    bool has_to_json(JS::HandleObject obj) {
        bool found = true;
        if (!JS_HasOwnPropertyById(cx_, obj, to_json_, &found)) return true;
        return found;
    }

    Kind kind(JS::HandleObject obj) {
        if (js::IsProxy(obj) || js::IsFunctionObject(obj)) return Kind::Other;
        JS::RootedObject proto(cx_);
        bool ordinary = false;
        if (!JS_GetPrototypeIfOrdinary(cx_, obj, &ordinary, &proto) || !ordinary)
            return Kind::Other;
        Kind k = Kind::Other;
        if (JS::GetClass(obj) == js::ObjectClassPtr) {
            if (proto == object_proto_ || !proto) k = Kind::Object;
        } else {
            bool is_array = false;
            if (!JS::IsArrayObject(cx_, obj, &is_array)) return Kind::Other;
            if (is_array && proto == array_proto_) k = Kind::Array;
        }
        if (k != Kind::Other && has_to_json(obj)) return Kind::Other;
        return k;
    }

    bool add_size(std::size_t n) {
        size_ += n;
        if (size_ > kMaxResultBytes) over_ = true;
        return ok();
    }

    // A string's text has at least a byte per unit: one that cannot fit is not converted
    // (its characters are not even made flat), it only takes the size past the limit.
    bool fits(JSString* s, std::size_t besides) {
        if (!over_ && size_ + JS_GetStringLength(s) + besides > kMaxResultBytes) over_ = true;
        return !over_;
    }

    bool tick() {
        if (++nodes_ % kInterruptEvery == 0 && !JS_CheckForInterrupt(cx_)) {
            outcome_ = Outcome::Stopped;
        }
        return ok();
    }

    // Into text_, which a value then copies: one buffer for every string read.
    bool text(JSString* s) {
        JS::RootedString str(cx_, s);
        if (!to_utf8_into(cx_, str, text_)) {
            give_up();
            return false;
        }
        return true;
    }

    // The key's text in *out (empty when it no longer fits), counted with its colon.
    bool key_text(JS::HandleId id, const base::YamlValue*& out) {
        if (id.isInt()) {
            key_scratch_ = base::YamlValue(std::to_string(id.toInt()));
            out = &key_scratch_;
            return add_size(json_size::quoted(*key_scratch_.as_str()) + 1);
        }
        if (!id.isString()) {
            give_up();
            return false;
        }
        // Found by its atom's address, and taken only while the rooted id at the entry's
        // place is still that atom: a moving collection updates the rooted ids, not the map.
        JSString* atom = id.toString();
        if (auto it = keys_.find(atom); it != keys_.end() && key_ids_[it->second.slot] == id) {
            out = &it->second.text;
            return add_size(it->second.size + 1);
        }
        key_scratch_ = base::YamlValue();
        out = &key_scratch_;
        if (!fits(atom, 3)) return true;
        if (!text(atom)) return false;
        const std::size_t size = json_size::quoted(text_);
        if (!key_ids_.append(id)) {
            give_up();
            return false;
        }
        KeyEntry& entry = keys_[atom];
        entry = KeyEntry{key_ids_.length() - 1, base::YamlValue(text_), size};
        out = &entry.text;
        return add_size(size + 1);
    }

    // A string value read straight from plain ASCII characters, which are its UTF-8 text
    // already; any other string goes through text_.
    bool string_value(JSString* s, base::YamlValue& out) {
        if (!fits(s, 2)) return true;
        if (JS::shadow::AsShadowString(s)->isLinear() && JS::StringHasLatin1Chars(s)) {
            JSLinearString* linear = reinterpret_cast<JSLinearString*>(s);
            JS::AutoCheckCannotGC nogc;
            const JS::Latin1Char* p = JS::GetLatin1LinearStringChars(nogc, linear);
            const std::size_t len = JS::GetLinearStringLength(linear);
            unsigned high = 0;
            const std::size_t escapes = json_size::escapes(p, len, high);
            if (high < 0x80) {
                out = base::YamlValue(std::string_view(reinterpret_cast<const char*>(p), len));
                return add_size(len + 2 + escapes);
            }
        }
        if (!text(s)) return false;
        out = base::YamlValue(text_);
        return add_size(json_size::quoted(text_));
    }

    // A number as the text path reads it back: integers as JS writes them (a large one by
    // its shortest digits padded with zeros), unsigned unless negative, others as doubles.
    bool number(double d, base::YamlValue& out) {
        if (!std::isfinite(d)) {
            out = base::YamlValue();
            return add_size(4);
        }
        if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
            if (d < 0) {
                const auto i = static_cast<long long>(d);
                out = base::YamlValue(i);
                return add_size(json_size::signed_digits(i));
            }
            const auto u = static_cast<unsigned long long>(d);
            out = base::YamlValue(u);
            return add_size(json_size::integer_digits(u));
        }
        char buf[JS::MaximumNumberToStringLength];
        JS::NumberToString(d, buf);
        const std::size_t len = std::strlen(buf);
        const char* first = buf;
        const char* last = buf + len;
        out = base::YamlValue(d);
        if (std::find_if(first, last, [](char c) { return c == '.' || c == 'e'; }) == last) {
            if (*first == '-') {
                long long i = 0;
                auto [p, ec] = std::from_chars(first, last, i);
                if (ec == std::errc() && p == last) out = base::YamlValue(i);
            } else {
                unsigned long long u = 0;
                auto [p, ec] = std::from_chars(first, last, u);
                if (ec == std::errc() && p == last) out = base::YamlValue(u);
            }
        }
        return add_size(len);
    }

    // False when the member is left out of an object (null in an array), as the text
    // leaves out undefined and symbols.
    bool value(JS::HandleValue v, base::YamlValue& out, std::size_t depth, bool& present) {
        present = true;
        if (!tick()) return false;
        if (v.isNull()) {
            out = base::YamlValue();
            return add_size(4);
        }
        if (v.isBoolean()) {
            out = base::YamlValue(v.toBoolean());
            return add_size(v.toBoolean() ? 4 : 5);
        }
        if (v.isInt32()) {
            const std::int32_t i = v.toInt32();
            if (i < 0)
                out = base::YamlValue(static_cast<long long>(i));
            else
                out = base::YamlValue(static_cast<unsigned long long>(i));
            return add_size(json_size::signed_digits(i));
        }
        if (v.isDouble()) return number(v.toDouble(), out);
        if (v.isString()) return string_value(v.toString(), out);
        if (v.isUndefined() || v.isSymbol()) {
            present = false;
            return true;
        }
        if (!v.isObject()) {
            give_up();  // big integers: the text path throws
            return false;
        }
        JS::RootedObject obj(cx_, &v.toObject());
        switch (kind(obj)) {
            case Kind::Object:
                return read_object(obj, out, depth + 1);
            case Kind::Array:
                return read_array(obj, out, depth + 1);
            case Kind::Other:
                break;
        }
        give_up();
        return false;
    }

    // The own data property's value; false for accessors and missing ones.
    bool data(JS::HandleObject obj, JS::HandleId id, JS::MutableHandleValue out) {
        JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx_);
        if (!JS_GetOwnPropertyDescriptorById(cx_, obj, id, &desc) || desc.isNothing() ||
            !desc->isDataDescriptor()) {
            give_up();
            return false;
        }
        out.set(desc->value());
        return true;
    }

    bool read_object(JS::HandleObject obj, base::YamlValue& out, std::size_t depth) {
        if (depth > base::kMaxNesting) {
            give_up();
            return false;
        }
        JS::Rooted<JS::IdVector> ids(cx_, JS::IdVector(cx_));
        if (!JS_Enumerate(cx_, obj, &ids)) {
            give_up();
            return false;
        }
        base::YamlMapping map;
        map.reserve(ids.length());
        JS::RootedId id(cx_);
        JS::RootedValue member(cx_);
        std::size_t written = 0;
        if (!add_size(2)) return false;
        for (std::size_t i = 0; i < ids.length(); ++i) {
            id = ids[i];
            if (!data(obj, id, &member)) return false;
            base::YamlValue item;
            bool present = true;
            if (!value(member, item, depth, present)) return false;
            if (!present) continue;
            const base::YamlValue* key = nullptr;
            if (!key_text(id, key) || (written++ > 0 && !add_size(1))) return false;
            if (!over_) map.push_back(*key, std::move(item));
        }
        out = base::YamlValue(std::move(map));
        return true;
    }

    bool read_array(JS::HandleObject obj, base::YamlValue& out, std::size_t depth) {
        if (depth > base::kMaxNesting) {
            give_up();
            return false;
        }
        uint32_t length = 0;
        if (!JS::GetArrayLength(cx_, obj, &length)) {
            give_up();
            return false;
        }
        base::YamlSequence seq;
        // The commas first: a long sparse array is past the limit before room is made.
        if (!add_size(2 + (length ? length - 1 : 0))) return false;
        if (!over_) seq.reserve(length);
        JS::RootedId id(cx_);
        JS::RootedValue element(cx_);
        base::YamlValue scratch;
        for (uint32_t i = 0; i < length; ++i) {
            if (i <= JS::PropertyKey::IntMax) {
                id = JS::PropertyKey::Int(static_cast<int32_t>(i));
            } else if (!JS_IndexToId(cx_, i, &id)) {
                give_up();
                return false;
            }
            if (!data(obj, id, &element)) return false;
            if (!over_) seq.emplace_back();
            bool present = true;
            if (!value(element, over_ ? scratch : seq.back(), depth, present)) return false;
            if (!present && !add_size(4)) return false;
        }
        out = base::YamlValue(std::move(seq));
        return true;
    }

    JSContext* cx_;
    JS::HandleObject object_proto_;
    JS::HandleObject array_proto_;
    JS::RootedId to_json_;
    Outcome outcome_ = Outcome::Read;
    std::size_t size_ = 0;
    bool over_ = false;
    unsigned nodes_ = 0;
    std::string text_;
    struct KeyEntry {
        std::size_t slot = 0;  // of the id in key_ids_
        base::YamlValue text;
        std::size_t size = 0;  // quoted, in the text
    };
    JS::RootedIdVector key_ids_;
    std::unordered_map<JSString*, KeyEntry> keys_;
    base::YamlValue key_scratch_;
};

}  // namespace

bool build_config(JSContext* cx, const base::YamlMapping& config, JS::MutableHandleObject out) {
    ConfigBuilder builder(cx);
    return builder.top(config, out);
}

ReadOutcome read_result(JSContext* cx, JS::HandleObject object_proto, JS::HandleObject array_proto,
                        JS::HandleObject result, base::YamlMapping& out) {
    ResultReader reader(cx, object_proto, array_proto);
    return reader.top(result, out);
}

}  // namespace enhance::script
