#include "corvane/fields.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/debug_text.hpp"

namespace corvane {

void append_debug(std::string& out, const FieldValue& v) {
    using K = FieldValue::Kind;
    switch (v.kind) {
        case K::Text:
            out += base::text::debug_quote(v.text);
            break;
        case K::Unsigned:
            fmt::format_to(std::back_inserter(out), "{}", v.u);
            break;
        case K::Signed:
            fmt::format_to(std::back_inserter(out), "{}", v.i);
            break;
        case K::Float:
            fmt::format_to(std::back_inserter(out), "{}", v.f);
            break;
        case K::Bool:
            out += v.b ? "true" : "false";
            break;
        case K::Error:
        case K::Formatted:
        case K::Debug:
            out += v.text;
            break;
    }
}

void FieldCollector::record(const Field& field) {
    using K = FieldValue::Kind;
    const auto& v = field.value;
    if (field.name == "message") {
        if (v.kind == K::Text || v.kind == K::Formatted) {
            text_.emplace(v.text);
        } else if (v.kind == K::Unsigned) {
            text_.emplace(fmt::format("{}", v.u));
        } else {
            std::string s;
            append_debug(s, v);
            text_.emplace(std::move(s));
        }
        return;
    }
    if (field.name == "log.target" && v.kind == K::Text) {
        target_.emplace(v.text);
        return;
    }
    if ((field.name == "log.file" || field.name == "log.module_path") && v.kind == K::Text) {
        if (keep_location_) {
            (field.name == "log.file" ? file_ : module_path_).emplace(v.text);
        }
        return;
    }
    if (field.name == "log.line" && v.kind == K::Unsigned) {
        if (keep_location_) {
            if (v.u <= std::numeric_limits<std::uint32_t>::max())
                line_ = static_cast<std::uint32_t>(v.u);
            else
                line_.reset();
        }
        return;
    }
    append_field(field);
}

void FieldCollector::append_field(const Field& field) {
    if (!text_) {
        text_.emplace();
    } else {
        *text_ += ' ';
    }
    *text_ += field.name;
    *text_ += '=';
    append_debug(*text_, field.value);
}

}  // namespace corvane
