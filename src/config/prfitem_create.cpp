#include "config/prfitem_create.hpp"
#include "config/prfitem_json.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "base/yaml.hpp"
#include "config/profiles.hpp"
#include "platform/random.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace config::prfitem {

namespace {

PrfItem template_item(std::string uid, std::string_view kind, std::string file,
                      std::string_view text) {
    PrfItem item;
    item.uid = std::move(uid);
    item.type = std::string(kind);
    item.file = std::move(file);
    item.updated = now_secs();
    item.file_data = std::string(text);
    return item;
}

struct FileText {
    std::string text;
    int err = 0;
};

FileText read_text(const std::filesystem::path& path) {
    FileText out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.err = errno;
        return out;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) out.err = errno;
        if (n <= 0) break;
        out.text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

std::string make_uid(char letter) {
    std::string out(1, letter);
    while (out.size() < 12) {
        auto bytes = platform::random_bytes(16);
        // Without the system's random source there is no safe fallback to a weaker one.
        if (!bytes)
            throw std::runtime_error("random source unavailable: " + bytes.error().chained());
        for (auto b : *bytes) {
            unsigned v = b & 0x3f;
            if (v >= kUidAlphabet.size()) continue;
            out += kUidAlphabet[v];
            if (out.size() == 12) break;
        }
    }
    return out;
}

std::uint64_t now_secs() {
    auto d = base::wall_now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

PrfItem from_merge(std::optional<std::string> uid) {
    const bool global = uid.has_value();
    std::string id = global ? std::move(*uid) : make_uid('m');
    std::string file = id + ".yaml";
    return template_item(std::move(id), "merge", std::move(file),
                         global ? kMergeGlobalText : kMergeText);
}

PrfItem from_script(std::optional<std::string> uid) {
    std::string id = uid ? std::move(*uid) : make_uid('s');
    std::string file = id + ".js";
    return template_item(std::move(id), "script", std::move(file), kScriptText);
}

PrfItem from_seq_template(char letter, std::string_view kind, std::string_view text) {
    std::string id = make_uid(letter);
    std::string file = id + ".yaml";
    return template_item(std::move(id), kind, std::move(file), text);
}

boost::asio::awaitable<base::Result<std::string>> append_companion_item(
    ::config::config::Config& configuration, const PrfItem& item) {
    auto st = co_await profiles::append_item_safe(configuration, item);
    if (!st) co_return std::unexpected(std::move(st.error()));
    if (!item.uid) co_return base::fail("appended companion item has no uid");
    co_return *item.uid;
}

boost::asio::awaitable<base::Status> create_companion_items(::config::config::Config& configuration,
                                                            std::optional<std::string>& merge,
                                                            std::optional<std::string>& script,
                                                            std::optional<std::string>& rules,
                                                            std::optional<std::string>& proxies,
                                                            std::optional<std::string>& groups) {
    std::optional<std::string>* slots[] = {&merge, &script, &rules, &proxies, &groups};
    for (std::size_t i = 0; i < 5; ++i) {
        if (*slots[i]) continue;
        PrfItem item = i == 0   ? from_merge(std::nullopt)
                       : i == 1 ? from_script(std::nullopt)
                       : i == 2 ? from_seq_template('r', "rules", kRulesText)
                       : i == 3 ? from_seq_template('p', "proxies", kProxiesText)
                                : from_seq_template('g', "groups", kGroupsText);
        auto uid = co_await append_companion_item(configuration, item);
        if (!uid) co_return std::unexpected(std::move(uid.error()));
        *slots[i] = std::move(*uid);
    }
    co_return base::Status{};
}

boost::asio::awaitable<base::Result<std::string>> read_file(const PrfItem& item) {
    if (!item.file) co_return base::fail("could not find the file");
    auto path = profiles::item_path(*item.file);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto job = [p = *path] { return read_text(p); };
    FileText got = co_await base::spawn_blocking(std::move(job));
    const std::string msg =
        fmt::format("failed to read the file \"{}\"", utils::dirs::display(*path));
    if (got.err != 0) co_return std::unexpected(base::os_error(msg, got.err));
    if (auto bad = base::utf8::first_invalid(got.text))
        co_return std::unexpected(base::Error(
            msg, base::Error(fmt::format("stream did not contain valid UTF-8 at index {}", *bad))));
    co_return std::move(got.text);
}

std::optional<PrfOption> merge_option(const std::optional<PrfOption>& base,
                                      const std::optional<PrfOption>& patch) {
    if (!base) return patch;
    if (!patch) return base;
    PrfOption out = *base;
    auto take = [](auto& dst, const auto& src) {
        if (src) dst = src;
    };
    take(out.user_agent, patch->user_agent);
    take(out.with_proxy, patch->with_proxy);
    take(out.self_proxy, patch->self_proxy);
    take(out.update_interval, patch->update_interval);
    take(out.timeout_seconds, patch->timeout_seconds);
    take(out.danger_accept_invalid_certs, patch->danger_accept_invalid_certs);
    take(out.allow_auto_update, patch->allow_auto_update);
    take(out.merge, patch->merge);
    take(out.script, patch->script);
    take(out.rules, patch->rules);
    take(out.proxies, patch->proxies);
    take(out.groups, patch->groups);
    return out;
}

boost::asio::awaitable<base::Result<PrfItem>> from_local_text(
    ::config::config::Config& configuration, std::string name, std::string desc,
    std::optional<std::string> file_data, std::optional<PrfOption> option) {
    std::string uid = make_uid('L');
    std::string file = uid + ".yaml";
    PrfOption opt;
    if (option) {
        opt.update_interval = option->update_interval;
        opt.merge = option->merge;
        opt.script = option->script;
        opt.rules = option->rules;
        opt.proxies = option->proxies;
        opt.groups = option->groups;
    }
    auto st = co_await create_companion_items(configuration, opt.merge, opt.script, opt.rules,
                                              opt.proxies, opt.groups);
    if (!st) co_return std::unexpected(std::move(st.error()));
    PrfItem item;
    item.uid = std::move(uid);
    item.type = "local";
    item.name = std::move(name);
    item.desc = std::move(desc);
    item.file = std::move(file);
    item.updated = now_secs();
    item.option = std::move(opt);
    item.file_data = file_data ? std::move(*file_data) : std::string(kLocalText);
    co_return item;
}

boost::asio::awaitable<base::Result<PrfItem>> from_request(::config::config::Config& configuration,
                                                           PrfItem request,
                                                           std::optional<std::string> file_data) {
    if (!request.type) co_return base::fail("type should not be null");
    if (*request.type == "remote") {
        if (!request.url) co_return base::fail("url should not be null");
        co_return co_await from_url(configuration, std::move(*request.url), std::move(request.name),
                                    std::move(request.desc), std::move(request.option));
    }
    if (*request.type == "local") {
        std::string name = request.name ? std::move(*request.name) : std::string("Local File");
        std::string desc = request.desc ? std::move(*request.desc) : std::string();
        co_return co_await from_local_text(configuration, std::move(name), std::move(desc),
                                           std::move(file_data), std::move(request.option));
    }
    co_return base::failf("invalid profile item type \"{}\"", *request.type);
}

}  // namespace config::prfitem
