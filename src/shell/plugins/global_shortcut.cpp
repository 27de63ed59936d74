#include "shell/plugins/global_shortcut.hpp"

#include "shell/plugins/args.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

namespace {

// "shortcuts": [..] or one "shortcut".
std::optional<std::vector<std::string>> shortcuts_of(const Json& args) {
    if (auto one = args::text(args, "shortcut")) return std::vector<std::string>{*one};
    auto it = args.find("shortcuts");
    if (it == args.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& s : *it) {
        if (!s.is_string()) return std::nullopt;
        out.push_back(s.get<std::string>());
    }
    return out;
}

}  // namespace

base::Status GlobalShortcutPlugin::setup(App& app) {
    app_ = &app;
    return {};
}

void GlobalShortcutPlugin::commands(CommandTable& table) {
    // Every shortcut of the call is checked before the first one is grabbed; a grab that
    // fails releases those this call made.
    const auto reg = [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        auto texts = shortcuts_of(inv.args);
        if (!texts) co_return args::invalid(inv.command, "shortcuts", "expected texts");
        const Channel handler = inv.channel("handler");
        std::vector<std::pair<Accelerator, std::string>> wanted;
        for (const std::string& t : *texts) {
            auto keys = parse_accelerator(t);
            if (!keys) co_return args::refused(keys.error().message());
            std::lock_guard lock(mutex_);
            if (registered_.contains(*keys))
                co_return args::refused(fmt::format("shortcut {} is already registered", t));
            wanted.emplace_back(*keys, t);
        }
        std::vector<Accelerator> done;
        for (const auto& [keys, text] : wanted) {
            std::uint64_t id = 0;
            {
                std::lock_guard lock(mutex_);
                id = next_id_++;
                registered_[keys] = Entry{text, id};
            }
            // A named function: g++ 12 frees a lambda built inside co_await twice.
            std::function<void(bool)> on_key = [handler, text, id](bool pressed) {
                handler.send(Json{
                    {"shortcut", text}, {"id", id}, {"state", pressed ? "Pressed" : "Released"}});
            };
            if (auto st = co_await app_->desktop().grab_keys(keys, std::move(on_key)); !st) {
                {
                    std::lock_guard lock(mutex_);
                    registered_.erase(keys);
                    for (const Accelerator& d : done) registered_.erase(d);
                }
                for (const Accelerator& d : done) co_await app_->desktop().release_keys(d);
                co_return args::refused(
                    fmt::format("failed to register shortcut {}: {}", text, st.error().message()));
            }
            done.push_back(keys);
        }
        co_return Json();
    };
    table.add("register", reg);
    table.add("register_all", reg);

    table.add("unregister", [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        auto texts = shortcuts_of(inv.args);
        if (!texts) co_return args::invalid(inv.command, "shortcuts", "expected texts");
        for (const std::string& t : *texts) {
            auto keys = parse_accelerator(t);
            if (!keys) co_return args::refused(keys.error().message());
            bool held = false;
            {
                std::lock_guard lock(mutex_);
                held = registered_.erase(*keys) > 0;
            }
            if (!held) co_return args::refused(fmt::format("shortcut {} is not registered", t));
            co_await app_->desktop().release_keys(*keys);
        }
        co_return Json();
    });
    table.add("unregister_all", [this](Invocation) -> asio::awaitable<InvokeResult> {
        std::map<Accelerator, Entry> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(registered_);
        }
        for (const auto& [keys, entry] : all) co_await app_->desktop().release_keys(keys);
        co_return Json();
    });
    table.add("is_registered", [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        auto text = args::text(inv.args, "shortcut");
        if (!text) co_return args::invalid(inv.command, "shortcut", "expected a text");
        auto keys = parse_accelerator(*text);
        if (!keys) co_return args::refused(keys.error().message());
        std::lock_guard lock(mutex_);
        co_return Json(registered_.contains(*keys));
    });
}

}  // namespace shell::plugins
