// Table-driven checks: each case is a core reply and what must come of it.
//   "!text"    the read fails and its message begins with text
//   "~text"    the interface form contains text
//   otherwise  the interface form is exactly this
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace cases {

struct Case {
    std::string input;
    std::string want;
};

using ReadWrite = std::function<base::Result<std::string>(std::string_view)>;

inline void run(const ReadWrite& read_write, std::initializer_list<Case> table) {
    for (const auto& c : table) {
        SCOPED_TRACE("input: " + c.input);
        auto got = read_write(c.input);
        if (!c.want.empty() && c.want[0] == '!') {
            ASSERT_FALSE(got.has_value()) << "read should fail, wrote " << *got;
            EXPECT_TRUE(got.error().message().starts_with(c.want.substr(1)))
                << "message: " << got.error().message() << "\nwanted:  " << c.want.substr(1);
        } else {
            ASSERT_TRUE(got.has_value()) << got.error().message();
            if (!c.want.empty() && c.want[0] == '~') {
                EXPECT_NE(got->find(c.want.substr(1)), std::string::npos) << "output: " << *got;
            } else {
                EXPECT_EQ(*got, c.want);
            }
        }
    }
}

// Reads with `read`, writes the record back with `write`.
template <class Read, class Write>
ReadWrite via(Read read, Write write) {
    return [=](std::string_view body) -> base::Result<std::string> {
        auto rec = read(body);
        if (!rec) return std::unexpected(rec.error());
        return write(*rec);
    };
}

}  // namespace cases
