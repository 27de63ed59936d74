// Small ZIP tools for the backup tests: archives made with libarchive (links, compression,
// encryption), a reader of the central directory as it lies on disk, and a byte-for-byte
// picture of a directory tree. Header only: the programs that include it link libarchive
// through the application.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch_dir.hpp"

namespace tw_test::zip {

namespace fs = std::filesystem;

struct Member {
    enum class Kind { File, Dir, Symlink };
    std::string name;
    std::string data;  // file contents, or the link's target
    Kind kind = Kind::File;
};

struct WriteOptions {
    bool deflate = false;
    bool encrypt = false;
};

// Writes the members in order with libarchive's ZIP writer.
inline void write_libarchive(const fs::path& path, const std::vector<Member>& members,
                             WriteOptions options = {}) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(
        a, options.deflate ? "zip:compression=deflate" : "zip:compression=store");
    if (options.encrypt) {
        if (archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK ||
            archive_write_set_passphrase(a, "secret") != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a));
    }
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_mtime(e, 1'700'000'000, 0);
        switch (m.kind) {
            case Member::Kind::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_perm(e, 0644);
                archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
                break;
            case Member::Kind::Dir:
                archive_entry_set_filetype(e, AE_IFDIR);
                archive_entry_set_perm(e, 0755);
                break;
            case Member::Kind::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_perm(e, 0777);
                archive_entry_set_symlink(e, m.data.c_str());
                break;
        }
        if (archive_write_header(a, e) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a));
        if (m.kind == Member::Kind::File && !m.data.empty())
            archive_write_data(a, m.data.data(), m.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// One record of the central directory, with the CRC its local header states.
struct Central {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::uint32_t external = 0;
    std::uint32_t local_crc = 0;
    std::uint32_t local_size = 0;
    std::uint16_t local_extra = 0;
    std::string data;  // the stored bytes
};

inline std::uint32_t le(const std::string& s, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}

inline std::vector<Central> read_central(const fs::path& path) {
    const std::string z = tw_test::read_file(path);
    const std::size_t end = z.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) throw std::runtime_error("no end record");
    const std::size_t count = le(z, end + 10, 2);
    std::size_t at = le(z, end + 16, 4);
    std::vector<Central> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (le(z, at, 4) != 0x02014b50) throw std::runtime_error("bad central record");
        Central c;
        c.flags = static_cast<std::uint16_t>(le(z, at + 8, 2));
        c.method = static_cast<std::uint16_t>(le(z, at + 10, 2));
        c.crc = le(z, at + 16, 4);
        c.compressed = le(z, at + 20, 4);
        c.size = le(z, at + 24, 4);
        const std::size_t name_len = le(z, at + 28, 2);
        const std::size_t extra_len = le(z, at + 30, 2);
        const std::size_t comment_len = le(z, at + 32, 2);
        c.external = le(z, at + 38, 4);
        const std::size_t local = le(z, at + 42, 4);
        c.name = z.substr(at + 46, name_len);
        c.local_crc = le(z, local + 14, 4);
        c.local_size = le(z, local + 22, 4);
        c.local_extra = static_cast<std::uint16_t>(le(z, local + 28, 2));
        c.data = z.substr(local + 30 + le(z, local + 26, 2) + c.local_extra, c.compressed);
        out.push_back(std::move(c));
        at += 46 + name_len + extra_len + comment_len;
    }
    return out;
}

// Every entry below `dir`, without following links: "d" for a directory, "l:<target>" for
// a link, "f:<bytes>" for a file.
inline std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        const auto rel = fs::relative(it->path(), dir).generic_string();
        const auto st = it->symlink_status();
        if (fs::is_symlink(st))
            out[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st))
            out[rel] = "d";
        else
            out[rel] = "f:" + tw_test::read_file(it->path());
    }
    return out;
}

}  // namespace tw_test::zip
