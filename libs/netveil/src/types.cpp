#include "netveil/types.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/text.hpp"

namespace netveil {

std::string debug_form(const Zuzudodu& z) {
    return fmt::format("Zuzudodu {{ host: {}, bypass: {}, port: {}, enable: {} }}",
                       base::text::debug_quote(z.host), base::text::debug_quote(z.bypass), z.port,
                       z.enable);
}

std::string debug_form(const Autoproxy& a) {
    return fmt::format("Autoproxy {{ url: {}, enable: {} }}", base::text::debug_quote(a.url),
                       a.enable);
}

std::string debug_form(const WriteProgress& p) {
    return fmt::format("WriteProgress {{ completed: {}, total: {} }}", p.completed, p.total);
}

namespace {

// The link that carries the classification itself, not one of its causes.
const base::Error* classified_link(const base::Error& e) {
    for (const base::Error* link = &e; link != nullptr; link = link->cause()) {
        const Error* here = link->find_tag<Error>();
        if (here == nullptr) return nullptr;
        const Error* below = link->cause() ? link->cause()->find_tag<Error>() : nullptr;
        if (here != below) return link;
    }
    return nullptr;
}

// The operating system's error as its own diagnostic form: its code when one is kept.
std::string os_form(const base::Error& e) {
    if (const auto code = e.code())
        return fmt::format("Os {{ code: {}, message: {} }}", code.value(),
                           base::text::debug_quote(code.message()));
    return fmt::format("Custom {{ message: {} }}", base::text::debug_quote(e.chained()));
}

}  // namespace

std::string debug_form(const base::Error& e) {
    const base::Error* link = classified_link(e);
    if (link == nullptr) return base::text::debug_quote(e.chained());
    const Error& tag = *link->find_tag<Error>();
    switch (tag.kind) {
        case ErrorKind::ParseStr:
            return fmt::format("ParseStr({})", base::text::debug_quote(link->message()));
        case ErrorKind::Io:
            return fmt::format("Io({})", os_form(*link));
        case ErrorKind::NetworkInterface:
            return "NetworkInterface";
        case ErrorKind::NotSupport:
            return "NotSupport";
        case ErrorKind::RequiresAdminPrivileges:
            return "RequiresAdminPrivileges";
        case ErrorKind::ProxyWrite: {
            const std::string source = link->cause() ? debug_form(*link->cause()) : "None";
            return fmt::format("ProxyWrite {{ progress: {}, source: {} }}",
                               debug_form(tag.progress), source);
        }
        case ErrorKind::SystemCall:
            return fmt::format("SystemCall({})", os_form(*link));
    }
    return base::text::debug_quote(e.chained());
}

base::Error make_error(ErrorKind kind, std::string message) {
    return base::Error(std::move(message)).with_tag(Error{kind, {}});
}

base::Error proxy_write_error(WriteProgress progress, base::Error source) {
    auto text = fmt::format("the proxy setting was written to {} of {} places", progress.completed,
                            progress.total);
    return base::Error(std::move(text), std::move(source))
        .with_tag(Error{ErrorKind::ProxyWrite, progress});
}

const Error* find_error(const base::Error& e) {
    return e.find_tag<Error>();
}

bool has_error_kind(const base::Error& e, ErrorKind kind) {
    for (const base::Error* link = &e; link != nullptr; link = link->cause()) {
        const Error* tag = link->find_tag<Error>();
        if (tag == nullptr) return false;
        if (tag->kind == kind) return true;
    }
    return false;
}

bool partly_written(const base::Error& e) {
    const auto* n = find_error(e);
    return n != nullptr && n->kind == ErrorKind::ProxyWrite && n->progress.completed != 0;
}

namespace {

bool is_local_token(std::string_view s) {
    constexpr std::string_view token = "<local>";
    if (s.size() != token.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != token[i]) return false;
    }
    return true;
}

// The entries of `bypass` appended to `out` in order, each text once.
void add_entries(std::vector<std::string>& out, std::string_view bypass, bool spell_out_local) {
    const auto add = [&out](std::string_view entry) {
        if (std::find(out.begin(), out.end(), entry) == out.end()) out.emplace_back(entry);
    };
    std::size_t start = 0;
    while (start <= bypass.size()) {
        std::size_t end = bypass.find_first_of(";,", start);
        if (end == std::string_view::npos) end = bypass.size();
        auto entry = base::text::trim_ascii(bypass.substr(start, end - start));
        if (spell_out_local && is_local_token(entry)) {
            for (std::string_view local : {"localhost", "127.0.0.0/8", "::1"}) add(local);
        } else if (!entry.empty()) {
            add(entry);
        }
        start = end + 1;
    }
}

}  // namespace

std::vector<std::string> ignore_hosts(std::string_view bypass) {
    std::vector<std::string> out;
    add_entries(out, bypass, true);
    return out;
}

std::string join_bypass(const std::vector<std::string>& entries) {
    return fmt::format("{}", fmt::join(entries, ","));
}

std::string stored_bypass(std::string_view bypass) {
    return join_bypass(ignore_hosts(bypass));
}

std::string merge_bypass(std::string_view first, std::string_view second) {
    std::vector<std::string> out;
    add_entries(out, first, false);
    add_entries(out, second, false);
    return join_bypass(out);
}

}  // namespace netveil
