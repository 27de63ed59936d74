#include "shell/bridge_message.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json_surrogates.hpp"
#include "base/nesting.hpp"

namespace shell::bridge_message {

namespace {

// The members of the object a text opens, split where its top level splits: each value is
// taken as written and judged by no reader, so a value that does not read costs only itself.
// The walk ends at the first fault of the object's own structure.
struct MessageMembers {
    std::vector<std::pair<std::string, std::string_view>> members;  // key, value text
};

class MemberSplit {
  public:
    explicit MemberSplit(std::string_view text) : text_(text) {}

    MessageMembers object() {
        MessageMembers out;
        space();
        if (!take('{')) return out;
        space();
        if (take('}')) return out;
        for (;;) {
            space();
            const std::size_t key_from = at_;
            if (peek() != '"' || !skip_string()) return out;
            Json key = Json::parse(text_.substr(key_from, at_ - key_from), nullptr, false);
            if (!key.is_string()) return out;
            space();
            if (!take(':')) return out;
            space();
            const std::size_t from = at_;
            if (!skip_value()) return out;
            out.members.emplace_back(key.get<std::string>(), text_.substr(from, at_ - from));
            space();
            if (!take(',')) return out;
        }
    }

  private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    void space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // From the opening quote; false when the string never closes.
    bool skip_string() {
        ++at_;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '\\') {
                ++at_;
            } else if (c == '"') {
                return true;
            }
        }
        return false;
    }
    // A string, a bracketed run with the strings in it, or the bytes of a scalar.
    bool skip_value() {
        const char first = peek();
        if (first == '"') return skip_string();
        if (first == '{' || first == '[') {
            std::size_t depth = 0;
            while (at_ < text_.size()) {
                const char c = text_[at_];
                if (c == '"') {
                    if (!skip_string()) return false;
                    continue;
                }
                ++at_;
                if (c == '{' || c == '[') {
                    ++depth;
                } else if ((c == '}' || c == ']') && --depth == 0) {
                    return true;
                }
            }
            return false;
        }
        const std::size_t from = at_;
        while (at_ < text_.size() &&
               std::string_view(",:{}[]\" \t\r\n").find(text_[at_]) == std::string_view::npos)
            ++at_;
        return at_ > from;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Reads a value to its first fault and keeps a number too large for any reader, as written.
struct NumberFault {
    std::string number;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(Json::string_t&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t, const std::string& token, const Json::exception& e) {
        // 406: a number whose magnitude no double holds.
        if (e.id == 406) number = token;
        return false;
    }
};

bool reads(std::string_view value) {
    return Json::accept(value);
}

// The last member of that key, as the reading of a whole message takes it.
std::optional<std::string_view> last_member(const MessageMembers& m, std::string_view key) {
    std::optional<std::string_view> found;
    for (const auto& [k, v] : m.members)
        if (k == key) found = v;
    return found;
}

// The first argument that does not read, and why.
std::optional<std::string> argument_fault(std::string_view args) {
    for (const auto& [name, value] : MemberSplit(args).object().members) {
        if (reads(value)) continue;
        NumberFault fault;
        Json::sax_parse(value, &fault);
        if (!fault.number.empty())
            return fmt::format("argument \"{}\" holds a number out of range: {}", name,
                               fault.number);
        return fmt::format("argument \"{}\" is not JSON", name);
    }
    return std::nullopt;
}

// Each argument, and each other member of the frame, is a value from outside and held to the
// nesting limit; a tree of a deeper frame is never made, as its copies and its writing
// recurse. `depth` is the frame's own nesting.
std::optional<std::string> nesting_fault(const MessageMembers& frame, std::size_t depth) {
    using base::json::nesting;
    constexpr std::size_t limit = base::kMaxNesting;
    for (const auto& [key, value] : frame.members) {
        if (key == "args") {
            for (const auto& [name, arg] : MemberSplit(value).object().members) {
                if (nesting(arg) > limit)
                    return base::nested_too_deep(fmt::format("argument \"{}\"", name));
            }
            // Their own object is the one level more they may take.
            if (nesting(value, limit + 1) <= limit + 1) continue;
        } else if (nesting(value) <= limit) {
            continue;
        }
        return base::nested_too_deep("message");
    }
    // What the members leave out: a frame that is no object, or one cut short.
    if (depth > limit + 2) return base::nested_too_deep("message");
    return std::nullopt;
}

// The id a refusal carries, as JSON text.
std::string id_text(const MessageMembers& frame) {
    const auto id = last_member(frame, "id");
    if (!id || base::json::nesting(*id) > base::kMaxNesting) return "null";
    const Json value = Json::parse(*id, nullptr, false);
    if (value.is_discarded()) return "null";
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::expected<Json, Refusal> read(std::string_view text) {
    // A page's JSON.stringify writes a lone surrogate as its escape; UTF-8 has no form for
    // it, so it becomes U+FFFD, as the page's own encoder makes of one it sends raw.
    const std::optional<std::string> repaired = base::json::replace_lone_surrogates(text);
    if (repaired) text = *repaired;
    // The frame's object and the arguments' add two levels to the values they hold.
    const std::size_t depth = base::json::nesting(text, base::kMaxNesting + 2);
    std::optional<MessageMembers> envelope;
    std::optional<std::string> too_deep;
    if (depth > base::kMaxNesting + 1) {
        envelope = MemberSplit(text).object();
        too_deep = nesting_fault(*envelope, depth);
    }
    if (!too_deep) {
        Json msg = Json::parse(text, nullptr, false);
        if (!msg.is_discarded()) return msg;
    }

    if (!envelope) envelope = MemberSplit(text).object();
    Refusal refusal{id_text(*envelope), "message is not JSON"};
    if (too_deep) {
        refusal.why = std::move(*too_deep);
    } else if (const auto args = last_member(*envelope, "args"); args && !reads(*args)) {
        if (auto why = argument_fault(*args)) refusal.why = std::move(*why);
    }
    return std::unexpected(std::move(refusal));
}

}  // namespace shell::bridge_message
