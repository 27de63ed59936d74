#include "shell/desktop.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "logging/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/portal_keys.hpp"
#include "shell/x11_keys.hpp"

namespace shell {

namespace asio = boost::asio;

base::Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator out;
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        // "Ctrl++" names the plus key.
        std::size_t plus = text.find('+', start);
        if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
        parts.emplace_back(base::text::trim_ascii(text.substr(start, plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = base::text::ascii_lower(parts[i]);
        if (m == "shift") {
            out.modifiers |= GDK_SHIFT_MASK;
        } else if (m == "ctrl" || m == "control" || m == "commandorcontrol" || m == "cmdorctrl" ||
                   m == "commandorctrl" || m == "cmdorcontrol") {
            out.modifiers |= GDK_CONTROL_MASK;
        } else if (m == "alt" || m == "option") {
            out.modifiers |= GDK_MOD1_MASK;
        } else if (m == "super" || m == "meta" || m == "cmd" || m == "command") {
            out.modifiers |= GDK_MOD4_MASK;
        } else {
            return base::failf("invalid shortcut {}: unknown modifier {}", text, parts[i]);
        }
    }
    std::string key = parts.back();
    if (key.empty()) return base::failf("invalid shortcut {}: no key", text);
    // The page's key codes: "KeyA", "Digit1", "ArrowUp".
    const std::string lower = base::text::ascii_lower(key);
    if (key.size() == 4 && lower.starts_with("key") &&
        std::isalpha(static_cast<unsigned char>(key[3])))
        key = key.substr(3);
    if (key.size() == 6 && lower.starts_with("digit") &&
        std::isdigit(static_cast<unsigned char>(key[5])))
        key = key.substr(5);
    if (lower.starts_with("arrow")) key = key.substr(5);
    if (key.size() == 1) {
        out.key = gdk_unicode_to_keyval(
            static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(key[0]))));
        return out;
    }
    static const std::pair<std::string_view, std::string_view> names[] = {
        {"space", "space"},
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"plus", "plus"},
        {"minus", "minus"},
        {"comma", "comma"},
        {"period", "period"},
        {"slash", "slash"},
        {"backslash", "backslash"},
        {"semicolon", "semicolon"},
        {"quote", "apostrophe"},
        {"backquote", "grave"},
        {"equal", "equal"},
        {"bracketleft", "bracketleft"},
        {"bracketright", "bracketright"},
    };
    const std::string name = base::text::ascii_lower(key);
    for (const auto& [alias, keysym] : names) {
        if (name == alias) {
            out.key = gdk_keyval_from_name(std::string(keysym).c_str());
            return out;
        }
    }
    // F1 to F24 and the rest by their key names.
    std::string keysym = key;
    if (name.size() >= 2 && name[0] == 'f' && std::isdigit(static_cast<unsigned char>(name[1])))
        keysym = "F" + key.substr(1);
    out.key = gdk_keyval_from_name(keysym.c_str());
    if (out.key == GDK_KEY_VoidSymbol || out.key == 0)
        return base::failf("invalid shortcut {}: unknown key {}", text, key);
    return out;
}

std::string accelerator_text(const Accelerator& keys) {
    std::string out;
    if (keys.modifiers & GDK_CONTROL_MASK) out += "Control+";
    if (keys.modifiers & GDK_SHIFT_MASK) out += "Shift+";
    if (keys.modifiers & GDK_MOD1_MASK) out += "Alt+";
    if (keys.modifiers & GDK_MOD4_MASK) out += "Super+";
    const char* name = gdk_keyval_name(keys.key);
    out += name != nullptr ? name : "?";
    return out;
}

bool is_letter_q(const Accelerator& keys) {
    return gdk_keyval_to_lower(keys.key) == GDK_KEY_q;
}

// ---- the stand-in of headless mode ----

asio::awaitable<base::Result<std::string>> StandInDesktop::read_clipboard_text() {
    TLOG_INFO(Window, "no desktop clipboard (headless): the in-process stand-in answers the read");
    co_return clipboard_text();
}

