// The two records in which the system speaks about the operating system's proxy setting,
// and the package's error classification.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"

namespace netveil {

// A fixed proxy server.
struct Zuzudodu {
    std::string host;
    // The bypass list as one text (";"- or ","-separated patterns, "<local>" for local names);
    // a desktop's own list reads back ","-separated.
    std::string bypass;
    std::uint16_t port = 0;
    bool enable = false;
    bool operator==(const Zuzudodu&) const = default;
};

// An automatic configuration (PAC) URL.
struct Autoproxy {
    std::string url;
    bool enable = false;
    bool operator==(const Autoproxy&) const = default;
};

// `Zuzudodu { host: "h", bypass: "b", port: 1, enable: true }`
std::string debug_form(const Zuzudodu& z);
std::string debug_form(const Autoproxy& a);

struct WriteProgress {
    std::uint8_t completed = 0;
    std::uint8_t total = 0;
};
// `WriteProgress { completed: 1, total: 2 }`
std::string debug_form(const WriteProgress& p);

enum class ErrorKind {
    ParseStr,
    Io,
    NetworkInterface,
    NotSupport,
    RequiresAdminPrivileges,
    ProxyWrite,
    SystemCall,
};

// The classification a base::Error of this package carries as its tag; found anywhere in a
// chain with `find_error`.
struct Error {
    ErrorKind kind = ErrorKind::Io;
    WriteProgress progress;  // ProxyWrite only
};

base::Error make_error(ErrorKind kind, std::string message);
// Part of the settings were written (`progress.completed` of `progress.total`) when
// `source` stopped the write.
base::Error proxy_write_error(WriteProgress progress, base::Error source);
const Error* find_error(const base::Error& e);
// Whether any error of this package in the chain is of `kind`.
bool has_error_kind(const base::Error& e, ErrorKind kind);
// The debug form of the first error of this package in the chain, by its kind:
// `ParseStr("...")`, `Io(Os { code: 2, message: "..." })`, `NotSupport`,
// `ProxyWrite { progress: WriteProgress { .. }, source: .. }`; an error of no kind of
// this package prints its chained text quoted.
std::string debug_form(const base::Error& e);
// A ProxyWrite error that had already written part of the settings.
bool partly_written(const base::Error& e);

// The bypass list as the desktop's ignore-hosts entries: split at ";" and ",", blanks
// around each entry dropped, empty entries left out, "<local>" (any letter case) spelled
// out as "localhost", "127.0.0.0/8" and "::1"; the order is kept and each entry is there
// once.
std::vector<std::string> ignore_hosts(std::string_view bypass);
// Entries as one bypass text, joined by ",": what KDE's NoProxyFor holds.
std::string join_bypass(const std::vector<std::string>& entries);
// What a desktop that stores the list as entries gives back for `bypass`.
std::string stored_bypass(std::string_view bypass);
// The entries of `first`, then those of `second` that `first` lacks, as one text; "<local>"
// is kept as written.
std::string merge_bypass(std::string_view first, std::string_view second);

}  // namespace netveil

template <>
struct fmt::formatter<netveil::Zuzudodu> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const netveil::Zuzudodu& z, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(netveil::debug_form(z), ctx);
    }
};

template <>
struct fmt::formatter<netveil::Autoproxy> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const netveil::Autoproxy& a, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(netveil::debug_form(a), ctx);
    }
};
