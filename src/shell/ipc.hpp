// How the desktop shell hands a page's call to the application: the invocation and its
// answer (declared by the command table, ipc/invocation.hpp) and the shell's handler types.
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "ipc/invocation.hpp"

namespace shell {

using Json = ipc::Json;
using InvokeResult = ipc::InvokeResult;
using Channel = ipc::PageChannel;
using Invocation = ipc::Invocation;

// The call is handed over as it is, not moved once more on its way; a handler that is itself a
// coroutine takes it by value, so that its task holds its own.
using CommandHandler = std::function<boost::asio::awaitable<InvokeResult>(Invocation&&)>;

// The application's own commands: takes the call over and answers it exactly once through
// the reply (now or later) when it knows the name; false, answering nothing, otherwise.
using InvokeHandler = std::function<bool(Invocation&&, std::function<void(InvokeResult)>)>;

// How the bridge hands a call to the application; the policy has already admitted it.
using Dispatcher = std::function<boost::asio::awaitable<InvokeResult>(Invocation&&)>;

}  // namespace shell
