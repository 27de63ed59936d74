// How the bridge takes a message of a page: a call goes through the window's policy to the
// application, and is answered exactly once on the page's connection, with its id.
#pragma once

#include <memory>
#include <string_view>

#include "shell/bridge.hpp"

namespace shell {

struct WsSession;

// A message that makes no call is still answered (with its id when it holds one that
// reads), so nothing of the page waits for ever; a dropped channel is let go.
void handle_page_message(const Bridge::Options& options, const std::shared_ptr<WsSession>& s,
                         std::string_view text);

}  // namespace shell
