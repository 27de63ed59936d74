#include "fixtures.hpp"

#include <gtest/gtest.h>

#include "enhance/values.hpp"

namespace enhance::testing {

base::YamlValue value(std::string_view yaml) {
    auto v = base::yaml::parse(yaml);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().chained()) << "\n" << yaml;
    return v ? std::move(*v) : base::YamlValue();
}

base::YamlMapping map(std::string_view yaml) {
    base::YamlValue v = value(yaml);
    if (v.is_null()) return {};
    EXPECT_TRUE(v.is_mapping()) << yaml;
    return v.is_mapping() ? std::move(*v.as_mapping_mut()) : base::YamlMapping{};
}

std::vector<std::string> keys(const base::YamlMapping& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) {
        auto t = key_text(k);
        out.push_back(t ? std::string(*t) : std::string("?"));
    }
    return out;
}

base::Runtime& runtime() {
    // Destroyed at exit, so its pool threads end and take their script contexts along.
    static base::Runtime rt(2);
    static const bool installed = [] {
        base::set_global_runtime(rt);
        return true;
    }();
    (void)installed;
    return rt;
}

}  // namespace enhance::testing
