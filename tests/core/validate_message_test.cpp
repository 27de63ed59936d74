// What a refused configuration test shows the user of the core's output: its error lines,
// not the whole output.
#include <gtest/gtest.h>

#include "core/validate.hpp"

namespace {

using core::validate::core_test_message;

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

}  // namespace
