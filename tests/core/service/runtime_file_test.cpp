// Reading the service's hexadecimal chunks, the temporary names beside a target, and the
// time conversions of the provider and geo database copies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/service/core_control.hpp"
#include "core/service/provider_sync.hpp"
#include "core/service/runtime_file.hpp"
#include "support/async.hpp"

namespace {

namespace fs = std::filesystem;
using core::service::decode_hex_payload;

TEST(HexPayload, DecodesPairsAndRefusesTheRest) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;  // nullopt: the error below
        const char* error;
    };
    for (const auto& c : std::vector<Case>{
             {"0aFf", std::string("\x0a\xff", 2), ""},
             {"+F", std::string("\x0f", 1), ""},
             {"", std::string(), ""},
             {"0G", std::nullopt, "hex payload is malformed"},
             {"abc", std::nullopt, "hex payload has an odd length"},
             {"00\xc3\xa9", std::nullopt, "hex payload is malformed"},
             {"\xc3\xa9"
              "00",
              std::nullopt, "hex payload is malformed"},
             {"-1", std::nullopt, "hex payload is malformed"},
             {"F+", std::nullopt, "hex payload is malformed"},
         }) {
        auto r = decode_hex_payload(c.text);
        if (c.bytes) {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(*r, *c.bytes) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message(), c.error) << c.text;
        }
    }
}

TEST(HexPayload, TheMalformedPairErrorHasNoCause) {
    const auto e = core::service::hex_payload_error();
    EXPECT_EQ(e.message(), "hex payload is malformed");
    EXPECT_EQ(e.cause(), nullptr);
    EXPECT_EQ(decode_hex_payload("zz").error(), e);
}

// The debug text quotes and escapes the path; the display text shows it as it is.
TEST(StartRefusal, DebugAndDisplayTexts) {
    const core::service::ServiceStartRefusal r{1003, "C:\\Program Files\\pelmar-mihomo.exe",
                                               "core \"rejected\""};
    EXPECT_EQ(
        r.debug_text(),
        R"(ServiceStartRefusal { code: 1003, core_path: "C:\\Program Files\\pelmar-mihomo.exe", message: "core \"rejected\"" })");
    EXPECT_EQ(
        r.text(),
        R"(failed to start Service core at C:\Program Files\pelmar-mihomo.exe (code 1003): core "rejected")");
}

class TempBeside : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / fmt::format("tw-beside-{}", ::getpid());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(TempBeside, CreatesTheDirectoryAndANameOfItsOwn) {
    const fs::path target = dir_ / "cache" / "a.yaml";
    auto t = tw_test::block_on(core::service::create_temp_file_beside(target));
    ASSERT_TRUE(t) << t.error().chained();
    EXPECT_EQ(t->path.parent_path(), target.parent_path());
    const std::string name = t->path.filename().string();
    EXPECT_TRUE(name.starts_with(fmt::format(".a.yaml.sync-{}-", ::getpid()))) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    EXPECT_FALSE(fs::exists(target));

    // Eight taken names in a row end the search with the collision text.
    const std::string tail = name.substr(fmt::format(".a.yaml.sync-{}-", ::getpid()).size());
    const unsigned long next = std::stoul(tail.substr(0, tail.size() - 4)) + 1;
    for (unsigned long i = next; i < next + 8; ++i)
        std::ofstream(target.parent_path() / fmt::format(".a.yaml.sync-{}-{}.tmp", ::getpid(), i));
    auto taken = tw_test::block_on(core::service::create_temp_file_beside(target));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(),
              fmt::format("no free temporary name beside {}", target.string()));
    // The ninth is free again.
    EXPECT_TRUE(tw_test::block_on(core::service::create_temp_file_beside(target)));
}

TEST_F(TempBeside, AParentThatIsAFileFailsWithTheDirectoryText) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "file") << "x";
    const fs::path target = dir_ / "file" / "a.yaml";
    auto t = tw_test::block_on(core::service::create_temp_file_beside(target));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), fmt::format("failed to create provider cache directory {}",
                                               (dir_ / "file").string()));
    // Removing what is not there is quiet.
    tw_test::block_on(core::service::remove_file_quietly(dir_ / "missing"));
}

TEST(UpdateTime, ReadsRfc3339WithOffsetOnly) {
    using core::service::parse_update_time;
    struct Case {
        const char* text;
        std::optional<std::uint64_t> ns;
    };
    for (const auto& c : std::vector<Case>{
             {"1970-01-01T00:00:00Z", 0},
             {"1970-01-01t00:00:01.5z", 1'500'000'000},
             {"1970-01-01 01:00:00+01:00", 0},
             {"2024-02-29T12:00:00.000000001-00:30", 1709209800'000'000'001ull},
             {"1969-12-31T23:59:59Z", std::nullopt},
             {"2024-02-29T12:00:00", std::nullopt},
             {"2024-13-01T00:00:00Z", std::nullopt},
             {"not a time", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(parse_update_time(c.text), c.ns) << c.text;
    }
}

TEST(UpdateTime, FileTimesCountHundredsOfNanosecondsSince1601) {
    EXPECT_EQ(core::service::to_file_time(0), 116444736000000000ll);
    EXPECT_EQ(core::service::to_file_time(1'000'000'199), 116444736000000000ll + 10'000'001);
}

}  // namespace
