#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/help.hpp"

namespace {

namespace help = utils::help;

struct Case {
    std::string in;
    std::string out;
};

TEST(MaskUrl, HidesSecretBearingParts) {
    for (const auto& c : std::vector<Case>{
             // 16-byte segment kept, 17-byte segment hidden
             {"https://h.example/0123456789abcdef", "https://h.example/0123456789abcdef"},
             {"https://h.example/0123456789abcdefg", "https://h.example/***"},
             {"https://sub.example.com/api/v1/client/subscribe/abcdefghijklmnopqrstuvwxyz012345",
              "https://sub.example.com/api/v1/client/subscribe/***"},
             {"https://h.example/sub?token=abc&flag=1", "https://h.example/sub?token=***&flag=***"},
             {"https://user:pass@h.example:8443/x", "https://***@h.example:8443/x"},
             {"http://a@b@h.example", "http://***@h.example"},
             {"https://h.example/x?flag&&a=b=c", "https://h.example/x?flag&&a=***"},
             {"https://h.example/x?", "https://h.example/x?"},
             {"https://h.example", "https://h.example"},
             {"https://h.example/", "https://h.example/"},
             {"https://h.example//a/", "https://h.example//a/"},
             // The fragment belongs to the last piece.
             {"https://h.example/p#fragment-longer-than", "https://h.example/***"},
             {"https://h.example/p?a=1#frag", "https://h.example/p?a=***"},
             // An "@" in the path is not user info.
             {"https://h.example/a@b", "https://h.example/a@b"},
             // Without a scheme the whole base is kept; the query is still masked.
             {"h.example/averyveryverylongsegment?k=v", "h.example/averyveryverylongsegment?k=***"},
             // Length counts bytes: six 3-byte characters are 18 bytes.
             {"https://h.example/"
              "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad",
              "https://h.example/***"},
             {"", ""},
         }) {
        EXPECT_EQ(help::mask_url(c.in), c.out) << c.in;
    }
}

TEST(MaskUrls, MasksEveryUrlAndKeepsTheirSurroundings) {
    for (const auto& c : std::vector<Case>{
             {"no links here", "no links here"},
             {"", ""},
             {"fetch (https://h.example/p?a=1) and [http://u:p@h.example/x] done",
              "fetch (https://h.example/p?a=***) and [http://***@h.example/x] done"},
             {"url=\"https://h.example/?t=1\" 'http://h.example/?u=2'",
              "url=\"https://h.example/?t=***\" 'http://h.example/?u=***'"},
             {"a https://h.example/?t=1\nb https://h.example/?t=2\tc",
              "a https://h.example/?t=***\nb https://h.example/?t=***\tc"},
             // Unicode white space ends a URL: no-break space, ideographic space.
             {"https://h.example/?t=1\xc2\xa0next", "https://h.example/?t=***\xc2\xa0next"},
             {"https://h.example/?t=1\xe3\x80\x80next", "https://h.example/?t=***\xe3\x80\x80next"},
             // Other multi-byte characters are part of the URL and never split.
             {"https://h.example/?t=\xe4\xb8\xad x", "https://h.example/?t=*** x"},
             {"https://h.example/"
              "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad!",
              "https://h.example/***"},
             {"xhttp://h.example/?k=v", "xhttp://h.example/?k=***"},
             {"https://", "https://"},
         }) {
        EXPECT_EQ(help::mask_urls(c.in), c.out) << c.in;
    }
}

TEST(UrlFileName, LastPathPieceDecoded) {
    for (const auto& c : std::vector<Case>{
             {"https://h.example/files/My%20List.yaml?x=1", "My List.yaml"},
             {"https://h.example/dir/", ""},
             {"https://h.example/a?b=/c/d", "a"},
             {"https://h.example/%E4%B8%AD.yaml", "\xe4\xb8\xad.yaml"},
             {"https://h.example/%FF.yaml", "\xef\xbf\xbd.yaml"},
             {"https://h.example/100%", "100%"},
             {"https://h.example/a%2", "a%2"},
             {"plain", "plain"},
         }) {
        auto name = help::url_file_name(c.in);
        ASSERT_TRUE(name.has_value()) << c.in;
        EXPECT_EQ(*name, c.out) << c.in;
    }
}

}  // namespace
