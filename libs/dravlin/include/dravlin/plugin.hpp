// The plugin's command dispatcher: the interface reaches the core through these commands,
// addressed as "plugin:mihomo|<name>".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

#include "dravlin/client/state.hpp"
#include "dravlin/client/streams.hpp"
#include "dravlin/models/shape.hpp"

namespace dravlin {

using commands::Answer;

// A raw byte payload: the calling page sent bytes where arguments were expected.
struct BytesPayload {
    std::string data;
};
using Payload = std::variant<nlohmann::ordered_json, BytesPayload>;

// One call as the desktop shell hands it over. `resolve` is called exactly once for every
// call the dispatcher takes over (never when it declines one).
struct Invoke {
    std::string command;
    Payload payload = nlohmann::ordered_json::object();
    // The managed state, or null when the application never registered it.
    std::function<std::shared_ptr<mihomo::Mihomo>()> state;
    // The interface channel passed under an argument key, or null when that is no channel.
    std::function<std::shared_ptr<mihomo::Channel>(std::string_view key)> channel;
    // Where task commands run.
    boost::asio::any_io_executor executor;
    std::function<void(Answer)> resolve;
};

// False (and no answer) when the name is none of the plugin's; true once the call is taken
// over. The three commands that only touch the plugin's own state answer before returning;
// every other command runs as a detached task.
bool invoke_handler(Invoke invoke);

// The command names, in the plugin's declared order.
std::span<const std::string_view> command_names();

// One command as the interface calls it, from the same row that reads its arguments.
struct CommandShape {
    std::string_view name;
    bool task = true;  // false: answered inside the dispatcher
    // Under their payload keys, in the order they are read.
    std::vector<std::pair<std::string_view, models::Shape>> arguments;
    std::optional<models::Shape> answer;  // none: answers null
};
// In the plugin's declared order; every failure rejects with a text.
std::vector<CommandShape> command_shapes();

}  // namespace dravlin
