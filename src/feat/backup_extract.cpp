// Reading a backup archive back: the shared checked extraction, with the members the
// program's own archives hold.
#include <archive.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "feat/backup.hpp"
#include "utils/archive.hpp"
#include "utils/dirs.hpp"

namespace feat::backup {

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Only what the program's own archives hold.
bool expected_member(const utils::archive::MemberName& n) {
    const auto& c = n.components;
    if (n.directory) return c.size() == 1 && c[0] == "profiles";
    if (c.size() == 2) return c[0] == "profiles";
    return c.size() == 1 && std::find(std::begin(kConfigFiles), std::end(kConfigFiles), c[0]) !=
                                std::end(kConfigFiles);
}

}  // namespace

base::Status extract_archive(const fs::path& archive_path, const fs::path& dest,
                             const ExtractLimits& limits) {
    std::error_code ec;
    const auto archive_size = fs::file_size(archive_path, ec);
    if (ec)
        return base::fail(base::os_error(
            fmt::format("failed to open {}", utils::dirs::display(archive_path)), ec));

    utils::archive::Utf8Locale utf8;
    ArchivePtr a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    // Names without the UTF-8 flag are code page 437, as the format says.
    archive_read_set_options(a.get(), "zip:hdrcharset=CP437");
    if (archive_read_open_filename(a.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
        return base::failf("Invalid backup archive: {}", utils::archive::archive_text(a.get()));

    const utils::archive::ExtractRules rules{"Backup archive", "backup archive", &expected_member,
                                             false};
    return utils::archive::extract_entries(a.get(), archive_size, dest, limits, rules);
}

}  // namespace feat::backup
