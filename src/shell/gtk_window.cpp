#include "shell/gtk_window.hpp"

#include "platform/modules.hpp"
#include "shell/window_module.hpp"

namespace shell::gtk {

namespace {

// Loaded once; a failure is kept, so every later window reports the same reason.
const base::Result<const module::Api*>& window_api() {
    static const base::Result<const module::Api*> api = []() -> base::Result<const module::Api*> {
        auto table = platform::modules::load(module::kModuleFile, module::kEntry);
        if (!table) return base::fail(table.error());
        const auto* api = static_cast<const module::Api*>(*table);
        if (api->abi != module::kAbi || api->size != sizeof(module::Api)) {
            return base::failf("{} is from another build", module::kModuleFile);
        }
        return api;
    }();
    return api;
}

}  // namespace

base::Result<std::unique_ptr<Window>> create_window(const WindowConfig& config,
                                                    const std::string& url, EventSink sink) {
    const auto& api = window_api();
    if (!api) return base::fail(api.error().context("cannot make the window"));
    return (*api)->create_window(config, url, std::move(sink));
}

base::Status toggle_inspector(void* webview) {
    const auto& api = window_api();
    if (!api) return base::fail(api.error().context("cannot open the developer tools"));
    (*api)->toggle_inspector(webview);
    return {};
}

}  // namespace shell::gtk
