#include "config/pelmar_file.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/encrypt.hpp"
#include "config/pelmar_yaml.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace config {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& ec) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ec = std::error_code(errno ? errno : EIO, std::generic_category());
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        ec = std::error_code(EIO, std::generic_category());
        return std::nullopt;
    }
    return ss.str();
}

}  // namespace

namespace encrypt {

base::Result<pelmar::IPelmar> load_pelmar_file(const std::filesystem::path& path,
                                               const KeyProvider& key) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return base::failf("file not found \"{}\"", path.string());
    auto text = read_file(path, ec);
    if (!text)
        return std::unexpected(
            base::os_error("read failed", ec)
                .context(fmt::format("failed to read YAML file {}", path.string())));
    auto rec = in_encryption_scope(key, [&] { return pelmar::deserialize_yaml(*text); });
    if (!rec)
        return std::unexpected(
            rec.error().context(fmt::format("failed to parse YAML file {}", path.string())));
    return rec;
}

boost::asio::awaitable<base::Status> save_pelmar_file(std::filesystem::path path,
                                                      pelmar::IPelmar settings,
                                                      std::optional<std::string> header,
                                                      const KeyProvider& key) {
    auto yaml = in_encryption_scope(key, [&] { return pelmar::serialize_yaml(settings); });
    if (!yaml) co_return std::unexpected(yaml.error());
    std::string text = header ? fmt::format("{}\n\n{}", *header, *yaml) : std::move(*yaml);
    co_return co_await utils::help::save_yaml(std::move(path), std::move(text));
}

}  // namespace encrypt

namespace pelmar {

base::Result<std::filesystem::path> file_path() {
    return utils::dirs::pelmar_path();
}

boost::asio::awaitable<base::Status> save_file(const config::Config& configuration,
                                               IPelmar settings) {
    auto path = file_path();
    if (!path) co_return std::unexpected(path.error());
    co_return co_await encrypt::save_pelmar_file(std::move(*path), std::move(settings),
                                                 std::string(kHeader),
                                                 configuration.options().key_provider);
}

namespace {

// The file as read, or nothing; an existing file that cannot be read, or that holds no
// setting at all, is kept aside and reported, so that the defaults used in its place and
// saved later never take the user's only copy.
std::optional<IPelmar> read_settings(config::Config& configuration,
                                     const std::filesystem::path& path, bool log_errors) {
    auto rec = encrypt::load_pelmar_file(path, configuration.options().key_provider);
    if (rec && *rec != IPelmar{}) return std::move(*rec);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (log_errors) TLOG_ERROR(Config, "failed to read pelmar config: {:#}", rec.error());
        return std::nullopt;
    }
    const std::string name = path.filename().string();
    if (rec) {
        auto text = read_file(path, ec);
        if (text && utils::help::only_comments(*text)) {
            TLOG_WARN(Config, "{} holds no settings; the defaults are in use", name);
            configuration.note_file_problem(
                fmt::format("{} holds no settings; the defaults are in use.", name));
            return std::nullopt;
        }
    }
    const std::string why =
        rec ? std::string("none of its keys is a setting") : fmt::format("{:#}", rec.error());
    if (log_errors) TLOG_ERROR(Config, "failed to read pelmar config: {}", why);
    auto copy = utils::help::keep_unreadable_copy(path);
    configuration.note_file_problem(
        copy ? fmt::format("{} could not be used ({}). It was kept as {}; the defaults are in "
                           "use.",
                           name, why, copy->filename().string())
             : fmt::format("{} could not be used ({}) and could not be copied aside; the "
                           "defaults are in use.",
                           name, why));
    return std::nullopt;
}

}  // namespace

std::optional<IPelmar> read_usable(config::Config& configuration,
                                   const std::filesystem::path& path) {
    return read_settings(configuration, path, false);
}

IPelmar load_or_template(config::Config& configuration) {
    auto path = file_path();
    if (!path) {
        TLOG_ERROR(Config, "failed to get pelmar config path: {:#}", path.error());
        return template_();
    }
    auto rec = read_settings(configuration, *path, true);
    if (!rec) return template_();
    if (rec->start_page == "/home") rec->start_page = "/";
    return std::move(*rec);
}

}  // namespace pelmar
}  // namespace config
