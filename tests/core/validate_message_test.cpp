// What a refused configuration test shows the user of the core's output: its error lines,
// not the whole output.
#include <gtest/gtest.h>

#include "core/validate.hpp"
#include "i18n/i18n.hpp"

namespace {

using core::validate::core_panic_message;
using core::validate::core_test_message;
using core::validate::CorePanic;
using core::validate::read_core_panic;

TEST(CoreTestMessage, ShowsTheCoresErrorLinesOfItsOutput) {
    struct Case {
        const char* name;
        std::string out;
        std::string err;
        std::optional<std::string> shown;
    } cases[] = {
        {"one error line, then the verdict",
         "time=\"2026-12-19T10:00:00.123456789Z\" level=info msg=\"Start initial configuration in "
         "progress\"\n"
         "time=\"2026-12-19T10:00:00.2Z\" level=error msg=\"proxy group[0]: 'auto' missing\"\n"
         "configuration file /home/u/tarnwick-check.yaml test failed\n",
         "", "proxy group[0]: 'auto' missing"},
        {"escaped quotes, backslashes and a non-ASCII escape inside msg",
         R"(time="t" level=error msg="rules[3] [GEOIP,\"CN\",DIRECT]: path \\x\\y \u4e2d")"
         "\n",
         "", "rules[3] [GEOIP,\"CN\",DIRECT]: path \\x\\y \xE4\xB8\xAD"},
        {"several error lines, in order, and a bare msg",
         "time=\"t\" level=warning msg=\"geo database missing\"\n"
         "time=\"t\" level=error msg=\"proxy 0: missing type\"\n"
         "time=t level=error msg=second\n"
         "configuration file /p test failed\n",
         "", "proxy 0: missing type\nsecond"},
        {"fatal on standard error", "",
         "time=\"t\" level=fatal msg=\"Parse config error: yaml: line 3: did not find expected "
         "key\"\n",
         "Parse config error: yaml: line 3: did not find expected key"},
        {"errors of both streams, standard output first", "level=error msg=\"from out\"\n",
         "level=fatal msg=\"from err\"\n", "from out\nfrom err"},
        {"no error line: the lines that are no log lines",
         "time=\"t\" level=info msg=\"Start initial configuration in progress\"\r\n"
         "configuration file /p test failed\r\n",
         "", "configuration file /p test failed"},
        {"no error line, text on standard error", "",
         "Parse config error: mapping values are not allowed in this context\n",
         "Parse config error: mapping values are not allowed in this context"},
        {"an unfinished quote is no log line", "level=error msg=\"cut off\n", "",
         "level=error msg=\"cut off"},
        {"only log lines below error", "time=\"t\" level=info msg=\"x\"\n", "", std::nullopt},
        {"nothing at all", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core_test_message(c.out, c.err), c.shown) << c.name;
    }
}

constexpr const char* kTrace =
    "\n\ngoroutine 1 [running]:\n"
    "github.com/dlclark/regexp2.MustCompile({0xc000aa2000, 0x3}, 0x0)\n"
    "\t/home/runner/go/pkg/mod/github.com/dlclark/regexp2@v1.11.5/regexp.go:77 +0x11c\n"
    "main.main()\n"
    "\t/home/runner/work/mihomo/mihomo/main.go:157 +0x6d8\n";

TEST(CorePanic, TheValueOfTheCoresPanicWithoutItsTrace) {
    struct Case {
        const char* name;
        std::string err;
        std::optional<CorePanic> read;
    } cases[] = {
        {"a filter that does not compile",
         std::string("panic: regexp2: Compile(`(?<=a`): error parsing regexp: missing closing ) "
                     "in `(?<=a`") +
             kTrace,
         CorePanic{"regexp2: Compile(`(?<=a`): error parsing regexp: missing closing ) in `(?<=a`",
                   "(?<=a", "missing closing )"}},
        {"a pattern Go quotes, after other lines",
         std::string("some line\npanic: regexp2: Compile(\"a\\n[\"): error parsing regexp: "
                     "unterminated [] set in `a\n[`") +
             kTrace,
         CorePanic{"regexp2: Compile(\"a\\n[\"): error parsing regexp: unterminated [] set in "
                   "`a\n[`",
                   "a\n[", "unterminated [] set"}},
        {"another panic: its value alone",
         std::string("panic: runtime error: invalid memory address or nil pointer dereference\n"
                     "[signal SIGSEGV: segmentation violation code=0x1 addr=0x0 pc=0x4f]") +
             kTrace,
         CorePanic{"runtime error: invalid memory address or nil pointer dereference", std::nullopt,
                   ""}},
        {"no panic", "level=fatal msg=\"x\"\n", std::nullopt},
        {"a word in a line is no panic", "it said panic: no\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_core_panic(c.err), c.read) << c.name;
}

TEST(CorePanic, TheUserIsToldTheProfileAndThePattern) {
    tarnwick_i18n::set_language("en");
    const CorePanic filter{"regexp2: ...", "(?<=a{reason}", "missing closing )"};
    EXPECT_EQ(core_panic_message(filter, "Work {pattern}"),
              "Profile \"Work {pattern}\" cannot be loaded: the proxy group filter "
              "\"(?<=a{reason}\" is not a valid regular expression (missing closing )).");
    EXPECT_EQ(core_panic_message(filter, ""),
              "The configuration cannot be loaded: the proxy group filter \"(?<=a{reason}\" is "
              "not a valid regular expression (missing closing )).");
    EXPECT_EQ(core_panic_message(CorePanic{"runtime error: x", std::nullopt, ""}, "Work"),
              "runtime error: x");
    tarnwick_i18n::set_language(tarnwick_i18n::kDefaultLanguage);
}

}  // namespace
