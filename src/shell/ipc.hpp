// What a command sees of one call from a page: its arguments, the window that sent it,
// the channels passed in, and the scopes the permission policy granted.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "shell/permissions.hpp"

namespace shell {

using Json = nlohmann::ordered_json;

// A failure is an ordinary value for the page: the command's error JSON.
using InvokeResult = std::expected<Json, Json>;

struct ChannelState;

// A page-side receiver the backend streams values to. Copies share one channel.
class Channel {
  public:
    Channel() = default;
    explicit Channel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

    std::uint64_t id() const;
    // False once the page has dropped the channel or gone away; nothing is sent then.
    bool send(const Json& message) const;
    bool dropped() const;
    // Runs once when the page drops the channel or its connection ends (at once when that
    // has already happened).
    void on_drop(std::function<void()> fn) const;
    explicit operator bool() const { return state_ != nullptr; }

  private:
    std::shared_ptr<ChannelState> state_;
};

struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window;
    std::string webview;
    std::map<std::string, Channel, std::less<>> channels;  // by argument name
    std::vector<permissions::Scope> scopes;

    // The channel passed under the argument name, or an empty Channel.
    Channel channel(std::string_view arg) const {
        auto it = channels.find(arg);
        return it == channels.end() ? Channel{} : it->second;
    }
};

using CommandHandler = std::function<boost::asio::awaitable<InvokeResult>(Invocation)>;

// The application's own commands: takes the call over and answers it exactly once through
// the reply (now or later) when it knows the name; false, answering nothing, otherwise.
using InvokeHandler = std::function<bool(Invocation, std::function<void(InvokeResult)>)>;

// How the bridge hands a call to the application; the policy has already admitted it.
using Dispatcher = std::function<boost::asio::awaitable<InvokeResult>(Invocation)>;

}  // namespace shell
