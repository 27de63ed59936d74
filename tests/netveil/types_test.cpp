#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "netveil/guard.hpp"
#include "netveil/types.hpp"

namespace {

using netveil::ignore_hosts;
using Hosts = std::vector<std::string>;

TEST(Bypass, EntriesBecomeIgnoreHostsInOrder) {
    struct Case {
        std::string bypass;
        Hosts hosts;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"localhost;127.*", {"localhost", "127.*"}},
        {"a.example, b.example ,c.example", {"a.example", "b.example", "c.example"}},
        {"one;;two;", {"one", "two"}},
        {"*.local;<local>", {"*.local", "localhost", "127.0.0.0/8", "::1"}},
        {"<LOCAL>,10.*", {"localhost", "127.0.0.0/8", "::1", "10.*"}},
        {" <local> ", {"localhost", "127.0.0.0/8", "::1"}},
        {"<local>x", {"<local>x"}},
        // An entry the desktop holds once, however often it is given.
        {"localhost;<local>", {"localhost", "127.0.0.0/8", "::1"}},
        {"a,a; a ;b,a", {"a", "b"}},
        {"<local>,::1,<LOCAL>", {"localhost", "127.0.0.0/8", "::1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ignore_hosts(c.bypass), c.hosts) << c.bypass;
    EXPECT_EQ(netveil::stored_bypass("a, b;<local>"), "a,b,localhost,127.0.0.0/8,::1");
}

TEST(Bypass, MergeKeepsTheFirstListsOrderAndAddsOnlyWhatItLacks) {
    EXPECT_EQ(netveil::merge_bypass("localhost,*.local", "*.corp; localhost;*.corp"),
              "localhost,*.local,*.corp");
    EXPECT_EQ(netveil::merge_bypass("a;b", ""), "a,b");
    EXPECT_EQ(netveil::merge_bypass("", "<local>"), "<local>");
}

TEST(Records, DebugFormsQuoteTextsAndKeepTheDeclaredOrder) {
    netveil::Zuzudodu z{"::1", "a\"b\\c\n", 7890, true};
    EXPECT_EQ(netveil::debug_form(z),
              R"(Zuzudodu { host: "::1", bypass: "a\"b\\c\n", port: 7890, enable: true })");
    EXPECT_EQ(netveil::debug_form(netveil::Autoproxy{"http://h/p", false}),
              R"(Autoproxy { url: "http://h/p", enable: false })");
    using netveil::guard::GuardType;
    EXPECT_EQ(debug_form(GuardType::none()), "None");
    EXPECT_EQ(debug_form(GuardType::autoproxy({"u", true})),
              R"(Autoproxy(Autoproxy { url: "u", enable: true }))");
    EXPECT_EQ(base::text::debug_quote(std::string("\x01\t", 2)), R"("\u{1}\t")");
}

TEST(Errors, DebugFormsNameTheKindAndWhatItCarries) {
    using netveil::ErrorKind;
    using netveil::make_error;
    EXPECT_EQ(netveil::debug_form(netveil::WriteProgress{1, 3}),
              "WriteProgress { completed: 1, total: 3 }");
    const base::Error os_failure = base::os_error("failed to read kioslaverc", ENOENT);
    const struct {
        base::Error error;
        std::string form;
    } cases[] = {
        {make_error(ErrorKind::ParseStr, "bad \"port\""), R"(ParseStr("bad \"port\""))"},
        {make_error(ErrorKind::NetworkInterface, "x"), "NetworkInterface"},
        {make_error(ErrorKind::NotSupport, "x"), "NotSupport"},
        {make_error(ErrorKind::RequiresAdminPrivileges, "x"), "RequiresAdminPrivileges"},
        {make_error(ErrorKind::SystemCall, "refused\n"),
         R"(SystemCall(Custom { message: "refused\n" }))"},
        {base::Error("read", os_failure).with_tag(netveil::Error{ErrorKind::Io, {}}),
         fmt::format(
             "Io(Os {{ code: {}, message: {} }})", ENOENT,
             base::text::debug_quote(std::error_code(ENOENT, std::generic_category()).message()))},
        {netveil::proxy_write_error({1, 2}, make_error(ErrorKind::NotSupport, "kde"))
             .context("outer"),
         "ProxyWrite { progress: WriteProgress { completed: 1, total: 2 }, source: NotSupport }"},
        {netveil::proxy_write_error({0, 2}, base::Error("plain")),
         R"(ProxyWrite { progress: WriteProgress { completed: 0, total: 2 }, source: "plain" })"},
        {base::Error("not ours", base::Error("below")), R"("not ours: below")"},
    };
    for (const auto& c : cases) EXPECT_EQ(netveil::debug_form(c.error), c.form) << c.form;
}

TEST(Records, DurationsAreWrittenWithTheirUnit) {
    using std::chrono::nanoseconds;
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {30'000'000'000, "30s"}, {1'500'000'000, "1.5s"}, {10'000'000'000, "10s"},
        {250'000'000, "250ms"},  {10'000, "10µs"},        {5, "5ns"},
    };
    for (const auto& [ns, text] : cases)
        EXPECT_EQ(netveil::guard::duration_text(nanoseconds(ns)), text);
}

TEST(Errors, PartlyWrittenOnlyWhenSomethingWasWritten) {
    auto refused = netveil::make_error(netveil::ErrorKind::SystemCall, "refused");
    EXPECT_FALSE(netveil::partly_written(refused));
    EXPECT_FALSE(netveil::partly_written(netveil::proxy_write_error({0, 2}, refused)));
    auto half = netveil::proxy_write_error({1, 2}, refused).context("outer");
    EXPECT_TRUE(netveil::partly_written(half));
    EXPECT_EQ(half.chained(), "outer: the proxy setting was written to 1 of 2 places: refused");
}

}  // namespace
