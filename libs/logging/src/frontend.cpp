#include <array>

#include "logging/log.hpp"

namespace logging {

std::string_view tag(LogCategory category) {
    static constexpr auto tags = std::to_array<std::string_view>(
        {"[Cmd]", "[Core]", "[Config]", "[Setup]", "[System]", "[SysSignal]", "[Service]",
         "[Hotkey]", "[Window]", "[Tray]", "[Timer]", "[Frontend]", "[Backup]", "[File]",
         "[Lightweight]", "[Network]", "[ProxMode]", "[Validate]", "[Tarnwick]"});
    return tags[static_cast<std::size_t>(category)];
}

bool enabled(Level level, std::string_view target) {
    return corvane::facade::enabled(level, target);
}

void dispatch(Level level, std::string_view target, const Callsite& site,
              std::string_view message) {
    corvane::facade::log({level, target, message, site.module_path, site.file, site.line});
}

namespace {
// Start of the project-relative part: the last "libs/" or "src/" path segment.
std::size_t project_root(std::string_view file, std::string_view seg) {
    std::size_t best = std::string_view::npos;
    for (std::size_t pos = file.find(seg); pos != std::string_view::npos;
         pos = file.find(seg, pos + 1))
        if (pos == 0 || file[pos - 1] == '/') best = pos;
    return best;
}

std::string to_module(std::string_view rel) {
    if (auto dot = rel.rfind('.'); dot != std::string_view::npos && rel.find('/', dot) == rel.npos)
        rel = rel.substr(0, dot);
    std::string out;
    for (char c : rel) {
        if (c == '/')
            out += "::";
        else
            out += c;
    }
    return out;
}
}  // namespace

std::string_view source_path_of(std::string_view file) {
    std::size_t libs = project_root(file, "libs/");
    std::size_t src = project_root(file, "src/");
    if (libs != std::string_view::npos && (src == std::string_view::npos || libs < src))
        return file.substr(libs);
    if (src != std::string_view::npos) return file.substr(src);
    return file;
}

std::string module_path_of(std::string_view file) {
    std::string_view rel = source_path_of(file);
    if (rel.starts_with("libs/")) {
        rel.remove_prefix(5);
        std::size_t slash = rel.find('/');
        std::string name(rel.substr(0, slash));
        if (slash == std::string_view::npos) return name;
        rel.remove_prefix(slash + 1);
        if (rel.starts_with("src/")) rel.remove_prefix(4);
        std::string inner = to_module(rel);
        return inner.empty() ? name : name + "::" + inner;
    }
    if (rel.starts_with("src/")) {
        rel.remove_prefix(4);
        if (rel == "lib.cpp") return "app_lib";
        if (rel == "main.cpp") return "tarnwick";
        return "app_lib::" + to_module(rel);
    }
    auto slash = rel.rfind('/');
    return to_module(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

namespace {
thread_local std::string_view t_span;
}

Span::Span(std::string_view name, std::initializer_list<std::string_view> fields)
    : previous_(t_span) {
    t_span = name;
    fields_.reserve(fields.size());
    for (auto f : fields) fields_.push_back({f, std::nullopt});
}
bool Span::record(std::string_view field, std::string value) {
    for (auto& f : fields_) {
        if (f.name != field) continue;
        f.value = std::move(value);
        return true;
    }
    return false;
}
std::optional<std::string_view> Span::field(std::string_view name) const {
    for (const auto& f : fields_) {
        if (f.name == name && f.value) return std::string_view(*f.value);
    }
    return std::nullopt;
}
Span::~Span() {
    t_span = previous_;
}
std::string_view current_span() {
    return t_span;
}

}  // namespace logging
