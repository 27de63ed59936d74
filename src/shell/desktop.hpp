// The desktop facilities the page's plugins reach: the clipboard and the native dialogs.
// With a display they are GTK's; headless there is none, and an in-process stand-in
// answers in their place and says so in the log.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct MessageRequest {
    enum class Kind { Info, Warning, Error };
    enum class Buttons { Ok, OkCancel, YesNo };
    std::string title;
    std::string message;
    Kind kind = Kind::Info;
    Buttons buttons = Buttons::Ok;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
};

struct FileRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
};

// A key combination as the desktop reads it: GDK modifier masks and a key value.
struct Accelerator {
    unsigned modifiers = 0;
    unsigned key = 0;
    auto operator<=>(const Accelerator&) const = default;
};
// "CommandOrControl+Shift+P", "Alt+F4", "Super+Space": modifiers, then one key; names are
// read without regard to case. "CommandOrControl" is Control here.
base::Result<Accelerator> parse_accelerator(std::string_view text);
// "Control+Shift+d": the modifiers and the key's name, for logs.
std::string accelerator_text(const Accelerator& keys);
// The letter Q, whatever the modifiers.
bool is_letter_q(const Accelerator& keys);

class Desktop {
  public:
    virtual ~Desktop() = default;
    // The clipboard's text; empty when it holds none.
    virtual boost::asio::awaitable<base::Result<std::string>> read_clipboard_text() = 0;
    virtual boost::asio::awaitable<base::Status> write_clipboard_text(std::string text) = 0;
    // True when the user confirmed (OK or Yes).
    virtual boost::asio::awaitable<base::Result<bool>> message(MessageRequest request) = 0;
    // The chosen paths; none when the user cancelled.
    virtual boost::asio::awaitable<base::Result<std::vector<std::string>>> choose_files(
        FileRequest request) = 0;
    // A global key grab: `on_key` hears each press (true) and release (false) wherever the
    // focus is, on the main thread. Fails when the desktop has no global keys or another
    // program holds the combination.
    virtual boost::asio::awaitable<base::Status> grab_keys(Accelerator keys,
                                                           std::function<void(bool)> on_key) = 0;
    virtual boost::asio::awaitable<void> release_keys(Accelerator keys) = 0;
    // The main loop has ended: calls still waiting on the desktop (a portal's dialog) are
    // given up, and those to come fail. Does not block.
    virtual void end() {}
};

// GTK's clipboard and dialogs, run on the main thread.
std::shared_ptr<Desktop> gtk_desktop();

// What headless mode has in place of the desktop: the clipboard kept in memory, every
// dialog cancelled, every key grab accepted and never pressed.
class StandInDesktop : public Desktop {
  public:
    boost::asio::awaitable<base::Result<std::string>> read_clipboard_text() override;
    boost::asio::awaitable<base::Status> write_clipboard_text(std::string text) override;
    boost::asio::awaitable<base::Result<bool>> message(MessageRequest request) override;
    boost::asio::awaitable<base::Result<std::vector<std::string>>> choose_files(
        FileRequest request) override;
    boost::asio::awaitable<base::Status> grab_keys(Accelerator keys,
                                                   std::function<void(bool)> on_key) override;
    boost::asio::awaitable<void> release_keys(Accelerator keys) override;

  protected:
    // What a user would answer, were there one: nobody is, so every dialog is cancelled.
    virtual bool message_answer(const MessageRequest& request);
    virtual std::vector<std::string> file_answer(const FileRequest& request);

    void set_clipboard_text(std::string text);
    std::string clipboard_text() const;

  private:
    mutable std::mutex mutex_;
    std::string clipboard_;
};

}  // namespace shell
