#include "utils/desktop_entry.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace utils::desktop_entry {

namespace fs = std::filesystem;

namespace {

// Inside a quoted argument these take a backslash.
bool reserved_in_quotes(char c) {
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

// An argument holding one of these must be quoted; one without is written bare, as some
// readers of Exec (xdg-open among them) take the first word as it stands.
bool reserved_in_argument(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// The blanks around a line's key and value (the line's own CR included).
std::string_view trim_entry(std::string_view s) {
    return base::text::trim_ascii(s, " \t\r");
}

std::string unescape_string(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:  // not an escape of string values: kept for the Exec quoting
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

}  // namespace

std::string string_value(std::string_view text) {
    return base::text::desktop_entry_escape(text);
}

std::string exec_value(const fs::path& program, std::string_view field_codes) {
    // Entries are UTF-8; a path that is not cannot be named exactly.
    const std::string path = base::utf8::lossy(program.string());
    const bool quoted = path.empty() || std::any_of(path.begin(), path.end(), reserved_in_argument);
    std::string argument = quoted ? "\"" : "";
    for (char c : path) {
        if (quoted && reserved_in_quotes(c)) argument += '\\';
        if (c == '%') argument += '%';
        argument += c;
    }
    if (quoted) argument += '"';
    std::string value = string_value(argument);
    if (!field_codes.empty()) value += " " + std::string(field_codes);
    return value;
}

std::optional<std::string> read_value(std::string_view entry, std::string_view key) {
    bool in_group = false;
    while (!entry.empty()) {
        const auto nl = entry.find('\n');
        std::string_view line = trim_entry(entry.substr(0, nl));
        entry = nl == std::string_view::npos ? std::string_view{} : entry.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || trim_entry(line.substr(0, eq)) != key) continue;
        return unescape_string(trim_entry(line.substr(eq + 1)));
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> exec_arguments(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    bool in_argument = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ') {
            if (in_argument) args.push_back(std::move(current));
            current.clear();
            in_argument = false;
        } else if (c == '"') {
            in_argument = true;
            for (++i;; ++i) {
                if (i == exec.size()) return std::nullopt;
                if (exec[i] == '"') break;
                if (exec[i] == '\\') {
                    if (i + 1 == exec.size() || !reserved_in_quotes(exec[i + 1]))
                        return std::nullopt;
                    ++i;
                }
                if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
                current += exec[i];
            }
        } else {
            in_argument = true;
            if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
            current += c;
        }
    }
    if (in_argument) args.push_back(std::move(current));
    return args;
}

base::Status write_file(const fs::path& target, const std::string& text) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return base::fail(
            base::os_error(fmt::format("failed to create {}", target.parent_path().string()), ec));
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return base::fail(
                base::os_error(fmt::format("failed to create {}", temp.string()), errno));
        out << text;
        out.flush();
        if (!out) {
            const int err = errno;
            fs::remove(temp, ec);
            return base::fail(
                base::os_error(fmt::format("failed to write {}", temp.string()), err));
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return base::fail(base::os_error(fmt::format("failed to replace {}", target.string()), ec));
    }
    return {};
}

}  // namespace utils::desktop_entry
