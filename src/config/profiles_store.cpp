// Edits of the process-wide profile list. Each takes the list's edit gate, works on a copy
// of the committed list (file writes included) and commits the copy only when the
// committed list is still the one it copied.
#include <algorithm>
#include <variant>

#include <boost/asio/use_awaitable.hpp>

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/prfitem_create.hpp"
#include "config/profiles.hpp"
#include "draft/notify.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace config::profiles {

namespace {

using Done = std::monostate;

// Runs `edit(copy)` under the optimistic protocol. When the commit is refused after the
// edit already wrote profiles.yaml, the committed list is written again so that the file
// does not keep a list that nobody holds.
template <class R, class Edit>
boost::asio::awaitable<base::Result<R>> modify(Configuration& configuration, Edit& edit,
                                               const bool& saved) {
    ProfilesDraft d = co_await configuration.profiles();
    auto body =
        [&edit](IProfiles value) -> boost::asio::awaitable<base::Result<std::pair<IProfiles, R>>> {
        base::Result<R> r = co_await edit(value);
        if (!r) co_return std::unexpected(std::move(r.error()));
        co_return std::pair<IProfiles, R>(std::move(value), std::move(*r));
    };
    auto task = d.template modify_optimistic<R>(std::move(body));
    base::Result<R> out = co_await std::move(task);
    if (!out && saved && out.error().message() == draft::kOptimisticLockFailed) {
        auto realign = save_file_safe(configuration);
        if (auto st = co_await std::move(realign); !st)
            TLOG_ERROR(Config, "failed to write the committed profile list again: {:#}",
                       st.error());
    }
    co_return out;
}

base::Status status_of(base::Result<Done> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

base::Result<Done> done_of(base::Status s) {
    if (!s) return std::unexpected(std::move(s.error()));
    return Done{};
}

PrfItem* current_item(IProfiles& p) {
    if (!p.current || !p.items) return nullptr;
    for (auto& it : *p.items)
        if (it.uid && *it.uid == *p.current) return &it;
    return nullptr;
}

void announce_selection_change() {
    selection_restore_generation().fetch_add(1);
    announce::queue_refresh(announce::RefreshKind::Profiles);
}

}  // namespace

std::atomic<std::uint64_t>& selection_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

std::atomic<std::uint64_t>& selection_restore_generation() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

boost::asio::awaitable<base::Status> save_file_safe(Configuration& configuration) {
    ProfilesDraft d = co_await configuration.profiles();
    auto body =
        [&configuration](
            IProfiles value) -> boost::asio::awaitable<base::Result<std::pair<IProfiles, Done>>> {
        auto st = co_await save_file(configuration, value);
        if (!st) co_return std::unexpected(std::move(st.error()));
        co_return std::pair<IProfiles, Done>(std::move(value), Done{});
    };
    auto task = d.modify_optimistic<Done>(std::move(body));
    co_return status_of(co_await std::move(task));
}

boost::asio::awaitable<base::Status> append_item_safe(Configuration& configuration, PrfItem item) {
    const bool saved = false;
    auto edit = [&item](IProfiles& p) -> boost::asio::awaitable<base::Result<Done>> {
        co_return done_of(co_await append_item(p, std::move(item)));
    };
    co_return status_of(co_await modify<Done>(configuration, edit, saved));
}

boost::asio::awaitable<base::Status> reorder_safe(Configuration& configuration, std::string active,
                                                  std::string over) {
    bool saved = false;
    auto edit = [&](IProfiles& p) -> boost::asio::awaitable<base::Result<Done>> {
        std::size_t n = p.items ? p.items->size() : 0;
        auto st = co_await reorder(configuration, p, active, over);
        // reorder saves exactly when both ids were found
        saved = n > 0 && get_item(p, active) && get_item(p, over);
        co_return done_of(std::move(st));
    };
    co_return status_of(co_await modify<Done>(configuration, edit, saved));
}

boost::asio::awaitable<base::Status> patch_item_safe(Configuration& configuration, std::string uid,
                                                     PrfItem patch) {
    bool saved = false;
    auto edit = [&](IProfiles& p) -> boost::asio::awaitable<base::Result<Done>> {
        auto st = co_await patch_item(configuration, p, uid, patch);
        saved = st.has_value();
        co_return done_of(std::move(st));
    };
    co_return status_of(co_await modify<Done>(configuration, edit, saved));
}

boost::asio::awaitable<base::Status> append_new_item_safe(Configuration& configuration,
                                                          PrfItem request,
                                                          std::optional<std::string> file_data) {
    auto item =
        co_await prfitem::from_request(configuration, std::move(request), std::move(file_data));
    if (!item) co_return std::unexpected(std::move(item.error()));
    co_return co_await append_item_safe(configuration, std::move(*item));
}

boost::asio::awaitable<void> withdraw_import(Configuration& configuration,
                                             std::vector<std::string> made,
                                             std::optional<std::string> file) {
    if (made.empty() && !file) co_return;
    const bool saved = false;
    auto edit =
        [&](IProfiles& p) -> boost::asio::awaitable<base::Result<std::vector<std::string>>> {
        std::vector<std::string> gone;
        if (file) gone.push_back(*file);
        if (p.items) {
            for (const auto& uid : made)
                if (auto f = take_item_file(*p.items, uid)) gone.push_back(std::move(*f));
            std::erase_if(gone, [&](const std::string& f) {
                return std::any_of(p.items->begin(), p.items->end(),
                                   [&](const PrfItem& i) { return i.file && *i.file == f; });
            });
        }
        co_return gone;
    };
    auto gone = co_await modify<std::vector<std::string>>(configuration, edit, saved);
    if (!gone) {
        TLOG_ERROR(Config, "the items of a failed import stay in the list: {:#}", gone.error());
        co_return;
    }
    // Files go only once the list that no longer names them is committed.
    for (const auto& name : *gone) {
        auto path = item_path(name);
        if (!path) continue;
        if (auto st = co_await utils::dirs::remove_file_logged(*path); !st)
            TLOG_WARN(Config, "failed to remove the file {} of a failed import: {:#}",
                      utils::dirs::display(*path), st.error());
    }
}

boost::asio::awaitable<base::Status> patch_selected_safe(Configuration& configuration,
                                                         std::string group, std::string node) {
    bool saved = false;
    auto edit = [&](IProfiles& p) -> boost::asio::awaitable<base::Result<bool>> {
        PrfItem* item = current_item(p);
        if (!item) co_return false;
        std::vector<PrfSelected> work =
            item->selected ? *item->selected : std::vector<PrfSelected>{};
        auto it = std::find_if(work.begin(), work.end(),
                               [&](const PrfSelected& s) { return s.name && *s.name == group; });
        if (it != work.end()) {
            if (it->now && *it->now == node) co_return false;
            it->now = node;
        } else {
            work.push_back(PrfSelected{group, node});
        }
        item->selected = std::move(work);
        auto st = co_await save_file(configuration, p);
        if (!st) co_return std::unexpected(std::move(st.error()));
        saved = true;
        co_return true;
    };
    auto changed = co_await modify<bool>(configuration, edit, saved);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    if (*changed) announce_selection_change();
    co_return base::Status{};
}

boost::asio::awaitable<base::Status> forget_selected_group_safe(Configuration& configuration,
                                                                std::string group) {
    bool saved = false;
    auto edit = [&](IProfiles& p) -> boost::asio::awaitable<base::Result<bool>> {
        PrfItem* item = current_item(p);
        if (!item) co_return false;
        std::vector<PrfSelected> work =
            item->selected ? *item->selected : std::vector<PrfSelected>{};
        if (!remove_selected_group(work, group)) co_return false;
        if (work.empty())
            item->selected.reset();
        else
            item->selected = std::move(work);
        auto st = co_await save_file(configuration, p);
        if (!st) co_return std::unexpected(std::move(st.error()));
        saved = true;
        co_return true;
    };
    auto changed = co_await modify<bool>(configuration, edit, saved);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    if (*changed) announce_selection_change();
    co_return base::Status{};
}

}  // namespace config::profiles
