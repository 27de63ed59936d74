// Events of the logging facility and how their fields become the text of a line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "corvane/level.hpp"
#include "corvane/text.hpp"

namespace corvane {

struct FieldValue {
    enum class Kind : std::uint8_t { Text, Unsigned, Signed, Bool, Float, Error, Formatted, Debug };
    Kind kind = Kind::Text;
    std::string_view text;  // Text, Error (its display text), Formatted, Debug (its form)
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    bool b = false;

    static FieldValue of_text(std::string_view s) { return {Kind::Text, s}; }
    static FieldValue of_unsigned(std::uint64_t v) { return {Kind::Unsigned, {}, v}; }
    static FieldValue of_signed(std::int64_t v) { return {Kind::Signed, {}, 0, v}; }
    static FieldValue of_bool(bool v) { return {Kind::Bool, {}, 0, 0, 0, v}; }
    static FieldValue of_float(double v) { return {Kind::Float, {}, 0, 0, v}; }
    static FieldValue of_error(std::string_view display) { return {Kind::Error, display}; }
    // A message built by a format call: its debug form is the message itself.
    static FieldValue of_formatted(std::string_view s) { return {Kind::Formatted, s}; }
    // Any other value, given as its own diagnostic form.
    static FieldValue of_debug(std::string_view form) { return {Kind::Debug, form}; }
};

struct Field {
    std::string_view name;
    FieldValue value;
};

struct Event {
    Level level = Level::Info;
    std::string_view target;
    std::span<const Field> fields;
    // The call site of the event itself (bridged log calls carry theirs as fields).
    std::string_view file;
    std::optional<std::uint32_t> line;
    std::string_view module_path;
};

// Appends the debug form of a value: texts quoted and escaped, numbers in decimal.
void append_debug(std::string& out, const FieldValue& v);

class FieldCollector {
  public:
    explicit FieldCollector(bool keep_location) : keep_location_(keep_location) {}

    void record(const Field& field);
    void record_all(std::span<const Field> fields) {
        for (const auto& f : fields) record(f);
    }

    const std::optional<std::string>& text() const { return text_; }
    std::string take_text() { return text_ ? std::move(*text_) : std::string(); }
    const std::optional<ShortText>& target() const { return target_; }
    const std::optional<std::string>& file() const { return file_; }
    const std::optional<std::string>& module_path() const { return module_path_; }
    std::optional<std::uint32_t> line() const { return line_; }

  private:
    void append_field(const Field& field);

    bool keep_location_;
    std::optional<std::string> text_;
    std::optional<ShortText> target_;
    std::optional<std::string> file_;
    std::optional<std::string> module_path_;
    std::optional<std::uint32_t> line_;
};

}  // namespace corvane
