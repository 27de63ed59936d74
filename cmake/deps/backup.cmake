# Backup archives and update packages: libarchive reads them back (stored, deflate, bzip2, xz, zstd members);
# zlib's CRC-32 checks what the archive writer stores, and zlib unpacks the core's gzip package.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
tw_module_link(utils PkgConfig::ZLIB)
tw_module_link(utils PkgConfig::LIBARCHIVE)
