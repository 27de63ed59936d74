#include "config/profiles_update.hpp"

#include <variant>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/prfitem_create.hpp"
#include "config/profiles.hpp"
#include "draft/draft.hpp"
#include "logging/log.hpp"

namespace config::profiles {

using Done = std::monostate;

boost::asio::awaitable<base::Status> update_item_safe(::config::config::Config& configuration,
                                                      std::string uid,
                                                      prfitem::PrfItem downloaded) {
    ProfilesDraft d = co_await configuration.profiles();
    bool saved = false;
    auto body =
        [&configuration, &uid, &downloaded,
         &saved](IProfiles p) -> boost::asio::awaitable<base::Result<std::pair<IProfiles, Done>>> {
        if (auto found = get_item_by_uid(p, uid); !found)
            co_return std::unexpected(std::move(found.error()));
        PrfItem* item = nullptr;
        for (auto& it : *p.items)
            if (it.uid && *it.uid == uid) {
                item = &it;
                break;
            }
        item->extra = downloaded.extra;
        item->updated = downloaded.updated;
        item->home = downloaded.home;
        item->option = prfitem::merge_option(item->option, downloaded.option);
        if (auto text = std::exchange(downloaded.file_data, std::nullopt)) {
            std::string name = item->file        ? *item->file
                               : downloaded.file ? *downloaded.file
                                                 : uid + ".yaml";
            item->file = name;
            auto st = co_await write_item_file(name, std::move(*text));
            if (!st)
                co_return std::unexpected(
                    std::move(st.error())
                        .context(fmt::format("failed to write to file \"{}\"", name)));
        }
        auto st = co_await save_file(configuration, p);
        if (!st) co_return std::unexpected(std::move(st.error()));
        saved = true;
        co_return std::pair<IProfiles, Done>(std::move(p), Done{});
    };
    auto task = d.modify_optimistic<Done>(std::move(body));
    auto out = co_await std::move(task);
    if (!out) {
        // profiles.yaml already holds this edit; put the list that won back on disk.
        if (saved && out.error().message() == draft::kOptimisticLockFailed) {
            auto realign = save_file_safe(configuration);
            if (auto st = co_await std::move(realign); !st)
                TLOG_ERROR(Config, "failed to write the committed profile list again: {:#}",
                           st.error());
        }
        co_return std::unexpected(std::move(out.error()));
    }
    co_return base::Status{};
}

}  // namespace config::profiles
