// What a command sees of one call from a page: its arguments, the window that sent it,
// the channels passed in, and the scopes the permission policy granted. The desktop
// shell's bridge makes these; the command table answers them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ipc {

using Json = nlohmann::ordered_json;

// A failure is an ordinary value for the page: the command's error JSON.
using InvokeResult = std::expected<Json, Json>;

// The transport's end of one page-side receiver; the desktop shell's bridge provides it.
class ChannelSink {
  public:
    virtual ~ChannelSink() = default;
    virtual std::uint64_t id() const = 0;
    // False once the page has dropped the channel or gone away; nothing is sent then.
    virtual bool send(const Json& message) = 0;
    virtual bool dropped() const = 0;
    // Runs once when the page drops the channel or its connection ends (at once when that
    // has already happened).
    virtual void on_drop(std::function<void()> fn) = 0;
};

// A page-side receiver the backend streams values to. Copies share one channel.
class PageChannel {
  public:
    PageChannel() = default;
    explicit PageChannel(std::shared_ptr<ChannelSink> sink) : sink_(std::move(sink)) {}

    std::uint64_t id() const { return sink_ ? sink_->id() : 0; }
    bool send(const Json& message) const { return sink_ && sink_->send(message); }
    bool dropped() const { return !sink_ || sink_->dropped(); }
    void on_drop(std::function<void()> fn) const {
        if (!sink_) return fn();
        sink_->on_drop(std::move(fn));
    }
    explicit operator bool() const { return sink_ != nullptr; }

  private:
    std::shared_ptr<ChannelSink> sink_;
};

// One allow or deny entry of a permission scope: a URL pattern, or a path pattern (which
// may start with a folder variable such as "$APPDATA").
struct ScopeEntry {
    enum class Kind { Url, Path } kind;
    std::string pattern;
};

struct Scope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window;
    std::string webview;
    std::map<std::string, PageChannel, std::less<>> channels;  // by argument name
    std::vector<Scope> scopes;

    // The channel passed under the argument name, or an empty one.
    PageChannel channel(std::string_view arg) const {
        auto it = channels.find(arg);
        return it == channels.end() ? PageChannel{} : it->second;
    }
};

}  // namespace ipc
