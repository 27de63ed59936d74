#include "core/service/runtime_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/service/places.hpp"
#include "service_ipc/client.hpp"

namespace core::service {

namespace fs = std::filesystem;
namespace ipc = tarnwick_service_ipc;

namespace {

// Process-wide: it only makes temporary names unique among this process's writers.
std::atomic<std::uint64_t> g_temp_name_counter{0};
constexpr std::uint64_t kSettleNs = 2'000'000'000;

}  // namespace

std::uint64_t wall_clock_ns() {
    const auto since = base::wall_now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

boost::asio::awaitable<base::Result<RuntimeFileFetch>> fetch_runtime_file(
    const owner_identity::OwnerIdentity& identity, const OwnerSession& session,
    std::string destination, std::uint64_t offset) {
    // Named: g++ 12 frees temporaries handed to a coroutine twice.
    const auto credentials = to_credentials(identity);
    const auto wire = to_wire(session);
    ipc::RuntimeFileRequest request{std::move(destination), offset};
    const auto places = service_places();
    auto reply =
        co_await ipc::client::get_runtime_file(places, credentials, wire, std::move(request));
    if (!reply) co_return base::fail(base::Error(std::string(kServiceUnreachable), reply.error()));
    if (reply->code == 1002 || reply->code == 1008) co_return RuntimeFileFetch{SessionEnded{}};
    if (reply->code != 0) co_return base::fail(reply->message);
    if (!reply->data) co_return base::fail("服务未返回运行时文件");
    if (reply->data->absent) co_return RuntimeFileFetch{FileAbsent{}};
    co_return RuntimeFileFetch{
        ChunkFetched{std::move(reply->data->hex), reply->data->len, reply->data->mtime_ns}};
}

base::Error hex_payload_error() {
    return base::Error("hex payload is malformed");
}

base::Result<std::string> decode_hex_payload(std::string_view text) {
    if (text.size() % 2 != 0) return base::fail("hex payload has an odd length");
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const char a = text[i];
        const char b = text[i + 1];
        int value = -1;
        if (a == '+') {
            value = base::text::hex_value(b);
        } else {
            const int hi = base::text::hex_value(a);
            const int lo = base::text::hex_value(b);
            if (hi >= 0 && lo >= 0) value = hi * 16 + lo;
        }
        if (value < 0) return base::fail(hex_payload_error());
        out.push_back(static_cast<char>(value));
    }
    return out;
}

base::Result<SyncTempFile> try_create_temp_file_beside(const fs::path& target,
                                                       const std::string& name) {
    const auto counter = g_temp_name_counter.fetch_add(1);
    const auto temp =
        target.parent_path() / fmt::format(".{}.sync-{}-{}.tmp", name, ::getpid(), counter);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return base::fail(
                base::Error(fmt::format("no free temporary name beside {}", target.string()))
                    .with_tag(NameTaken{}));
        }
        return base::fail(base::os_error(fmt::format("failed to create {}", temp.string()), errno));
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        const int e = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return base::fail(base::os_error(fmt::format("failed to create {}", temp.string()), e));
    }
    return SyncTempFile{temp, f};
}

boost::asio::awaitable<base::Result<SyncTempFile>> create_temp_file_beside(fs::path target) {
    auto job = [target]() -> base::Result<SyncTempFile> {
        if (target.has_parent_path()) {
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            if (ec) {
                return base::fail(
                    base::os_error(fmt::format("failed to create provider cache directory {}",
                                               target.parent_path().string()),
                                   ec));
            }
        }
        const std::string name = base::utf8::lossy(target.filename().native());
        base::Result<SyncTempFile> last = base::fail("no attempt was made");
        for (int attempt = 0; attempt < 8; ++attempt) {
            last = try_create_temp_file_beside(target, name);
            if (last || last.error().find_tag<NameTaken>() == nullptr) return last;
        }
        return last;
    };
    co_return co_await base::spawn_blocking(std::move(job));
}

boost::asio::awaitable<base::Result<RuntimeFileDownload>> download_runtime_file(
    const owner_identity::OwnerIdentity& identity, const OwnerSession& session,
    std::string destination, SyncTempFile file) {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> first_len;
    std::optional<std::uint64_t> first_mtime;
    for (;;) {
        auto fetched = co_await fetch_runtime_file(identity, session, destination, offset);
        if (!fetched) co_return std::unexpected(fetched.error());
        if (std::holds_alternative<SessionEnded>(*fetched))
            co_return RuntimeFileDownload{SessionEnded{}};
        if (std::holds_alternative<FileAbsent>(*fetched))
            co_return RuntimeFileDownload{NotCopied{}};
        auto& chunk = std::get<ChunkFetched>(*fetched);
        if (chunk.len == 0) co_return RuntimeFileDownload{NotCopied{}};
        if (chunk.mtime_ns) {
            const auto now = wall_clock_ns();
            if (*chunk.mtime_ns > now || now - *chunk.mtime_ns < kSettleNs)
                co_return RuntimeFileDownload{NotCopied{}};
        }
        if (!first_len) {
            first_len = chunk.len;
            first_mtime = chunk.mtime_ns;
        } else if (chunk.len != *first_len || chunk.mtime_ns != first_mtime) {
            co_return RuntimeFileDownload{NotCopied{}};
        }
        if (offset == chunk.len) {
            if (std::fflush(file.file) != 0 || ::fsync(::fileno(file.file)) != 0)
                co_return base::fail(base::os_error("failed to flush the copied file", errno));
            co_return RuntimeFileDownload{DownloadComplete{chunk.mtime_ns, chunk.len}};
        }
        auto bytes = decode_hex_payload(chunk.hex);
        if (!bytes) co_return base::fail(base::Error("服务返回了无效的运行时文件", bytes.error()));
        if (bytes->empty())
            co_return base::fail("the service returned an empty chunk before the end of the file");
        std::FILE* f = file.file;
        const std::size_t decoded = bytes->size();
        auto write = [f, data = std::move(*bytes)]() -> base::Status {
            if (std::fwrite(data.data(), 1, data.size(), f) != data.size())
                return base::fail(base::os_error("failed to write the copied file", errno));
            return {};
        };
        auto w = co_await base::spawn_blocking(std::move(write));
        if (!w) co_return std::unexpected(w.error());
        offset += decoded;
        if (offset > chunk.len) co_return RuntimeFileDownload{NotCopied{}};
    }
}

boost::asio::awaitable<void> remove_file_quietly(fs::path path) {
    auto job = [path] {
        std::error_code ec;
        fs::remove(path, ec);
    };
    co_await base::spawn_blocking(std::move(job));
}

}  // namespace core::service
