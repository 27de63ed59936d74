// A fresh app home; with the configuration object each test gets, every test loads
// profiles.yaml from its own home on first use.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/prfitem_create.hpp"
#include "config/profiles.hpp"
#include "support/async.hpp"
#include "support/own_config.hpp"
#include "support/temp_home.hpp"
#include "utils/help.hpp"

namespace config::profiles {
// Failures show the list as its file would hold it.
inline void PrintTo(const IProfiles& p, std::ostream* os) {
    *os << "\n" << serialize_yaml(p);
}
}  // namespace config::profiles

namespace tw_test {

class ProfilesHome : public ::testing::Test {
  protected:
    static config::profiles::ProfilesDraft list_draft() {
        // The draft has no empty state, so it travels through an optional.
        auto get = []() -> boost::asio::awaitable<std::optional<config::profiles::ProfilesDraft>> {
            co_return co_await tw_test::own_config().profiles();
        };
        return *block_on(get());
    }
    config::profiles::IProfiles committed() { return *list_draft().committed(); }
    // What a new process would load from the app home.
    config::profiles::IProfiles restart() {
        renew_config();
        return committed();
    }
    // The records are read at once, so what reading the app home logs comes before the test.
    void install(config::profiles::IProfiles list) {
        auto& own = renew_config({.profiles = std::move(list)});
        (void)block_on(own.records());
    }
    // Empties the app home.
    void clear_home() const {
        for (const auto& e : std::filesystem::directory_iterator(home.path()))
            std::filesystem::remove_all(e.path());
    }
    std::string list_file() const { return home.read("profiles.yaml"); }
    bool exists(const std::string& relative) const {
        return std::filesystem::exists(home.path() / relative);
    }
    // Names in the app home that start with the prefix.
    std::vector<std::string> files_starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(home.path()))
            if (e.path().filename().string().starts_with(prefix))
                out.push_back(e.path().filename().string());
        return out;
    }

    TempAppHome home;
};

inline config::prfitem::PrfItem item(std::string uid, std::string type,
                                     std::optional<std::string> file = std::nullopt) {
    config::prfitem::PrfItem i;
    i.uid = std::move(uid);
    i.type = std::move(type);
    i.file = std::move(file);
    return i;
}

inline std::vector<std::string> uids(const config::profiles::IProfiles& p) {
    std::vector<std::string> out;
    if (p.items)
        for (const auto& i : *p.items) out.push_back(i.uid.value_or("<none>"));
    return out;
}

}  // namespace tw_test
