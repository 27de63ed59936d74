#include <gtest/gtest.h>

#include <fmt/format.h>

#include "logging/log.hpp"

// Counts how often its text form is computed.
struct Costly {
    static inline int formatted = 0;
};

template <>
struct fmt::formatter<Costly> : fmt::formatter<int> {
    auto format(const Costly&, format_context& ctx) const {
        ++Costly::formatted;
        return fmt::formatter<int>::format(1, ctx);
    }
};

namespace {

using logging::LogCategory;

TEST(LogCategory, TagsInDeclarationOrderAndNeverPadded) {
    const char* tags[] = {"[Cmd]",       "[Core]",     "[Config]",   "[Setup]",   "[System]",
                          "[SysSignal]", "[Service]",  "[Hotkey]",   "[Window]",  "[Tray]",
                          "[Timer]",     "[Frontend]", "[Backup]",   "[File]",    "[Lightweight]",
                          "[Network]",   "[ProxMode]", "[Validate]", "[Tarnwick]"};
    for (std::size_t i = 0; i < std::size(tags); ++i) {
        auto c = static_cast<LogCategory>(i);
        EXPECT_EQ(fmt::format("{}", c), tags[i]);
        EXPECT_EQ(fmt::format("{:>20}", c), tags[i]);
        EXPECT_EQ(fmt::format("{:*<20}", c), tags[i]);
    }
    static_assert(sizeof(LogCategory) == 1);
    EXPECT_EQ(fmt::format("{:10}", LogCategory::Cmd), "[Cmd]");
    EXPECT_EQ(fmt::format("{} delete log file: {}", LogCategory::File, "a.log"),
              "[File] delete log file: a.log");
}

TEST(ModulePath, DerivedFromTheSourceFile) {
    struct Case {
        const char* file;
        const char* module;
        const char* shown;
    } cases[] = {
        {"/home/u/tarnwick/src/config/pelmar.cpp", "app_lib::config::pelmar",
         "src/config/pelmar.cpp"},
        {"src/core/manager/lifecycle.cpp", "app_lib::core::manager::lifecycle",
         "src/core/manager/lifecycle.cpp"},
        {"/x/libs/dravlin/src/mihomo.cpp", "dravlin::mihomo", "libs/dravlin/src/mihomo.cpp"},
        {"/x/libs/netveil/src/guard/win.cpp", "netveil::guard::win",
         "libs/netveil/src/guard/win.cpp"},
        {"/x/src/lib.cpp", "app_lib", "src/lib.cpp"},
        {"/x/src/main.cpp", "tarnwick", "src/main.cpp"},
        // A checkout under a directory named src keeps the innermost project part.
        {"/src/tarnwick/src/utils/dirs.cpp", "app_lib::utils::dirs", "src/utils/dirs.cpp"},
        {"/opt/other/thing.cpp", "thing", "/opt/other/thing.cpp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logging::module_path_of(c.file), c.module) << c.file;
        EXPECT_EQ(logging::source_path_of(c.file), c.shown) << c.file;
    }
}

TEST(FrontEnd, CallsBeforeSetUpDoNothingAndFormatNothing) {
    EXPECT_FALSE(logging::level_passes(logging::Level::Error));
    TLOG_ERROR(Core, "never {}", Costly{});
    TLOG_DEBUG(Core, "never {}", Costly{});
    PLOG_WARN("dravlin::mihomo", "never {}", Costly{});
    EXPECT_EQ(Costly::formatted, 0);
}

TEST(FrontEnd, SpansNest) {
    EXPECT_EQ(logging::current_span(), "");
    {
        logging::Span outer("restart_core");
        {
            logging::Span inner("update_config_with_force");
            EXPECT_EQ(logging::current_span(), "update_config_with_force");
        }
        EXPECT_EQ(logging::current_span(), "restart_core");
    }
    EXPECT_EQ(logging::current_span(), "");
}

TEST(FrontEnd, ASpanKeepsOnlyTheFieldsItDeclared) {
    logging::Span span("apply", {"route", "outcome"});
    EXPECT_EQ(span.field("route"), std::nullopt);
    EXPECT_TRUE(span.record("route", "Local"));
    EXPECT_TRUE(span.record("route", "Service"));
    EXPECT_EQ(span.field("route"), std::optional<std::string_view>("Service"));
    EXPECT_EQ(span.field("outcome"), std::nullopt);
    EXPECT_FALSE(span.record("status", "Ready"));
    EXPECT_EQ(span.field("status"), std::nullopt);
    logging::Span bare("clear_inner");
    EXPECT_FALSE(bare.record("route", "Local"));
}

}  // namespace
