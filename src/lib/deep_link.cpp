#include "lib/deep_link.hpp"

#include <nlohmann/json.hpp>

#include "base/runtime.hpp"
#include "lib/resolve/scheme.hpp"
#include "lib/server.hpp"
#include "utils/url.hpp"

namespace app_lib::deep_link {

boost::asio::awaitable<void> handle_deep_link_urls(std::vector<std::string> urls,
                                                   resolve::scheme::Mediator& scheme) {
    if (urls.empty()) co_return;
    co_await app_lib::resolve::scheme::resolve_scheme(std::move(urls.front()), scheme);
}

bool on_deep_link_event(std::string_view payload, resolve::scheme::Mediator& scheme) {
    auto parsed = nlohmann::json::parse(payload, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return false;
    std::vector<std::string> urls;
    for (const auto& element : parsed) {
        if (!element.is_string()) return false;
        std::string text = element.get<std::string>();
        if (!utils::url::parse(text)) return false;
        urls.push_back(std::move(text));
    }
    base::runtime().spawn(handle_deep_link_urls(std::move(urls), scheme));
    return true;
}

void deliver_launch_link(const std::vector<std::string>& args, resolve::scheme::Mediator& scheme) {
    auto target = app_lib::server::hand_over_target(args);
    if (!target.param) return;
    (void)on_deep_link_event(nlohmann::json::array({*target.param}).dump(), scheme);
}

}  // namespace app_lib::deep_link
