// Unpacking an archive that came from outside, with every entry checked before it is
// written: its name stays below the destination (no "..", root, drive or name Windows
// refuses), no link, no device, no encryption, the owner's list of expected members, and
// sizes within bounds. libarchive decodes the container and the members; every refusal
// is ours. Backups and update packages share these checks.
#pragma once

#include <locale.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct archive;  // libarchive's reader

namespace utils::archive {

namespace fs = std::filesystem;

// What one archive may unpack to. The ratio bounds the whole unpacked size against the
// archive's own size (plus one MiB, so small archives are not refused for headers).
struct ExtractLimits {
    std::size_t max_entries = 10'000;
    std::uint64_t max_entry_bytes = 256ull << 20;
    std::uint64_t max_total_bytes = 1ull << 30;
    std::uint64_t max_ratio = 100;
};

// A member name split into its plain components.
struct MemberName {
    std::vector<std::string> components;
    bool directory = false;
};

// Refuses a name that would leave the destination or that Windows refuses.
base::Result<MemberName> check_name(std::string_view name);

// How the owner words its refusals and which members it takes.
struct ExtractRules {
    // "Backup archive" / "backup archive": the capitalised and the running form.
    std::string_view title = "Archive";
    std::string_view noun = "archive";
    // Members the owner's own archives hold; the rest is refused.
    std::function<bool(const MemberName&)> expected;
    // Keeps the owner's execute bits (programs); otherwise files are 0600.
    bool keep_exec = false;
};

// Reads every entry of an opened reader into `dest` (created when missing), under a
// Utf8Locale the caller took before opening it. Blocks. On a
// failure what was written so far stays in `dest`: give it a directory of its own.
base::Status extract_entries(::archive* reader, std::uint64_t archive_size, const fs::path& dest,
                             const ExtractLimits& limits, const ExtractRules& rules);

std::string archive_text(::archive* reader);

// libarchive converts member names through the thread's locale, set up when the reader is
// opened: a UTF-8 one keeps UTF-8 names intact and lets code page 437 names be converted,
// whatever the process's locale. Hold one from before opening until the last entry.
class Utf8Locale {
  public:
    Utf8Locale();
    ~Utf8Locale();
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

  private:
    locale_t locale_;
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// The one file of a gzip stream held in memory, handed to `sink` piece by piece. The
// stream's CRC-32 and length are checked at its end; a stream that is not gzip, is cut
// short, is corrupt, has data after its end or unpacks to more than `max_bytes` fails,
// possibly after some pieces were handed over. A sink's error ends it as it stands.
base::Status gunzip(std::string_view bytes, std::uint64_t max_bytes,
                    const std::function<base::Status(std::string_view)>& sink);

// A .tar.gz held in memory, unpacked under the same checks.
base::Status extract_tar_gz(std::string_view bytes, const fs::path& dest,
                            const ExtractLimits& limits, const ExtractRules& rules);

}  // namespace utils::archive
