#include "shell/plugins/dialog.hpp"

#include "shell/plugins/args.hpp"

namespace shell::plugins {

namespace asio = boost::asio;

namespace {

std::optional<std::string> label(const Json& v) {
    return v.is_string() ? std::optional(v.get<std::string>()) : std::nullopt;
}

base::Result<MessageRequest> message_request(const Json& a) {
    MessageRequest r;
    r.title = args::text(a, "title").value_or("");
    auto message = args::text(a, "message");
    if (!message) return base::fail("expected a text");
    r.message = std::move(*message);
    const std::string kind = args::text(a, "kind").value_or("info");
    if (kind == "warning") {
        r.kind = MessageRequest::Kind::Warning;
    } else if (kind == "error") {
        r.kind = MessageRequest::Kind::Error;
    }
    r.ok_label = label(a.value("okButtonLabel", Json()));
    r.cancel_label = label(a.value("cancelButtonLabel", Json()));
    const Json buttons = a.value("buttons", Json());
    if (buttons == "OkCancel") r.buttons = MessageRequest::Buttons::OkCancel;
    if (buttons == "YesNo") r.buttons = MessageRequest::Buttons::YesNo;
    if (buttons.is_object()) {
        if (auto it = buttons.find("OkCancelCustom");
            it != buttons.end() && it->is_array() && it->size() == 2) {
            r.buttons = MessageRequest::Buttons::OkCancel;
            r.ok_label = label((*it)[0]);
            r.cancel_label = label((*it)[1]);
        }
        if (auto it = buttons.find("OkCustom"); it != buttons.end()) r.ok_label = label(*it);
    }
    if (r.cancel_label && r.buttons == MessageRequest::Buttons::Ok)
        r.buttons = MessageRequest::Buttons::OkCancel;
    return r;
}

FileRequest file_request(const Json& options, FileRequest::Mode mode) {
    FileRequest r;
    r.mode = mode;
    r.title = args::text(options, "title").value_or("");
    r.directory = options.value("directory", false);
    r.multiple = options.value("multiple", false);
    r.default_path = args::text(options, "defaultPath");
    const Json filters = options.value("filters", Json::array());
    if (filters.is_array()) {
        for (const Json& f : filters) {
            if (!f.is_object()) continue;
            FileFilter filter{args::text(f, "name").value_or(""), {}};
            for (const Json& e : f.value("extensions", Json::array()))
                if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
            r.filters.push_back(std::move(filter));
        }
    }
    return r;
}

}  // namespace

std::string_view DialogPlugin::page_script() const {
    return R"js(
const invoke = window.__TARNWICK_PAGE__.invoke;
window.alert = (message) => {
  invoke('plugin:dialog|message', { message: String(message ?? '') }).catch(() => {});
};
window.confirm = (message) =>
  invoke('plugin:dialog|message', { message: String(message ?? ''), buttons: 'OkCancel' })
    .then((ok) => ok === true)
    .catch(() => false);
)js";
}

base::Status DialogPlugin::setup(App& app) {
    app_ = &app;
    return {};
}

void DialogPlugin::commands(CommandTable& table) {
    table.add("message", [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        auto request = message_request(inv.args);
        if (!request) co_return args::invalid(inv.command, "message", request.error().message());
        auto answer = co_await app_->desktop().message(std::move(*request));
        if (!answer) co_return args::refused(answer.error().message());
        co_return Json(*answer);
    });
    // A single choice answers a path, `multiple` a list; cancelling answers null.
    table.add("open", [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        FileRequest request =
            file_request(args::object(inv.args, "options"), FileRequest::Mode::Open);
        const bool multiple = request.multiple;
        auto paths = co_await app_->desktop().choose_files(std::move(request));
        if (!paths) co_return args::refused(paths.error().message());
        if (paths->empty()) co_return Json();
        if (multiple) co_return Json(*paths);
        co_return Json(paths->front());
    });
    table.add("save", [this](Invocation inv) -> asio::awaitable<InvokeResult> {
        auto paths = co_await app_->desktop().choose_files(
            file_request(args::object(inv.args, "options"), FileRequest::Mode::Save));
        if (!paths) co_return args::refused(paths.error().message());
        if (paths->empty()) co_return Json();
        co_return Json(paths->front());
    });
}

}  // namespace shell::plugins
