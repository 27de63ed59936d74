// Each test runs with a configuration object of its own: the test programs' main builds a
// fresh one before every test (in place of the application's), and a test that wants the
// app home read again, or a list of its own, builds another with renew_config().
#pragma once

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "config/config.hpp"
#include "core/manager/record.hpp"
#include "core/port.hpp"

namespace tw_test {

// Installs a fresh object in the configuration slot and returns it. The replaced ones
// stay until the program ends: a task a test left running may still hold their records.
config::config::Config& renew_config(config::config::Config::Options options = {});

// The object the last renewal built: the one the running test's components are handed.
config::config::Config& own_config();

// Installs the per-test renewal in the test programs' main.
void renew_config_before_each_test();

// Sets the runtime record's pending draft to the document generated from the latest values
// and `port`'s fallback port: a record no core has taken yet, as a test starts from. With
// `chosen_chain()` unless given the chain.
boost::asio::awaitable<base::Status> generate_into_draft(const core::port::PortFallback& port);
boost::asio::awaitable<base::Status> generate_into_draft(generate::Chain& chain,
                                                         const core::port::PortFallback& port);

// As start-up does: the files' configuration generated, taken as the running one, and the
// manager's core started with it.
::testing::AssertionResult start_generated_core(core::manager::CoreManager& manager);

}  // namespace tw_test
