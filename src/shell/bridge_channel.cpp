#include "shell/bridge_channel.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_page.hpp"

namespace shell {

void ChannelState::on_drop(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex);
        if (!is_dropped) {
            drop_handlers.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

void ChannelState::drop() {
    std::vector<std::function<void()>> fns;
    {
        std::lock_guard lock(mutex);
        if (is_dropped) return;
        is_dropped = true;
        fns.swap(drop_handlers);
    }
    for (auto& f : fns) f();
}

namespace {

std::string channel_frame_head(std::uint64_t id) {
    return fmt::format(R"({{"t":"channel","channel":{},"message":)", id);
}

}  // namespace

std::shared_ptr<WsSession> ChannelState::live_session() const {
    std::lock_guard lock(mutex);
    if (is_dropped) return nullptr;
    return session.lock();
}

void ChannelState::send_framed(WsSession& live, std::string_view json) const {
    std::string frame = channel_frame_head(channel_id);
    frame.reserve(frame.size() + json.size() + 1);
    frame += json;
    frame += '}';
    if (const std::size_t bound = unsent_bound; bound > 0)
        return live.send_bounded(frame_parts(std::move(frame)), channel_id, bound);
    live.send_parts(frame_parts(std::move(frame)));
}

bool ChannelState::send(const Json& message) {
    auto live = live_session();
    if (!live) return false;
    send_framed(*live, message.dump(-1, ' ', false, Json::error_handler_t::replace));
    return true;
}

bool ChannelState::send_text(std::string_view json) {
    // A text frame must be UTF-8; anything else takes the tree's way, which replaces.
    if (!base::utf8::is_valid(json)) return ipc::ChannelSink::send_text(json);
    auto live = live_session();
    if (!live) return false;
    send_framed(*live, json);
    return true;
}

std::vector<std::string> frame_parts(std::string frame, std::size_t max_part) {
    std::vector<std::string> parts;
    if (frame.size() <= max_part) {
        parts.push_back(std::move(frame));
        return parts;
    }
    const auto continuation = [&frame](std::size_t at) {
        return at < frame.size() && (static_cast<unsigned char>(frame[at]) & 0xC0) == 0x80;
    };
    std::size_t start = 0;
    while (frame.size() - start > max_part) {
        std::size_t cut = start + max_part;
        while (cut > start && continuation(cut)) --cut;
        // A limit under one character's length still moves on by a whole character.
        if (cut == start) {
            cut = start + 1;
            while (continuation(cut)) ++cut;
            if (cut == frame.size()) break;
        }
        std::string part;
        part.reserve(cut - start + 1);
        part += '+';
        part.append(frame, start, cut - start);
        parts.push_back(std::move(part));
        start = cut;
    }
    parts.push_back(frame.substr(start));
    return parts;
}

}  // namespace shell
