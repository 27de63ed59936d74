#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"
#include "utils/yaml_transform.hpp"

namespace utils::help {

namespace {

struct FileBytes {
    std::string bytes;
    std::error_code error;
};

FileBytes read_all(const fs::path& path) {
    FileBytes out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = {errno, std::generic_category()};
        return out;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = {errno, std::generic_category()};
            break;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// "Exists" as the file system answers it; a failed query counts as absent.
bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

base::Error utf8_error(std::string_view bytes, std::size_t at) {
    std::size_t len = 1;
    while (at + len < bytes.size() && len < 4 &&
           (static_cast<unsigned char>(bytes[at + len]) & 0xC0) == 0x80)
        ++len;
    return base::Error(fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, at));
}

boost::asio::awaitable<base::Status> store_text(fs::path path, const base::YamlValue& value,
                                                const std::optional<std::string>& header) {
    std::string text;
    if (header) {
        text = *header;
        text += "\n\n";
    }
    text += base::yaml::to_string(value);
    auto save = save_yaml(std::move(path), std::move(text));
    co_return co_await std::move(save);
}

}  // namespace

base::Error yaml_task_error(std::string_view failure) {
    return base::Error(fmt::format("yaml parse task failed: {}", failure));
}

boost::asio::awaitable<base::Result<std::optional<std::string>>> read_utf8_file(fs::path path) {
    auto file = co_await base::spawn_blocking([&path] { return read_all(path); });
    if (file.error == std::errc::no_such_file_or_directory) co_return std::nullopt;
    if (file.error) co_return base::fail(base::Error(file.error.message(), file.error));
    if (auto bad = base::utf8::first_invalid(file.bytes))
        co_return base::fail(utf8_error(file.bytes, *bad));
    co_return std::move(file.bytes);
}

boost::asio::awaitable<base::Status> save_yaml_value(fs::path path, YamlSerializer serialise,
                                                     std::optional<std::string> header) {
    auto value = serialise();
    if (!value) co_return std::unexpected(std::move(value.error()));
    auto store = store_text(std::move(path), *value, header);
    co_return co_await std::move(store);
}

boost::asio::awaitable<base::Status> save_yaml_value(fs::path path, base::YamlValue value,
                                                     std::optional<std::string> header) {
    auto store = store_text(std::move(path), value, header);
    co_return co_await std::move(store);
}

boost::asio::awaitable<base::Status> read_yaml_with(fs::path path, YamlDeserializer deserialise) {
    const std::string shown = dirs::display(path);
    if (!path_exists(path)) co_return base::failf("file not found \"{}\"", shown);
    auto file = co_await base::spawn_blocking([&path] { return read_all(path); });
    const std::string read_msg = fmt::format("failed to read YAML file {}", shown);
    if (file.error) {
        co_return base::fail(base::Error(read_msg, base::Error(file.error.message(), file.error)));
    }
    if (auto bad = base::utf8::first_invalid(file.bytes)) {
        co_return base::fail(base::Error(read_msg, utf8_error(file.bytes, *bad)));
    }
    const std::string parse_msg = fmt::format("failed to parse YAML file {}", shown);
    auto value = base::yaml::parse(file.bytes);
    if (!value) co_return base::fail(base::Error(parse_msg, std::move(value.error())));
    base::Status status = deserialise(*value);
    if (!status) co_return base::fail(base::Error(parse_msg, std::move(status.error())));
    co_return base::Status{};
}

boost::asio::awaitable<base::Result<base::YamlMapping>> read_mapping(fs::path path) {
    const std::string shown = dirs::display(path);
    if (!path_exists(path)) co_return base::failf("file not found \"{}\"", shown);
    auto file = co_await base::spawn_blocking([&path] { return read_all(path); });
    const std::string read_msg = fmt::format("failed to read the file \"{}\"", shown);
    if (file.error) {
        co_return base::fail(base::Error(read_msg, base::Error(file.error.message(), file.error)));
    }
    if (auto bad = base::utf8::first_invalid(file.bytes)) {
        co_return base::fail(base::Error(read_msg, utf8_error(file.bytes, *bad)));
    }
    // Named, not written inside the co_await: g++ 12 destroys the captures of a lambda
    // temporary in a co_await operand twice.
    auto parse = [text = std::move(file.bytes), p = path]() mutable {
        return transform_mapping(std::move(text), std::move(p));
    };
    auto parsed = co_await base::spawn_blocking_caught(std::move(parse));
    if (!parsed) co_return base::fail(yaml_task_error(parsed.error()));
    co_return std::move(*parsed);
}

}  // namespace utils::help
