#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/debug_text.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"

namespace {

TEST(Utf8, LossyDecodingAndValidity) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xe4\xbd\xa0\xe5\xa5", "\xe4\xbd\xa0\xEF\xBF\xBD"},      // cut at the end: one mark
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(base::utf8::lossy(c.in), c.out);
        EXPECT_EQ(base::utf8::is_valid(c.in), c.in == c.out);
    }
    EXPECT_EQ(base::utf8::first_invalid("ab\xe4\xbd"), 2u);
    EXPECT_EQ(base::utf8::first_invalid("ab"), std::nullopt);
    // Long ASCII runs are passed in blocks: the index must still be exact, wherever the
    // bad byte falls relative to a block.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string s(24, 'x');
        s[at] = '\xC3';
        s[at + 1] = 'y';
        EXPECT_EQ(base::utf8::first_invalid(s), at) << at;
        s[at + 1] = '\xA9';  // now a whole "é"
        EXPECT_EQ(base::utf8::first_invalid(s), std::nullopt) << at;
    }
}

TEST(Text, TrimmingAndAsciiCase) {
    EXPECT_EQ(base::text::trim_unicode(" \t Debug \u3000"), "Debug");
    EXPECT_EQ(base::text::trim_unicode("\u00a0"), "");
    EXPECT_EQ(base::text::trim_unicode("\u2028a b\u205f"), "a b");
    EXPECT_EQ(base::text::trim_ascii("\r\n a b \v\f"), "a b");
    EXPECT_EQ(base::text::trim_ascii("\n a \n", " \t"), "\n a \n");
    EXPECT_EQ(base::text::trim_ascii(" \t "), "");
    EXPECT_EQ(base::text::ascii_lower("HTTP://Ä.Example"), "http://Ä.example");
    EXPECT_TRUE(base::text::iequals_ascii("Content-Type", "content-TYPE"));
    EXPECT_FALSE(base::text::iequals_ascii("a", "ab"));
    EXPECT_TRUE(base::text::istarts_with_ascii("<!DOCTYPE html>", "<!doctype"));
    EXPECT_TRUE(base::text::iends_with_ascii("INDEX.HTML", ".html"));
    EXPECT_FALSE(base::text::iends_with_ascii("l", ".html"));
}

TEST(Text, Hexadecimal) {
    const std::array<unsigned char, 4> bytes{0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(base::text::hex_encode(bytes), "007fabff");
    EXPECT_EQ(base::text::hex_encode(std::string_view("\x01Z")), "015a");
    EXPECT_EQ(base::text::hex_decode("007FabfF"), std::string("\x00\x7f\xab\xff", 4));
    EXPECT_EQ(base::text::hex_decode("abc"), std::nullopt);
    EXPECT_EQ(base::text::hex_decode("zz"), std::nullopt);
    EXPECT_EQ(base::text::hex_value('g'), -1);
}

// Each format escapes its own bytes and leaves the others, UTF-8 included, as they are.
TEST(Text, EachQuotingFormatEscapesItsOwnBytes) {
    using namespace std::string_literals;
    const std::string in = "a\"b\\c\n\r\t\b\f\x01\x7f'<&>\xc3\xa9"s;
    struct Case {
        std::string_view format;
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {"json", base::text::json_quote(in),
         "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\x7f'<&>\xc3\xa9\""s},
        {"go", base::text::go_quote(in),
         "\"a\\\"b\\\\c\\n\\r\\t\\x08\\x0c\\x01\\x7f'<&>\xc3\xa9\""s},
        {"debug", base::text::debug_quote(in + '\0'),
         "\"a\\\"b\\\\c\\n\\r\\t\\u{8}\\u{c}\\u{1}\\u{7f}'<&>\xc3\xa9\\0\""s},
        {"html", base::text::html_escape(in),
         "a&quot;b\\c\n\r\t\b\f\x01\x7f&#39;&lt;&amp;&gt;\xc3\xa9"s},
        {"desktop entry", base::text::desktop_entry_escape(in),
         "a\"b\\\\c\\n\\r\\t\b\f\x01\x7f'<&>\xc3\xa9"s},
        {"javascript", base::text::js_single_quoted_escape(in),
         "a\"b\\\\c\\n\\r\t\b\f\x01\x7f\\'<&>\xc3\xa9"s},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.format;

    std::string out = "x";
    base::text::append_json_quoted(out, "");
    EXPECT_EQ(out, "x\"\"");
    EXPECT_EQ(base::text::json_quote("plain"), "\"plain\"");
}

TEST(Text, HttpReasonPhrases) {
    EXPECT_EQ(base::text::http_status_text(200), "200 OK");
    EXPECT_EQ(base::text::http_status_text(203), "203 Non Authoritative Information");
    EXPECT_EQ(base::text::http_status_text(511), "511 Network Authentication Required");
    EXPECT_EQ(base::text::http_status_text(299), "299 <unknown status code>");
}

TEST(Text, Base64) {
    EXPECT_EQ(base::text::base64_encode(std::string_view("")), "");
    EXPECT_EQ(base::text::base64_encode(std::string_view("f")), "Zg==");
    EXPECT_EQ(base::text::base64_encode(std::string_view("fo")), "Zm8=");
    EXPECT_EQ(base::text::base64_encode(std::string_view("foo")), "Zm9v");
    EXPECT_EQ(base::text::base64_encode(std::string_view("\xff\xfe\xfd\xfc")), "//79/A==");
    auto back = base::text::base64_decode("//79/A==");
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), "\xff\xfe\xfd\xfc");
    EXPECT_EQ(base::text::base64_decode("QQ").error().message(), "Invalid input length 2");
    EXPECT_EQ(base::text::base64_decode("Zg=a").error().message(), "Invalid symbol 97, offset 3.");
    EXPECT_EQ(base::text::base64_decode("Zh==").error().message(),
              "Invalid last symbol, trailing bits are not zero.");
    EXPECT_FALSE(base::text::base64_decode("Zm-v"));
}

