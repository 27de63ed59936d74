// The page's read-only route to the application's own files on disk (icons and the icon
// cache): a request names a file by its absolute path, and only regular files lying inside
// one of the given directories, after every link is followed, are answered.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::local_files {

// A file's address on the page's own origin: this prefix, then its absolute path with
// every byte outside the unreserved set percent-encoded ("/" kept).
inline constexpr std::string_view kRoute = "/local-file";
// Icons are small; a file past this is refused rather than read into memory.
inline constexpr std::size_t kMaxFileBytes = 16u << 20;

enum class Refusal {
    NotPlain,  // not absolute, an empty, "." or ".." segment (also encoded), a NUL
    Missing,   // no such file
    Outside,   // its real path, links followed, lies in no root
    NotFile,   // a directory or another kind of file
};

// The path a request names (the target's path after kRoute, still encoded), resolved and
// checked against the roots' real paths.
std::expected<std::filesystem::path, Refusal> resolve(
    std::string_view encoded, const std::vector<std::filesystem::path>& roots);

// The type the bytes show (image signatures and SVG text), else the one an image file
// suffix names, else "application/octet-stream": nothing else is served as what it claims.
std::string file_type(std::string_view bytes, std::string_view path);

// The address a page uses for the file, as the route above reads it.
std::string address_of(const std::filesystem::path& file);

struct Reply {
    int status = 200;  // 200, 403 (outside the roots or not a plain path), 404, 413
    std::string content_type;
    std::string body;
};

class LocalFiles {
  public:
    // Asked on each request, so a root made after start-up is found.
    using Roots = std::function<std::vector<std::filesystem::path>()>;
    explicit LocalFiles(Roots roots) : roots_(std::move(roots)) {}

    // Whether a request target (path and query) is for this route.
    static bool handles(std::string_view target);
    // The answer to a GET of `target`.
    Reply serve(std::string_view target) const;

  private:
    Roots roots_;
};

}  // namespace shell::local_files