asio::awaitable<base::Status> StandInDesktop::write_clipboard_text(std::string text) {
    TLOG_INFO(Window, "no desktop clipboard (headless): the in-process stand-in keeps the text");
    set_clipboard_text(std::move(text));
    co_return base::Status{};
}

asio::awaitable<base::Result<bool>> StandInDesktop::message(MessageRequest request) {
    const bool answer = message_answer(request);
    TLOG_INFO(Window,
              "no desktop dialogs (headless): the in-process stand-in answers the message "
              "dialog with {}",
              answer ? "OK" : "cancel");
    co_return answer;
}

asio::awaitable<base::Result<std::vector<std::string>>> StandInDesktop::choose_files(
    FileRequest request) {
    std::vector<std::string> answer = file_answer(request);
    TLOG_INFO(Window,
              "no desktop dialogs (headless): the in-process stand-in answers the file dialog "
              "with {} path(s)",
              answer.size());
    co_return answer;
}

// The page's plugin holds the shortcut; no key ever reaches it here.
asio::awaitable<base::Status> StandInDesktop::grab_keys(Accelerator, std::function<void(bool)>) {
    TLOG_INFO(Window, "no desktop keys (headless): the in-process stand-in holds the shortcut");
    co_return base::Status{};
}

asio::awaitable<void> StandInDesktop::release_keys(Accelerator) {
    co_return;
}

bool StandInDesktop::message_answer(const MessageRequest&) {
    return false;
}

std::vector<std::string> StandInDesktop::file_answer(const FileRequest&) {
    return {};
}

void StandInDesktop::set_clipboard_text(std::string text) {
    std::lock_guard lock(mutex_);
    clipboard_ = std::move(text);
}

std::string StandInDesktop::clipboard_text() const {
    std::lock_guard lock(mutex_);
    return clipboard_;
}

// ---- GTK ----

namespace {

using Paths = std::vector<std::string>;

GtkClipboard* clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// The dialog's answer is read on "response"; the dialog goes away with it.
template <class T>
void on_response(GtkWidget* dialog, std::function<T(GtkDialog*, int)> read,
                 std::function<void(T)> done) {
    struct Ctx {
        std::function<T(GtkDialog*, int)> read;
        std::function<void(T)> done;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer p) {
            auto* ctx = static_cast<Ctx*>(p);
            T value = ctx->read(d, response);
            auto done = std::move(ctx->done);
            gtk_widget_destroy(GTK_WIDGET(d));
            done(std::move(value));
        }),
        new Ctx{std::move(read), std::move(done)},
        +[](gpointer p, GClosure*) { delete static_cast<Ctx*>(p); }, GConnectFlags(0));
}

// The operations hand their work to the main thread without awaiting it themselves.
class GtkDesktop final : public Desktop {
  public:
    asio::awaitable<base::Result<std::string>> read_clipboard_text() override {
        using R = base::Result<std::string>;
        return on_main_async<R>([](std::function<void(R)> done) {
            GtkClipboard* board = clipboard();
            if (board == nullptr) return done(base::fail("the clipboard is not available"));
            auto* boxed = new std::function<void(R)>(std::move(done));
            gtk_clipboard_request_text(
                board,
                +[](GtkClipboard*, const gchar* text, gpointer p) {
                    std::unique_ptr<std::function<void(R)>> d(
                        static_cast<std::function<void(R)>*>(p));
                    (*d)(std::string(text != nullptr ? text : ""));
                },
                boxed);
        });
    }

    asio::awaitable<base::Status> write_clipboard_text(std::string text) override {
        return on_main<base::Status>([text = std::move(text)]() -> base::Status {
            GtkClipboard* board = clipboard();
            if (board == nullptr) return base::fail("the clipboard is not available");
            gtk_clipboard_set_text(board, text.c_str(), static_cast<gint>(text.size()));
            gtk_clipboard_store(board);
            return {};
        });
    }

