# WebDAV backups: libxml2 reads the PROPFIND listing (only in core/backup_propfind.cpp).
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
tw_module_link(core PkgConfig::LIBXML2)
