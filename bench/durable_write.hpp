// The bare durable replacement of a file, the peer of the application's own saves: the text
// written to a new file beside the target, synced and renamed over it; with `sync_dir`, the
// directory synced after the rename too, as the application's saves do.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

inline void durable_write(const std::filesystem::path& target, const std::string& text,
                          bool sync_dir = false) {
    const std::string temp = target.string() + ".peer";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
    if (::rename(temp.c_str(), target.c_str()) != 0) std::abort();
    if (!sync_dir) return;
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) std::abort();
}

}  // namespace bench
