#include "lib/application.hpp"

#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "dravlin/client/streams.hpp"
#include "support/standin_core.hpp"
#include "support/temp_home.hpp"

namespace {

struct Unread final : dravlin::mihomo::Channel {
    bool send(std::string) override { return true; }
};

// A stream the page has not closed when the application ends is a socket of the runtime the
// application built: it must go while that runtime is still there, not with the client after
// it (the process then ended by a signal on its way out).
TEST(ApplicationEnd, AStreamStillOpenIsDroppedBeforeItsRuntimeGoes) {
    tw_test::TempAppHome home;
    tw_test::StandinCore core;
    core.stream({{"path", "/traffic"},
                 {"frames", nlohmann::ordered_json::array({R"({"up":1,"down":2})"})},
                 {"after", "hang"}});
    const std::size_t cancels_before = dravlin::mihomo::registered_cancels();
    // Kept past the application, to see what its end left in the client.
    std::shared_ptr<dravlin::mihomo::Mihomo> client;
    {
        app_lib::Application application(2);
        client = application.core_client();
        ASSERT_TRUE(dravlin::mihomo::update_socket_path(*client, core.socket_path()));
        auto opened =
            boost::asio::co_spawn(application.runtime().executor(),
                                  dravlin::mihomo::open_stream(*client, "/traffic", std::nullopt,
                                                               std::make_shared<Unread>(),
                                                               dravlin::mihomo::ReaderKind::Plain),
                                  boost::asio::use_future)
                .get();
        ASSERT_TRUE(opened) << opened.error().display();
        ASSERT_EQ(client->stream_table->list_ids().size(), 1u);
        // As the program ends: the application's services, then its runtime, then it.
        application.stop();
        application.runtime().shutdown();
    }
    EXPECT_TRUE(client->stream_table->list_ids().empty());
    EXPECT_EQ(dravlin::mihomo::registered_cancels(), cancels_before);
}

}  // namespace
