#include "json_scan.hpp"

#include <unordered_map>

#include <fmt/format.h>

namespace dravlin::json_scan {

namespace {

class DomBuilder : public nlohmann::json_sax<JsonValue> {
public:
    JsonValue root;
    std::vector<std::string> top_keys;
    std::string error;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(v); }
    bool binary(binary_t&) override { return put(nullptr); }
    bool start_object(std::size_t) override {
        JsonValue* v = put_ref(JsonValue::object());
        stack_.push_back({v, {}});
        return true;
    }
    bool key(string_t& k) override {
        if (stack_.size() == 1) top_keys.push_back(k);
        key_ = k;
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        JsonValue* v = put_ref(JsonValue::array());
        stack_.push_back({v, {}});
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    using Members = std::vector<std::pair<const std::string, JsonValue>>;
    struct Frame {
        JsonValue* value;
        // Member positions by name: the ordered map's own lookup is linear, and a reply
        // can hold ten thousand proxies.
        std::unordered_map<std::string, std::size_t> index;
    };

    template <class T>
    bool put(T&& v) {
        put_ref(JsonValue(std::forward<T>(v)));
        return true;
    }
    JsonValue* put_ref(JsonValue v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& f = stack_.back();
        JsonValue& top = *f.value;
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        auto& members = static_cast<Members&>(top.get_ref<JsonValue::object_t&>());
        auto [it, fresh] = f.index.try_emplace(key_, members.size());
        if (!fresh) {
            members[it->second].second = std::move(v);  // a later member of the same name wins
            return &members[it->second].second;
        }
        members.emplace_back(key_, std::move(v));
        return &members.back().second;
    }
    std::vector<Frame> stack_;
    std::string key_;
};

class Counter : public nlohmann::json_sax<JsonValue> {
public:
    std::size_t count = 0;
    std::string error;

    bool null() override { return value("null", false); }
    bool boolean(bool) override { return value("boolean", false); }
    bool number_integer(number_integer_t) override { return value("integer", false); }
    bool number_unsigned(number_unsigned_t) override { return value("integer", false); }
    bool number_float(number_float_t, const string_t&) override { return value("float", false); }
    bool string(string_t&) override { return value("string", false); }
    bool binary(binary_t&) override { return value("binary", false); }
    bool start_object(std::size_t) override { return value("map", true); }
    bool start_array(std::size_t) override { return value("sequence", true); }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool key(string_t& k) override {
        if (frames_.size() == 1 && frames_[0] == 'o' && k == "connections") {
            if (found_) return fail("duplicate field `connections`");
            found_ = true;
            expect_list_ = true;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (error.empty()) error = ex.what();
        return false;
    }

private:
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }
    // Every value passes here before it is entered: only the entries of the list count.
    bool value(std::string_view kind, bool container) {
        char frame = 'x';
        bool seq = kind == "sequence";
        if (frames_.empty()) {
            if (kind == "map") {
                frame = 'o';
            } else if (seq) {
                frame = 't';  // the fields in order: its one element is the list
            } else {
                return fail(fmt::format("invalid type: {}, expected struct ConnectionsCount", kind));
            }
        } else if (frames_.size() == 1 && frames_[0] == 'o' && expect_list_) {
            expect_list_ = false;
            if (!seq) return fail(fmt::format("invalid type: {}, expected a sequence", kind));
            frame = 'l';
        } else if (frames_.size() == 1 && frames_[0] == 't') {
            if (top_elements_++ > 0) return fail("invalid length, expected struct ConnectionsCount with 1 element");
            if (!seq) return fail(fmt::format("invalid type: {}, expected a sequence", kind));
            frame = 'l';
        } else if (frames_.size() == 2 && frames_[1] == 'l') {
            ++count;
        }
        if (container) frames_.push_back(frame);
        return true;
    }

    std::vector<char> frames_;
    bool expect_list_ = false;
    bool found_ = false;
    std::size_t top_elements_ = 0;
};

}  // namespace

std::expected<Scanned, std::string> scan(std::string_view text) {
    DomBuilder b;
    bool ok = JsonValue::sax_parse(text, &b, nlohmann::detail::input_format_t::json, true);
    if (!ok) return std::unexpected(b.error.empty() ? std::string("invalid JSON") : b.error);
    return Scanned{std::move(b.root), std::move(b.top_keys)};
}

std::string type_name(const JsonValue& v) {
    switch (v.type()) {
        case JsonValue::value_t::null: return "null";
        case JsonValue::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case JsonValue::value_t::string: return fmt::format("string {}", v.dump());
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case JsonValue::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case JsonValue::value_t::array: return "sequence";
        case JsonValue::value_t::object: return "map";
        default: return "value";
    }
}

std::expected<std::size_t, std::string> count_connections(std::string_view text) {
    Counter c;
    bool ok = JsonValue::sax_parse(text, &c, nlohmann::detail::input_format_t::json, true);
    if (!ok) return std::unexpected(c.error.empty() ? std::string("invalid JSON") : c.error);
    return c.count;
}

}  // namespace dravlin::json_scan