    asio::awaitable<base::Result<bool>> message(MessageRequest request) override {
        using R = base::Result<bool>;
        return on_main_async<R>([request = std::move(request)](std::function<void(R)> done) {
            const GtkMessageType type =
                request.kind == MessageRequest::Kind::Error     ? GTK_MESSAGE_ERROR
                : request.kind == MessageRequest::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                : GTK_MESSAGE_INFO;
            GtkWidget* dialog = gtk_message_dialog_new(
                nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
            const bool yes_no = request.buttons == MessageRequest::Buttons::YesNo;
            if (request.buttons != MessageRequest::Buttons::Ok) {
                gtk_dialog_add_button(
                    GTK_DIALOG(dialog),
                    request.cancel_label.value_or(yes_no ? "_No" : "_Cancel").c_str(),
                    GTK_RESPONSE_CANCEL);
            }
            gtk_dialog_add_button(GTK_DIALOG(dialog),
                                  request.ok_label.value_or(yes_no ? "_Yes" : "_OK").c_str(),
                                  GTK_RESPONSE_OK);
            on_response<R>(
                dialog, [](GtkDialog*, int response) -> R { return response == GTK_RESPONSE_OK; },
                std::move(done));
            gtk_widget_show_all(dialog);
        });
    }

    asio::awaitable<base::Result<Paths>> choose_files(FileRequest request) override {
        using R = base::Result<Paths>;
        return on_main_async<R>([request = std::move(request)](std::function<void(R)> done) {
            const bool save = request.mode == FileRequest::Mode::Save;
            const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                : request.directory
                                                    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
            GtkWidget* dialog = gtk_file_chooser_dialog_new(
                request.title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_select_multiple(chooser, !save && request.multiple);
            if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            for (const FileFilter& f : request.filters) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, f.name.c_str());
                for (const std::string& ext : f.extensions)
                    gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
                gtk_file_chooser_add_filter(chooser, filter);
            }
            if (request.default_path) {
                const std::filesystem::path p(*request.default_path);
                std::error_code ec;
                if (std::filesystem::is_directory(p, ec)) {
                    gtk_file_chooser_set_current_folder(chooser, p.c_str());
                } else {
                    if (p.has_parent_path())
                        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
                    if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
                }
            }
            on_response<R>(
                dialog,
                [](GtkDialog* d, int response) -> R {
                    Paths out;
                    if (response != GTK_RESPONSE_ACCEPT) return out;
                    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                    for (GSList* it = files; it != nullptr; it = it->next) {
                        out.emplace_back(static_cast<char*>(it->data));
                        g_free(it->data);
                    }
                    g_slist_free(files);
                    return out;
                },
                std::move(done));
            gtk_widget_show_all(dialog);
        });
    }

    // A Wayland session lets no program grab keys: its portal holds them where it offers
    // global shortcuts; elsewhere, and where it does not, the X display's grab (XWayland
    // included).
    asio::awaitable<base::Status> grab_keys(Accelerator keys,
                                            std::function<void(bool)> on_key) override {
        if (platform::portal::wayland_session()) {
            // Named: g++ 12 frees a lambda built inside co_await twice.
            std::function<std::optional<base::Status>()> job = [this, keys, on_key] {
                return portal_.grab(keys, on_key);
            };
            auto through_portal = co_await base::spawn_blocking(std::move(job));
            if (through_portal) co_return *through_portal;
        }
        std::function<base::Status()> grab = [keys, on_key = std::move(on_key)]() mutable {
            if (auto failed = x11::grab_keys(keys.key, keys.modifiers, std::move(on_key)))
                return base::Status(base::fail(*failed));
            return base::Status{};
        };
        co_return co_await on_main<base::Status>(std::move(grab));
    }

    asio::awaitable<void> release_keys(Accelerator keys) override {
        if (platform::portal::wayland_session()) {
            std::function<bool()> job = [this, keys] { return portal_.release(keys); };
            if (co_await base::spawn_blocking(std::move(job))) co_return;
        }
        std::function<bool()> x_job = [keys] {
            x11::release_keys(keys.key, keys.modifiers);
            return true;
        };
        co_await on_main<bool>(std::move(x_job));
    }

    void end() override { portal_.end(); }

  private:
    PortalKeys portal_{
        {.post = [](std::function<void()> fn) { App::run_on_main(std::move(fn)); }, .portal = {}}};
};

}  // namespace

std::shared_ptr<Desktop> gtk_desktop() {
    static const auto desktop = std::make_shared<GtkDesktop>();
    return desktop;
}

}  // namespace shell
