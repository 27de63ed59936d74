#include <gtest/gtest.h>

#include "cmd/pelmar.hpp"
#include "config/encrypt.hpp"
#include "config/pelmar_file.hpp"
#include "config/pelmar_json.hpp"
#include "ipc/command.hpp"
#include "ipc/pelmar_types.hpp"
#include "support/async.hpp"
#include "support/pelmar_print.hpp"
#include "support/temp_home.hpp"

namespace {

using config::pelmar::IPelmar;
using config::pelmar::JsonValue;

// The patch the settings command reads from its "payload" argument (none: the argument is
// missing), decoded as the command table decodes it.
base::Result<IPelmar> payload_argument(const JsonValue* payload) {
    ipc::Invocation inv;
    inv.command = "patch_pelmar_config";
    inv.args = JsonValue::object();
    if (payload) inv.args["payload"] = *payload;
    return ipc::detail::decode_argument<IPelmar>(inv.command, "payload", inv);
}

// The settings road without the update executor: decode, merge into the pending
// draft, apply, save, and read back through get_pelmar_config.
TEST(PelmarCommands, PatchRoundTripThroughTheDraft) {
    tw_test::TempAppHome home;
    draft::Draft<IPelmar> settings(config::pelmar::template_(std::nullopt));
    const auto before = settings.committed();

    JsonValue payload = JsonValue::parse(
        R"({"enable_tun_mode":null,"language":"en","webdav_password":"pw","profile_dns_settings":{"L1":[true]}})");
    auto patch = payload_argument(&payload);
    ASSERT_TRUE(patch) << patch.error().message();

    auto set = draft::begin_all({settings.layer()});
    ASSERT_TRUE(set);
    settings.edit_draft([&](IPelmar& s) { config::pelmar::patch_config(s, *patch); });
    EXPECT_EQ(settings.committed(), before) << "nothing is committed before the set commits";
    draft::commit_all(std::move(*set));

    auto saved =
        tw_test::block_on(config::pelmar::save_file(tw_test::own_config(), *settings.committed()));
    ASSERT_TRUE(saved) << saved.error().message();

    auto answer = JsonValue::parse(cmd::pelmar::get_pelmar_config(settings));
    EXPECT_EQ(answer["language"], "en");
    EXPECT_EQ(answer["webdav_password"], "pw") << "the interface sees plain text";
    EXPECT_FALSE(answer.contains("profile_dns_settings")) << "DNS choices never come from a patch";
    EXPECT_EQ(before->language, "zh");

    auto on_disk = config::encrypt::load_pelmar_file(home.path() / "pelmar.yaml",
                                                     tw_test::own_config().options().key_provider);
    ASSERT_TRUE(on_disk) << on_disk.error().chained();
    EXPECT_EQ(*on_disk, *settings.committed());
}

TEST(PelmarCommands, RejectionTexts) {
    EXPECT_EQ(payload_argument(nullptr).error().message(),
              "command patch_pelmar_config missing required key payload");
    JsonValue bad = JsonValue::parse(R"({"pelmar_mixed_port":70000})");
    EXPECT_EQ(ipc::argument_error("patch_pelmar_config", "payload", payload_argument(&bad).error()),
              "invalid args `payload` for command `patch_pelmar_config`: invalid value: integer "
              "`70000`, expected u16");
}

}  // namespace
