// The bridge's HTTP side: one request in, its answer out, with no socket. The connection
// reads a request, asks for its answer and writes it; a request that opens a page's
// connection is answered by the WebSocket instead.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include "shell/asset_handler.hpp"
#include "shell/assets.hpp"
#include "shell/local_files.hpp"

namespace shell::bridge_http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct Response {
    boost::beast::http::response<boost::beast::http::span_body<const char>> message;
    // What the body's bytes belong to, kept until they are written; null when they live as
    // long as the bridge (texts of its own, the embedded files).
    std::shared_ptr<const void> bytes;
    // The window whose page opens its connection with this request: the WebSocket answers
    // it, and `message` is not written.
    std::optional<std::string> page;
};

// What the answers are made of. Connections on several threads ask at once.
class State {
  public:
    // The window whose token this is; nothing for an unknown (or empty) one.
    using LabelFor = std::function<std::optional<std::string>(std::string_view token)>;
    // What goes into the index page (Bridge::Options, the fields of the same names).
    struct Page {
        std::function<std::optional<std::string>()> language;
        std::function<std::optional<std::string>()> settings;
        std::string scripts;
    };

    // `host` is "127.0.0.1:<port>"; `assets` outlives the state.
    State(const assets::AssetTable& assets, std::string host, LabelFor label_for, Page page,
          local_files::LocalFiles::Roots local_file_roots);

    const std::string host;
    const std::string origin;  // "http://" and the host
    const LabelFor label_for;
    const local_files::LocalFiles::Roots local_file_roots;
    assets::ServedFiles files;

    struct ServedPage {
        std::shared_ptr<const std::string> body;
        bool holds_settings = false;
    };
    // The index page as built, with what the settings put into it now.
    ServedPage with_settings(std::shared_ptr<const std::string> page);

  private:
    const Page page_;
    std::mutex page_mutex_;
    // The last page served and what went into it, under page_mutex_.
    std::shared_ptr<const std::string> page_source_;
    std::string page_language_;
    std::string page_settings_;
    std::shared_ptr<const std::string> served_page_;
};

// The answer to `req`: refused unless it is for this host, from no other origin, and carries
// the token of a window (in the query, or for a file as the cookie the first file set).
Response handle_request(const Request& req, State& state);

}  // namespace shell::bridge_http