TEST(Url, PercentAndFormCoding) {
    // Lenient decoding keeps what is not an escape; strict decoding refuses it.
    EXPECT_EQ(base::url::percent_decode("a%20b%zz%4"), "a b%zz%4");
    EXPECT_EQ(base::url::percent_decode("%E4%BD%A0+"), "\xe4\xbd\xa0+");
    EXPECT_EQ(base::url::percent_decode_strict("a%20b+c"), "a b+c");
    EXPECT_EQ(base::url::percent_decode_strict("a%20b+c", true), "a b c");
    EXPECT_EQ(base::url::percent_decode_strict("a%zz"), std::nullopt);
    EXPECT_EQ(base::url::percent_decode_strict("a%2"), std::nullopt);
    EXPECT_EQ(base::url::form_decode("a+b%2Bc%"), "a b+c%");
    EXPECT_EQ(base::url::form_encode("a b*-._~/é"), "a+b*-._%7E%2F%C3%A9");
    EXPECT_EQ(base::url::percent_encode("HK-01 \xE2\x9C\x88/a.b"), "HK%2D01%20%E2%9C%88%2Fa%2Eb");
    EXPECT_EQ(base::url::percent_encode("a b/c?d", "/?"), "a%20b/c?d");
}

TEST(Url, QueryAndCookieSplitting) {
    auto pieces = base::url::split_query("a=1&&b&c=x=y&=z");
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0].key, "a");
    EXPECT_EQ(pieces[0].value, "1");
    EXPECT_EQ(pieces[1].key, "");
    EXPECT_EQ(pieces[1].value, std::nullopt);
    EXPECT_EQ(pieces[2].key, "b");
    EXPECT_EQ(pieces[2].value, std::nullopt);
    EXPECT_EQ(pieces[3].value, "x=y");
    EXPECT_EQ(pieces[4].key, "");
    EXPECT_EQ(pieces[4].value, "z");
    EXPECT_TRUE(base::url::split_query("").empty());
    EXPECT_EQ(base::url::split_query("&").size(), 2u);

    EXPECT_EQ(base::url::cookie_value("a=1; tw_token=abc;b=2", "tw_token"), "abc");
    EXPECT_EQ(base::url::cookie_value("tw_token=", "tw_token"), "");
    EXPECT_EQ(base::url::cookie_value("tw_tokenx=1; tw_token", "tw_token"), std::nullopt);
    EXPECT_EQ(base::url::cookie_value("", "tw_token"), std::nullopt);
}

}  // namespace
