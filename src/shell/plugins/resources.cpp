#include "shell/plugins/resources.hpp"

#include "shell/plugins/args.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

std::uint64_t ResourceTable::add(std::shared_ptr<void> object) {
    std::lock_guard lock(mutex_);
    const std::uint64_t rid = next_++;
    objects_.emplace(rid, std::move(object));
    return rid;
}

std::shared_ptr<void> ResourceTable::get(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(rid);
    return it == objects_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    return objects_.erase(rid) > 0;
}

void ResourcesPlugin::commands(CommandTable& table) {
    table.add("close", [t = table_](Invocation inv) -> asio::awaitable<InvokeResult> {
        auto it = inv.args.is_object() ? inv.args.find("rid") : inv.args.end();
        if (!inv.args.is_object() || it == inv.args.end() || !it->is_number_unsigned())
            co_return args::invalid(inv.command, "rid", "expected a resource id");
        if (!t->close(it->get<std::uint64_t>())) co_return args::refused("unknown resource id");
        co_return Json();
    });
}

}  // namespace shell::plugins
