# Icon images the interface caches are checked by decoding them (PNG, ICO, BMP).
pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
tw_module_link(feat PkgConfig::PIXBUF)
