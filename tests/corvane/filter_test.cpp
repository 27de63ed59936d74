#include <gtest/gtest.h>

#include <memory>

#include "corvane/filter.hpp"

namespace {

using corvane::Level;

std::string describe(const corvane::Overrides& o) {
    std::string s;
    for (const auto& d : o) {
        if (!s.empty()) s += ';';
        s += std::string(d.target.view()) + "=";
        if (auto* l = std::get_if<Level>(&d.level))
            s += std::string(corvane::level_name(*l));
        else
            s += "raw:" + std::get<std::string>(d.level);
    }
    return s;
}

TEST(EnvDirectives, PiecesBecomeOverridesInOrder) {
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"debug", ""},  // a bare piece is skipped
        {"app", ""},
        {"app=", "app=trace"},
        {"app=3", "app=info"},
        {"app=+5", "app=trace"},
        {"app=0", "app=off"},
        {"app=DeBuG", "app=debug"},
        {"app=6", "app=raw:6"},
        {"app=verbose,net=debug", "app=raw:verbose;net=debug"},
        {"debug,app=trace", "app=trace"},
        {"  app=debug ,\tinfo", "app=debug"},
        {"a=b=c", "a=raw:b=c"},
        {"=warn", "=warn"},
        {"app= debug", "app=raw: debug"},      // the level text is not trimmed on its own
        {"\u3000app=info\u00a0", "app=info"},  // Unicode white space around a piece
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(corvane::parse_env_directives(c.value)), c.expected) << c.value;
}

TEST(EnvDirectives, LongTargetsStillHeldWhole) {
    auto o = corvane::parse_env_directives("a_very_long_target_name::with::modules=debug");
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].target.view(), "a_very_long_target_name::with::modules");
    auto short_one = corvane::parse_env_directives("app::config::pelmar=debug");
    EXPECT_FALSE(short_one[0].target.on_heap());
}

TEST(DefaultDirectives, TextPutsOverridesFirstAndReservedTargetsAreDropped) {
    const std::string tail = "webkit=off,ws_async=off,ws_protocol=off,shell=off";
    struct Case {
        Level level;
        const char* env;
        std::string expected;
    } cases[] = {
        {Level::Info, "", "info," + tail + ",dravlin=info"},
        {Level::Warn, "app=trace", "app=trace,warn," + tail + ",dravlin=warn"},
        {Level::Info, "dravlin::mihomo=trace,dravlin=debug", "info," + tail + ",dravlin=info"},
        {Level::Info, "shell=debug,webkit::net=trace", "info," + tail + ",dravlin=info"},
        {Level::Info, "dravlin_extra=debug", "dravlin_extra=debug,info," + tail + ",dravlin=info"},
        {Level::Off, "app=verbose", "app=verbose,off," + tail + ",dravlin=off"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(corvane::default_directive_text(c.level, corvane::parse_env_directives(c.env)),
                  c.expected)
            << c.env;
}

TEST(FilterParse, GoodAndBadDirectives) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"info", true},
        {"info,app=debug,dravlin::mihomo=off", true},
        {"TRACE,app=5,net=+0", true},
        {"app::config.pelmar-x=warn", true},
        {"info,,", true},
        {"app=verbose", false},
        {"app=6", false},
        {"=info", false},
        {"app x=info", false},
        {"app=info=x", false},
        {"app=", false},
        {"info,app=debug,net=loud", false},
    };
    for (const auto& c : cases) {
        auto f = corvane::Filter::parse(c.text);
        EXPECT_EQ(f.has_value(), c.ok) << c.text << (f ? "" : ": " + f.error().message());
    }
    auto bad = corvane::Filter::parse("info,app=verbose");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(),
              "invalid filter directive `app=verbose`: unknown level `verbose`");
}

