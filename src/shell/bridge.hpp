// The one place the web view and the backend meet: a loopback HTTP + WebSocket server that
// serves the interface files and carries commands, channels and events. Every request must
// carry the token of a window; the token tells which window sent a command.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.hpp"
#include "shell/assets.hpp"
#include "shell/ipc.hpp"
#include "shell/local_files.hpp"
#include "shell/permissions.hpp"
#include "utils/conn_limits.hpp"

namespace shell {

class Bridge {
  public:
    // Lets go of the resident code and the free heap pages of the process.
    static void release_idle_memory();

    struct Options {
        const assets::AssetTable* assets = nullptr;
        std::shared_ptr<const permissions::Policy> policy;
        Dispatcher dispatch;
        // Tried before `dispatch`: takes the call over and answers it exactly once through
        // the reply that `make_reply` makes (now, or later from any thread), or leaves it as
        // it was and returns false. A call answered at once then needs no task of its own, and
        // a call left makes no reply it would not use.
        using ReplyMaker = std::function<std::function<void(InvokeResult)>()>;
        std::function<bool(Invocation&, const ReplyMaker& make_reply)> answer;
        std::uint16_t port = 0;  // 0: any free port
        // Connections not yet an authenticated page, and their deadlines.
        utils::conn::Limits limits{};
        // Unread output past which the page's next requests wait in its socket: a page that
        // is behind gets no new answers to read until it has caught up (to a quarter).
        std::size_t pause_reading_bytes = 4u << 20;
        // What may wait for a page that has read nothing for `stall_limit` before its
        // connection is closed; a page that reads, however slowly, is never closed for it.
        std::size_t max_queued_bytes = 32u << 20;
        std::chrono::steady_clock::duration stall_limit = std::chrono::seconds(60);
        // The interface's language as the settings hold it, put into the index page; asked
        // for each time the page is served. Nothing, or no function: the page as it is.
        std::function<std::optional<std::string>()> page_language;
        // The settings as the settings command answers them (JSON text), put into the index
        // page the same way, so the interface need not ask for them before its first frame.
        std::function<std::optional<std::string>()> page_settings;
        // The folders whose files the page may read under local_files::kRoute; none when
        // unset.
        local_files::LocalFiles::Roots local_file_roots;
        // Scripts the index page runs before the interface's own code (plain script text).
        std::string page_scripts;
        // Run when the last page is gone and the process idles: by default the code the
        // pages' calls ran and the heap pages they freed go back to the system.
        std::function<void()> on_idle = release_idle_memory;
    };

    // Listens on 127.0.0.1; files are served on `executor`. A page's connection, and the
    // calls it makes until they first wait, run on a thread of the bridge's own; `stop`
    // ends those threads. A call still waiting at the stop (on a blocking job, the core) is
    // never resumed; it is destroyed with the bridge, so the bridge's owner destroys it
    // only once the threads that could answer such a call have ended.
    static base::Result<std::unique_ptr<Bridge>> start(boost::asio::any_io_executor executor,
                                                       Options options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // "http://127.0.0.1:<port>"
    const std::string& origin() const;
    std::uint16_t port() const;

    // A fresh random token for the window; replaces any earlier one of that label.
    std::string register_window(const std::string& label);
    void unregister_window(const std::string& label);
    // The address the window loads: the origin, the path and the token.
    std::optional<std::string> start_url(const std::string& label,
                                         std::string_view path = "/") const;

    // Delivers an event to the pages of `target` (every window when empty) that listen to it.
    void emit(std::string_view target, std::string_view event, const Json& payload);

    // Closes the listener and every connection, and ends the page threads.
    void stop();

    struct Impl;

  private:
    explicit Bridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// A channel message longer than this goes out in parts, so that the page takes one long
// message in several turns instead of one that stalls it.
inline constexpr std::size_t kFramePartBytes = 64u << 10;

// The messages that carry `frame` (valid UTF-8): the frame itself when it fits in
// `max_part` bytes; otherwise parts of at most `max_part` bytes of it, each cut at a
// character boundary, every one but the last preceded by '+', which starts no whole frame.
std::vector<std::string> frame_parts(std::string frame, std::size_t max_part = kFramePartBytes);

}  // namespace shell
