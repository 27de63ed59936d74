// Compact JSON output (no white space between tokens) into a growing text. Writing in
// memory cannot fail, so nothing here returns an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace dravlin::json {

class Writer {
  public:
    Writer() = default;
    explicit Writer(std::string& out) : out_(&out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A member key: the comma when needed, the quoted key and the colon.
    void key(std::string_view k);

    void null() { value_prefix(), text().append("null"); }
    void boolean(bool b) { value_prefix(), text().append(b ? "true" : "false"); }
    void string(std::string_view s) { value_prefix(), append_quoted(s); }
    void unsigned_int(std::uint64_t v);
    void signed_int(std::int64_t v);
    void value(const nlohmann::ordered_json& v);

    std::string& text() { return out_ ? *out_ : own_; }
    std::string take() { return std::move(text()); }

  private:
    void open(char c) { value_prefix(), text().push_back(c), first_.push_back(true); }
    void close(char c) { text().push_back(c), first_.pop_back(); }
    // A value inside an array needs a comma after the first one; after a key it does not.
    void value_prefix() {
        if (after_key_) {
            after_key_ = false;
        } else if (!first_.empty()) {
            if (!first_.back()) text().push_back(',');
            first_.back() = false;
        }
    }
    void append_quoted(std::string_view s);

    std::string own_;
    std::string* out_ = nullptr;
    std::vector<bool> first_;
    bool after_key_ = false;
};

}  // namespace dravlin::json
