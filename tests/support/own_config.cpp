#include "support/own_config.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/manager/config.hpp"
#include "core/manager/lifecycle.hpp"
#include "support/async.hpp"
#include "support/neighbours.hpp"

namespace tw_test {

namespace {

class Renewal final : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override { renew_config(); }
};

std::mutex& objects_mutex() {
    static std::mutex m;
    return m;
}
std::vector<std::unique_ptr<config::config::Config>>& objects() {
    static std::vector<std::unique_ptr<config::config::Config>> all;
    return all;
}

}  // namespace

config::config::Config& renew_config(config::config::Config::Options options) {
    std::lock_guard lock(objects_mutex());
    auto& all = objects();
    all.push_back(std::make_unique<config::config::Config>(std::move(options)));
    return *all.back();
}

config::config::Config& own_config() {
    std::lock_guard lock(objects_mutex());
    return *objects().back();
}

void renew_config_before_each_test() {
    renew_config();
    ::testing::UnitTest::GetInstance()->listeners().Append(new Renewal);
}

boost::asio::awaitable<base::Status> generate_into_draft(const core::port::PortFallback& port) {
    co_return co_await generate_into_draft(chosen_chain(), port);
}

boost::asio::awaitable<base::Status> generate_into_draft(generate::Chain& chain,
                                                         const core::port::PortFallback& port) {
    core::manager::config::Candidate latest;
    auto next = co_await core::manager::config::generate_document(chain, port, std::move(latest));
    if (!next) co_return std::unexpected(std::move(next.error()));
    auto rt = co_await tw_test::own_config().runtime();
    rt.edit_draft([&](config::runtime::IRuntime& r) { r = std::move(next->record); });
    co_return base::Status{};
}

::testing::AssertionResult start_generated_core(core::manager::CoreManager& manager) {
    if (auto made = block_on(generate_into_draft(manager.chain(), manager.port())); !made)
        return ::testing::AssertionFailure() << "generate: " << made.error().chained();
    block_on(tw_test::own_config().records())->runtime.apply();
    auto started = block_on(core::manager::lifecycle::start_core(manager));
    if (!started) return ::testing::AssertionFailure() << started.error().chained();
    return ::testing::AssertionSuccess();
}

}  // namespace tw_test
