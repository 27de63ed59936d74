// What a command sees of one call from a page: its arguments, the window that sent it,
// the channels passed in, and the scopes the permission policy granted. The desktop
// shell's bridge makes these; the command table answers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/json_text.hpp"

namespace ipc {

using Json = nlohmann::ordered_json;

// A failure is an ordinary value for the page: the command's error JSON.
using InvokeResult = std::expected<Json, Json>;

// An answer already written as JSON text travels as a binary value of this subtype. Only a
// call that asked for text (`Invocation::text_answer`) gets one, and only its transport
// reads it, through `json_text_of`.
inline constexpr std::uint64_t kJsonTextSubtype = 0x4a534f4e;  // "JSON"

inline Json json_text_answer(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kJsonTextSubtype);
}
// The same for text written straight into the answer's own container.
inline Json json_text_answer(TextBytes&& text) {
    return Json::binary(std::move(text), kJsonTextSubtype);
}
static_assert(std::is_same_v<TextBytes, Json::binary_t::container_type>);

// The text of an answer made by `json_text_answer`; nothing for any other value.
inline std::optional<std::string_view> json_text_of(const Json& answer) {
    if (!answer.is_binary()) return std::nullopt;
    const auto& b = answer.get_binary();
    if (!b.has_subtype() || b.subtype() != kJsonTextSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The transport's end of one page-side receiver; the desktop shell's bridge provides it.
class ChannelSink {
  public:
    virtual ~ChannelSink() = default;
    virtual std::uint64_t id() const = 0;
    // False once the page has dropped the channel or gone away; nothing is sent then.
    virtual bool send(const Json& message) = 0;
    // The same for a message already written as JSON text (one value, as a reader that
    // checked it hands it on): a transport that can carries it as it is.
    virtual bool send_text(std::string_view json) {
        Json value = Json::parse(json, nullptr, false);
        if (value.is_discarded()) value = Json(std::string(json));
        return send(value);
    }
    virtual bool dropped() const = 0;
    // At most `messages` of this channel wait unsent for a page that is behind; a newer one
    // then replaces the oldest still waiting (1: the page gets only the latest). 0, the
    // default, keeps every message.
    virtual void bound_unsent(std::size_t messages) { (void)messages; }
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
    bool send_text(std::string_view json) const { return sink_ && sink_->send_text(json); }
    bool dropped() const { return !sink_ || sink_->dropped(); }
    void bound_unsent(std::size_t messages) const {
        if (sink_) sink_->bound_unsent(messages);
    }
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
    // Set by a transport that passes an answer on as text: a command whose answer can
    // write itself then answers with `json_text_answer` instead of a tree.
    bool text_answer = false;

    // The channel passed under the argument name, or an empty one.
    PageChannel channel(std::string_view arg) const {
        auto it = channels.find(arg);
        return it == channels.end() ? PageChannel{} : it->second;
    }
};

}  // namespace ipc
