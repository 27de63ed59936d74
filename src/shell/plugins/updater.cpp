#include "shell/plugins/updater.hpp"

#include "shell/plugins/args.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

namespace {

Json optional_text(const std::optional<std::string>& v) {
    return v ? Json(*v) : Json();
}

}  // namespace

// The offer the page sees: the record is kept here under a resource id until it is closed.
void UpdaterPlugin::commands(CommandTable& table) {
    table.add(
        "check",
        [&updater = updater_, resources = resources_](Invocation) -> asio::awaitable<InvokeResult> {
            auto found = co_await updater.check_for_update();
            if (!found) co_return args::refused(found.error().chained());
            if (!*found) co_return Json();
            auto record = std::make_shared<core::updater::UpdateRecord>(std::move(**found));
            Json raw = {{"version", record->version},
                        {"notes", optional_text(record->body)},
                        {"pub_date", optional_text(record->date)}};
            Json offer = {{"currentVersion", record->current_version},
                          {"version", record->version},
                          {"date", optional_text(record->date)},
                          {"body", optional_text(record->body)},
                          {"rawJson", std::move(raw)}};
            offer["rid"] = resources->add(std::move(record));
            co_return offer;
        });
}

}  // namespace shell::plugins
