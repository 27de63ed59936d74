#include "shell/plugins/shell_open.hpp"

#include <regex>

#include "base/runtime.hpp"
#include "platform/opener.hpp"
#include "shell/plugins/args.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

bool shell_openable(std::string_view url) {
    static const std::regex scope(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_match(url.begin(), url.end(), scope);
}

void ShellPlugin::commands(CommandTable& table) {
    table.add("open", [&opener = opener_](Invocation inv) -> asio::awaitable<InvokeResult> {
        auto path = args::text(inv.args, "path");
        if (!path) co_return args::invalid(inv.command, "path", "expected a text");
        // Naming the program to open with would run any program.
        if (inv.args.contains("with") && !inv.args["with"].is_null())
            co_return args::refused("opening with a chosen program is not allowed");
        if (!shell_openable(*path))
            co_return args::refused("not allowed to open " + *path +
                                    ": only web, mail and phone addresses open");
        // Off the runtime's threads: the opener waits a moment for its launcher's answer.
        auto job = [&opener, p = *path] { return opener.open(p, std::nullopt); };
        if (auto st = co_await base::spawn_blocking(std::move(job)); !st)
            co_return args::refused(st.error().message());
        co_return Json();
    });
}

}  // namespace shell::plugins
