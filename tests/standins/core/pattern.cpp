#include "pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <map>

#include <fmt/format.h>

#include "check.hpp"

namespace standin {

namespace {

// strconv.CanBackquote, else strconv.Quote, as regexp2 quotes the pattern in its panic.
std::string go_pattern_quote(const std::string& s) {
    for (unsigned char c : s)
        if (c == '`' || c == 0x7f || (c < 0x20 && c != '\t')) return go_quote(s);
    return "`" + s + "`";
}

// regexp2's wording for the refusals both libraries make alike; PCRE2's own text otherwise.
std::string reason_of(int code) {
    static const std::map<int, const char*> kWords = {
        {PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS, "missing closing )"},
        {PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS, "unexpected )"},
        {PCRE2_ERROR_MISSING_SQUARE_BRACKET, "unterminated [] set"},
        {PCRE2_ERROR_END_BACKSLASH, "illegal \\ at end of pattern"},
        {PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER, "invalid repeat count"},
        {PCRE2_ERROR_QUANTIFIER_INVALID, "missing argument to repetition operator"},
        {PCRE2_ERROR_MISSING_COMMENT_CLOSING, "unterminated comment"},
        {PCRE2_ERROR_CLASS_RANGE_ORDER, "invalid character class range"},
    };
    if (auto it = kWords.find(code); it != kWords.end()) return it->second;
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "invalid pattern";
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

Pattern::Pattern(const std::string& source) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    // UCP: \w, \d and (?i) are Unicode-wide, as in .NET; ALT_BSUX reads \uFFFF as .NET does.
    pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                                         PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_BSUX | PCRE2_DUPNAMES,
                                         &code, &offset, nullptr);
    if (compiled != nullptr) {
        code_ = std::shared_ptr<void>(
            compiled, [](void* p) { pcre2_code_free(static_cast<pcre2_code*>(p)); });
        return;
    }
    // .NET matches look-behinds of any length; PCRE2 10.42 cannot, and must not refuse them.
    if (code == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH) return;
    throw CorePanic(fmt::format("regexp2: Compile({}): error parsing regexp: {} in `{}`",
                                go_pattern_quote(source), reason_of(code), source));
}

bool Pattern::search(const std::string& subject) const {
    if (!code_) return false;
    auto* re = static_cast<pcre2_code*>(code_.get());
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(re, nullptr);
    const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               0, data, nullptr);
    pcre2_match_data_free(data);
    return rc >= 0;
}

}  // namespace standin
