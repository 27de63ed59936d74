# Downloads leave the machine through libcurl (OpenSSL flavour).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
tw_module_link(utils PkgConfig::CURL)

# The web-PKI root set of the TLS fallback is compiled in from the build machine's
# Mozilla bundle, so it does not depend on the store of the machine that runs us.
set(TW_ROOTS_BUNDLE /etc/ssl/certs/ca-certificates.crt)
set(TW_BUILTIN_ROOTS_PEM "")
if(EXISTS ${TW_ROOTS_BUNDLE})
  file(READ ${TW_ROOTS_BUNDLE} TW_BUILTIN_ROOTS_PEM)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/builtin_roots.cpp.in
               ${CMAKE_BINARY_DIR}/generated/builtin_roots.cpp @ONLY)
add_library(tw_builtin_roots STATIC ${CMAKE_BINARY_DIR}/generated/builtin_roots.cpp)
tw_module_link(utils tw_builtin_roots)
