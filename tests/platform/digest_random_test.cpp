#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/random.hpp"
#include "platform/sha256.hpp"

namespace {

using namespace std::string_view_literals;

struct DigestCase {
    const char* what;
    std::string input;
    const char* hex;
};

// Published vectors, plus lengths either side of the point where the length no longer fits
// the first block, and a name joined with a NUL as the cache names are.
TEST(Sha256Hex, MatchesKnownDigests) {
    const DigestCase cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"55 bytes", std::string(55, 'x'),
         "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {"56 bytes", std::string(56, 'x'),
         "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {"64 bytes", std::string(64, 'x'),
         "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {"inner NUL", std::string("a\0b"sv),
         "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
        {"a million", std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::sha256_hex(c.input), c.hex) << c.what;
}

bool all_zero(const std::vector<std::uint8_t>& v, std::size_t from) {
    return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(from), v.end(),
                       [](std::uint8_t b) { return b == 0; });
}

// Every byte asked for is filled, up to requests the kernel may answer in parts.
TEST(RandomBytes, FillsEveryByteAskedFor) {
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{4096},
                                std::size_t{8} << 20}) {
        auto a = platform::random_bytes(n);
        auto b = platform::random_bytes(n);
        ASSERT_TRUE(a && b) << n;
        ASSERT_EQ(a->size(), n);
        ASSERT_EQ(b->size(), n);
        if (n < 32) continue;
        EXPECT_NE(*a, *b) << n;
        // A short read left unfilled would leave the end as the zeros it started as.
        EXPECT_FALSE(all_zero(*a, n - 32)) << n;
    }
}

}  // namespace
