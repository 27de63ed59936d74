// What each reader names when its record arrives in the wrong shape: "struct X" or
// "struct variant E::V" for a wrong kind, with the field count for a short sequence, and
// "field identifier" for a key of the wrong kind. One row per record the readers own.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "cmd/profile.hpp"
#include "config/pelmar_json.hpp"
#include "config/pelmar_yaml.hpp"
#include "config/prfitem.hpp"
#include "config/prfitem_json.hpp"
#include "core/updater.hpp"
#include "ipc/app_types.hpp"
#include "ipc/pelmar_types.hpp"
#include "ipc/prfitem_types.hpp"
#include "ipc/profile_types.hpp"
#include "lib/server.hpp"
#include "service_ipc/records.hpp"

namespace readers_test {

using base::JsonValue;
namespace sipc = tarnwick_service_ipc;

// The error of a read that must fail; empty when it succeeded.
template <class R>
std::string error_of(const base::Result<R>& r) {
    return r ? std::string() : r.error().chained();
}

JsonValue json(std::string_view text) {
    return JsonValue::parse(text);
}

struct Row {
    std::string name;
    std::function<std::string()> read;  // the failed read's chained text
    std::string shape;                  // "invalid type: " or "invalid length N"
    std::string expected;               // what follows ", expected "
};

// `shape` must be followed, in the same message, by ", expected " and the text, which ends
// there (a record name is not the start of a longer one).
::testing::AssertionResult names(const std::string& text, const Row& row) {
    const auto at = text.find(row.shape);
    if (at == std::string::npos)
        return ::testing::AssertionFailure() << "no \"" << row.shape << "\" in: " << text;
    const std::string tail = ", expected " + row.expected;
    const auto e = text.find(tail, at);
    if (e == std::string::npos)
        return ::testing::AssertionFailure() << "no \"" << tail << "\" in: " << text;
    const auto end = e + tail.size();
    if (end < text.size() &&
        (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_'))
        return ::testing::AssertionFailure() << "a longer name follows in: " << text;
    return ::testing::AssertionSuccess();
}

TEST(Readers, EachRecordNamesItsExpectationAndItsFieldCount) {
    const std::string type = "invalid type: ";
    const std::vector<Row> rows = {
        // The service's replies.
        {"ServiceStatusSnapshot", [] { return error_of(sipc::read_status_snapshot(R"("x")")); },
         type, "struct ServiceStatusSnapshot"},
        {"ServiceStatusSnapshot short",
         [] { return error_of(sipc::read_status_snapshot(R"([true, null, "Running"])")); },
         "invalid length 3", "struct ServiceStatusSnapshot with 11 elements"},
        {"CoreInspection",
         [] {
             return error_of(
                 sipc::read_installation_status(R"(["abc", ["2.7.7", [2, 6], 6], [5], false])"));
         },
         type, "struct CoreInspection"},
        {"CoreInspection short",
         [] {
             return error_of(sipc::read_installation_status(
                 R"(["abc", ["2.7.7", [2, 6], 6], [["a"]], false])"));
         },
         "invalid length 1", "struct CoreInspection with 2 elements"},
        {"InstallationStatus", [] { return error_of(sipc::read_installation_status("5")); }, type,
         "struct InstallationStatus"},
        {"InstallationStatus short", [] { return error_of(sipc::read_installation_status("[]")); },
         "invalid length 0", "struct InstallationStatus with 4 elements"},
        {"ProtocolVersion", [] { return error_of(sipc::read_protocol_version(R"("v2")")); }, type,
         "struct ProtocolVersion"},
        {"ProtocolVersion short", [] { return error_of(sipc::read_protocol_version("[2]")); },
         "invalid length 1", "struct ProtocolVersion with 2 elements"},
        {"OwnerSessionHandle",
         [] { return error_of(sipc::read_start_result(R"([7, {"status": "applied"}])")); }, type,
         "struct OwnerSessionHandle"},
        {"OwnerSessionHandle short",
         [] { return error_of(sipc::read_start_result(R"([[], {"status": "applied"}])")); },
         "invalid length 0", "struct OwnerSessionHandle with 1 element"},
        {"StartRuruvResult", [] { return error_of(sipc::read_start_result("true")); }, type,
         "struct StartRuruvResult"},
        {"StartRuruvResult short", [] { return error_of(sipc::read_start_result("[]")); },
         "invalid length 0", "struct StartRuruvResult with 2 elements"},
        {"CoreAvailability::Rejected",
         [] { return error_of(sipc::read_core_availability(R"(["rejected"])")); },
         "invalid length 0", "struct variant CoreAvailability::Rejected with 1 element"},
        {"ProxyApplyOutcome::DirectFallback",
         [] { return error_of(sipc::read_proxy_outcome(R"(["direct_fallback"])")); },
         "invalid length 0", "struct variant ProxyApplyOutcome::DirectFallback with 1 element"},
        {"StageRuntimeOutcome::Staged",
         [] { return error_of(sipc::read_stage_runtime_outcome(R"(["staged"])")); },
         "invalid length 0", "struct variant StageRuntimeOutcome::Staged with 1 element"},
        {"StageRuntimeOutcome::RestartRequired",
         [] { return error_of(sipc::read_stage_runtime_outcome(R"(["restart_required"])")); },
         "invalid length 0", "struct variant StageRuntimeOutcome::RestartRequired with 1 element"},
        {"StageRejection::RuntimeUnwritable",
         [] {
             return error_of(sipc::read_stage_runtime_outcome(
                 R"(["restart_required", ["runtime_unwritable"]])"));
         },
         "invalid length 0", "struct variant StageRejection::RuntimeUnwritable with 1 element"},
        {"RuntimeFileOutcome::Chunk",
         [] { return error_of(sipc::read_runtime_file_outcome(R"(["chunk", "ab"])")); },
         "invalid length 1", "struct variant RuntimeFileOutcome::Chunk with 3 elements"},

        // The application's own records.
        {"ProfileSelection",
         [] { return error_of(ipc::Codec<cmd::profile::ProfileSelection>::decode(json("1"))); },
         type, "struct ProfileSelection"},
        {"ProfilePatch",
         [] { return error_of(ipc::Codec<cmd::profile::ProfilePatch>::decode(json(R"("p")"))); },
         type, "struct ProfilePatch"},
        {"ProfileCreate",
         [] { return error_of(ipc::Codec<cmd::profile::ProfileCreate>::decode(json("5"))); }, type,
         "struct ProfileCreate"},
        {"IconInfo",
         [] { return error_of(ipc::Codec<feat::icon::IconInfo>::decode(json("true"))); }, type,
         "struct IconInfo"},
        {"IconInfo short",
         [] { return error_of(ipc::Codec<feat::icon::IconInfo>::decode(json(R"(["n", "a"])"))); },
         "invalid length 2", "struct IconInfo with 3 elements"},
        {"UpdateCacheMeta", [] { return error_of(core::updater::parse_update_metadata("7")); },
         type, "struct UpdateCacheMeta"},
        {"UpdateCacheMeta short",
         [] { return error_of(core::updater::parse_update_metadata(R"(["2.6.1"])")); },
         "invalid length 1", "struct UpdateCacheMeta with 2 elements"},
        {"InstanceRecord", [] { return error_of(app_lib::server::parse_record(R"("x")")); }, type,
         "struct InstanceRecord"},
        {"InstanceRecord short", [] { return error_of(app_lib::server::parse_record("[1]")); },
         "invalid length 1", "struct InstanceRecord with 2 elements"},
        {"ProfileDnsSettings",
         [] {
             return error_of(
                 config::pelmar::deserialize_profile_dns_settings_json(json(R"({"u": 5})")));
         },
         type, "struct ProfileDnsSettings"},
        {"ProfileDnsSettings short",
         [] {
             return error_of(
                 config::pelmar::deserialize_profile_dns_settings_json(json(R"({"u": []})")));
         },
         "invalid length 0", "struct ProfileDnsSettings with 2 elements"},
        {"ProfileDnsSettings in YAML",
         [] {
             return error_of(config::pelmar::deserialize_yaml("profile_dns_settings:\n  u: 5\n"));
         },
         type, "struct ProfileDnsSettings"},
        {"IPelmar in YAML",
         [] { return error_of(config::pelmar::deserialize_yaml("just some text\n")); }, type,
         "struct IPelmar"},
        {"IPelmar", [] { return error_of(ipc::Codec<config::pelmar::IPelmar>::decode(json("3"))); },
         type, "struct IPelmar"},
        {"IPelmarTestItem",
         [] { return error_of(config::pelmar::deserialize_test_list_json(json("[5]"))); }, type,
         "struct IPelmarTestItem"},
        {"IPelmarTheme",
         [] { return error_of(config::pelmar::deserialize_theme_setting_json(json("5"))); }, type,
         "struct IPelmarTheme"},
        {"IPelmarTheme in YAML",
         [] { return error_of(config::pelmar::deserialize_yaml("theme_setting: dark\n")); }, type,
         "struct IPelmarTheme"},
        {"PrfItem",
         [] {
             return error_of(
                 config::prfitem::record_from_json<config::prfitem::PrfItem>(json("1")));
         },
         type, "struct PrfItem"},
        {"PrfSelected",
         [] {
             return error_of(
                 config::prfitem::record_from_json<config::prfitem::PrfSelected>(json(R"("s")")));
         },
         type, "struct PrfSelected"},
        {"PrfExtra",
         [] {
             return error_of(
                 config::prfitem::record_from_json<config::prfitem::PrfExtra>(json("true")));
         },
         type, "struct PrfExtra"},
        {"PrfExtra short",
         [] {
             return error_of(
                 config::prfitem::record_from_json<config::prfitem::PrfExtra>(json("[1, 2, 3]")));
         },
         "invalid length 3", "struct PrfExtra with 4 elements"},
        {"PrfOption",
         [] { return error_of(ipc::Codec<config::prfitem::PrfOption>::decode(json(R"("o")"))); },
         type, "struct PrfOption"},
        {"PrfItem in YAML",
         [] { return error_of(config::profiles::deserialize_yaml("items:\n- 5\n")); }, type,
         "struct PrfItem"},
        {"IProfiles in YAML",
         [] { return error_of(config::profiles::deserialize_yaml("- uid: A\n")); }, type,
         "struct IProfiles"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = row.read();
        EXPECT_FALSE(text.empty()) << "the read succeeded";
        if (!text.empty()) {
            EXPECT_TRUE(names(text, row));
        }
    }
}

TEST(Readers, AKeyOfTheWrongKindIsNotAFieldIdentifier) {
    const Row field{"", nullptr, "invalid type: ", "field identifier"};
    const std::pair<std::string, std::string> cases[] = {
        {"IPelmar", error_of(config::pelmar::deserialize_yaml("[a, b]: 1\n"))},
        {"IPelmarTheme", error_of(config::pelmar::deserialize_yaml("theme_setting:\n  [a]: 1\n"))},
        {"IProfiles", error_of(config::profiles::deserialize_yaml("{x: 1}: 1\n"))},
        {"PrfItem", error_of(config::profiles::deserialize_yaml("items:\n- [a]: 1\n"))},
    };
    for (const auto& [record, text] : cases) {
        SCOPED_TRACE(record);
        EXPECT_FALSE(text.empty()) << "the read succeeded";
        if (!text.empty()) {
            EXPECT_TRUE(names(text, field));
        }
    }
}

}  // namespace readers_test
