// The calls to the desktop's proxy setting against a store that stops answering.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "netveil/windows.hpp"
#include "support/async.hpp"
#include "support/proxy_backend.hpp"

namespace {

namespace windows = netveil::windows;

class HungStoreTest : public ::testing::Test {
  protected:
    void TearDown() override { store_->answer_again(); }
    std::shared_ptr<tw_test::HungProxyBackend> store_ =
        std::make_shared<tw_test::HungProxyBackend>();
    // How long each call here waits for a store that never answers.
    windows::ProxySettings settings_{store_, std::chrono::milliseconds(100)};
};

// A call the store does not answer is given up; while it is still out, the next ones fail at
// once without asking the store again; once it has answered, calls reach the store again.
TEST_F(HungStoreTest, AnUnansweredCallIsGivenUpAndHoldsUpNoLaterOne) {
    const netveil::Zuzudodu on{"127.0.0.1", "localhost", 7897, true};
    ASSERT_TRUE(settings_.set_system_proxy(on)) << "answered while the store answers";
    store_->hang();

    auto reset = settings_.reset_proxy();
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().message(),
              "the desktop's proxy settings did not answer (turning the proxy off): no answer "
              "within 100 ms");
    ASSERT_NE(netveil::find_error(reset.error()), nullptr);
    EXPECT_EQ(netveil::find_error(reset.error())->kind, netveil::ErrorKind::SystemCall);

    for (int i = 0; i < 3; ++i) {
        auto read = settings_.get_system_proxy();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(),
                  "the desktop's proxy settings did not answer (reading the proxy): an earlier "
                  "call is still out");
    }
    EXPECT_EQ(store_->unanswered(), 1) << "only the first call reached the store";

    store_->answer_again();
    // The given-up call ends on its own thread; from then on calls go through, and what it
    // asked for has landed.
    ASSERT_TRUE(tw_test::eventually([this] { return settings_.get_system_proxy().has_value(); }));
    EXPECT_FALSE(settings_.get_system_proxy()->enable);
}

}  // namespace
