# SHA-256 from Nettle: a plain function with no library start-up, where OpenSSL's first
# digest would load its configuration and providers into an otherwise idle process.
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
tw_module_link(platform PkgConfig::NETTLE)