TEST(FilterEval, LongestMatchingTargetDecides) {
    auto f = corvane::Filter::parse("app=off,app::x=debug,info,webkit=off,dravlin=warn");
    ASSERT_TRUE(f);
    struct Case {
        Level level;
        const char* target;
        bool admitted;
    } cases[] = {
        {Level::Error, "app", false},
        {Level::Debug, "app::x", true},
        {Level::Debug, "app::x::y", true},
        {Level::Trace, "app::x", false},
        {Level::Info, "other", true},
        {Level::Debug, "other", false},
        {Level::Error, "webkit::net", false},
        {Level::Warn, "dravlin::mihomo", true},
        {Level::Info, "dravlin::stream", false},
        {Level::Info, "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f->enabled(c.level, c.target), c.admitted)
            << corvane::level_name(c.level) << " " << c.target;
    EXPECT_EQ(f->max_level(), Level::Debug);
    EXPECT_EQ(corvane::Filter::parse("off,webkit=off")->max_level(), Level::Off);
}

TEST(BuildFilter, InvalidOverridesAreAllDroppedWithOneLineOnStderr) {
    auto overrides = corvane::parse_env_directives("app=trace,net=verbose");
    testing::internal::CaptureStderr();
    auto f = corvane::build_filter(Level::Info, overrides);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "corvane: ignoring invalid TARNWICK_LOG directives: invalid filter directive "
              "`net=verbose`: unknown level `verbose`\n");
    // The valid app=trace went with it.
    EXPECT_FALSE(f.enabled(Level::Debug, "app"));
    EXPECT_TRUE(f.enabled(Level::Info, "app"));
    EXPECT_EQ(f.text(), corvane::default_directive_text(Level::Info, {}));
}

TEST(ReloadFilter, ReplacesLevelAndKeepsOverrides) {
    auto overrides =
        std::make_shared<corvane::Overrides>(corvane::parse_env_directives("app=trace"));
    auto holder =
        std::make_shared<corvane::FilterHolder>(corvane::build_filter(Level::Debug, *overrides));
    static Level seen_max = Level::Off;
    holder->on_replace = [](Level max) { seen_max = max; };
    corvane::FilterHandle handle{holder, overrides};
    EXPECT_TRUE(holder->enabled(Level::Debug, "net"));

    ASSERT_TRUE(corvane::reload_filter(handle, Level::Info));
    EXPECT_FALSE(holder->enabled(Level::Debug, "net"));
    EXPECT_TRUE(holder->enabled(Level::Info, "net"));
    EXPECT_TRUE(holder->enabled(Level::Trace, "app"));  // the override survives
    EXPECT_FALSE(holder->enabled(Level::Debug, "dravlin::mihomo"));
    EXPECT_EQ(seen_max, Level::Trace);

    ASSERT_TRUE(corvane::reload_filter(handle, Level::Off));
    EXPECT_FALSE(holder->enabled(Level::Error, "net"));
    EXPECT_FALSE(holder->enabled(Level::Error, "webkit"));
}

TEST(ReloadFilter, FailsWhenTheSubscriberIsGone) {
    corvane::FilterHandle handle;
    {
        auto holder =
            std::make_shared<corvane::FilterHolder>(corvane::build_filter(Level::Info, {}));
        handle.holder = holder;
    }
    auto st = corvane::reload_filter(handle, Level::Debug);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "failed to reload tracing filter: subscriber no longer exists");
}

TEST(Levels, NamesAndNumbers) {
    EXPECT_EQ(corvane::parse_level_name("WARN"), Level::Warn);
    EXPECT_EQ(corvane::parse_level_name("3"), std::nullopt);  // digits only in directives
    EXPECT_EQ(corvane::parse_level("3"), Level::Info);
    EXPECT_EQ(corvane::parse_level("+0"), Level::Off);
    EXPECT_EQ(corvane::parse_level("+"), std::nullopt);
    EXPECT_EQ(corvane::parse_level("-1"), std::nullopt);
    EXPECT_EQ(corvane::parse_level("05"), Level::Trace);
}

}  // namespace
