#include <gtest/gtest.h>

#include <string>

#include "base/yaml.hpp"
#include "support/yaml_print.hpp"
#include "utils/yaml_emitter.hpp"

namespace {

using utils::yaml_emitter::emit;

TEST(YamlEmitter, LineBreaksAreNormalised) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"\n", "\n"},
        {"a", "a\n"},
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb\n", "a\rb\n"},
        {"a\n\n", "a\n\n"},
        {"\r\n", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(emit(c.in), c.out);
    }
}

TEST(YamlEmitter, QuotesFilterPatternsOnly) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"items at the key's indentation",
         "dns:\n  fake-ip-filter:\n  - +.lan\n  - '*.example.com'\n  - .local\n  - example.com\n  "
         "- \"+.q\"\n  - it's*.lan\n",
         "dns:\n  fake-ip-filter:\n  - '+.lan'\n  - '*.example.com'\n  - '.local'\n  - "
         "example.com\n  - \"+.q\"\n  - 'it''s*.lan'\n"},
        {"unquoted wildcard", "fake-ip-filter:\n- *.lan\n- time.*.com\n",
         "fake-ip-filter:\n- '*.lan'\n- 'time.*.com'\n"},
        {"deeper items", "fake-ip-filter:\n    - +.a\n", "fake-ip-filter:\n    - '+.a'\n"},
        {"bare hyphen item", "fake-ip-filter:\n- \n- +.a\n", "fake-ip-filter:\n- \n- '+.a'\n"},
        {"key with a trailing blank", "fake-ip-filter: \n- +.a\n", "fake-ip-filter: \n- +.a\n"},
        {"key with a comment", "fake-ip-filter: # x\n- +.a\n", "fake-ip-filter: # x\n- +.a\n"},
        {"flow form", "fake-ip-filter: ['+.a', '*.b']\n- +.c\n",
         "fake-ip-filter: ['+.a', '*.b']\n- +.c\n"},
        {"next key ends the list", "  fake-ip-filter:\n  - +.a\n  nameserver:\n  - +.b\n  - .c\n",
         "  fake-ip-filter:\n  - '+.a'\n  nameserver:\n  - +.b\n  - .c\n"},
        {"empty line ends the list", "fake-ip-filter:\n- +.a\n\n- +.b\n",
         "fake-ip-filter:\n- '+.a'\n\n- +.b\n"},
        {"deeper non-item line keeps the mode",
         "  fake-ip-filter:\n  - +.a\n    continued\n  - +.b\n",
         "  fake-ip-filter:\n  - '+.a'\n    continued\n  - '+.b'\n"},
        {"item less indented than the key is copied and keeps the mode",
         "    fake-ip-filter:\n  - +.a\n    - +.b\n",
         "    fake-ip-filter:\n  - +.a\n    - '+.b'\n"},
        {"tab indentation is no indentation", "  fake-ip-filter:\n\t- +.a\n  - +.b\n",
         "  fake-ip-filter:\n\t- +.a\n  - +.b\n"},
        {"a later key starts again",
         "a:\n  fake-ip-filter:\n  - +.x\nb:\n  c: 1\n    fake-ip-filter:\n    - .y\n",
         "a:\n  fake-ip-filter:\n  - '+.x'\nb:\n  c: 1\n    fake-ip-filter:\n    - '.y'\n"},
        {"crlf input", "fake-ip-filter:\r\n- +.a\r\n", "fake-ip-filter:\n- '+.a'\n"},
        {"last line without a line feed", "fake-ip-filter:\n- *.a", "fake-ip-filter:\n- '*.a'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(emit(c.in), c.out);
    }
}

TEST(YamlEmitter, WriterOutputStaysReadableAndEqual) {
    auto doc = base::yaml::parse(
        "dns:\n  enable: true\n  fake-ip-filter: ['*.lan', '+.msftconnecttest.com', .local, "
        "time.*.com, "
        "localhost.ptlogin2.qq.com]\n  nameserver: [+.x]\nhosts: {}\n");
    ASSERT_TRUE(doc);
    std::string text = emit(base::yaml::to_string(*doc));
    EXPECT_NE(text.find("  - '+.msftconnecttest.com'\n  - '.local'\n  - 'time.*.com'\n  - "
                        "localhost.ptlogin2.qq.com\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  nameserver:\n  - +.x\n"), std::string::npos) << text;
    auto back = base::yaml::parse(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, *doc);
}

}  // namespace
