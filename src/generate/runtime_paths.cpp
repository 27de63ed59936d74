#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"
#include "generate/runtime_bundle.hpp"
#include "logging/log.hpp"
#include "platform/sha256.hpp"
#include "utils/dirs.hpp"

namespace generate::runtime_bundle {

namespace {

bool is_sep(char c) {
    return c == '\\' || c == '/';
}
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string replace_backslashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Up to the next separator (only '\' inside verbatim paths).
std::size_t next_sep(std::string_view s, std::size_t from, bool verbatim) {
    for (std::size_t i = from; i < s.size(); ++i)
        if (verbatim ? s[i] == '\\' : is_sep(s[i])) return i;
    return s.size();
}

bool exists_on_host(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Is `p` at or below `root`, comparing component by component? The part below it.
std::optional<fs::path> below(const fs::path& p, const fs::path& root) {
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // trailing separator of the root
        if (pi == p.end() || *pi != *ri) return std::nullopt;
    }
    fs::path rest;
    for (; pi != p.end(); ++pi) rest /= *pi;
    return rest;
}

fs::path host_path(const WinPath& w) {
    std::string s = w.has_root ? "/" : "";
    bool first = true;
    for (const auto& c : w.components) {
        if (!first) s += '/';
        s += c.text;
        first = false;
    }
    return fs::path(s);
}

base::Result<std::string> destination_of(const WinPath& w, std::string_view traverse_msg) {
    if (w.prefix != PrefixKind::None || w.has_root) return base::fail(std::string(traverse_msg));
    std::string out;
    for (const auto& c : w.components) {
        if (c.kind == ComponentKind::CurDir) continue;
        if (c.kind == ComponentKind::ParentDir) return base::fail(std::string(traverse_msg));
        if (!out.empty()) out += '/';
        out += c.text;
    }
    if (out.empty()) return base::fail("local runtime provider destination is empty");
    return replace_backslashes(utils::dirs::display(fs::path(out)));
}

constexpr std::string_view kLocalTraverse =
    "local runtime provider destination traverses outside the runtime";

// The debug form's string: only quotes, backslashes and line feeds take a backslash.
std::string_view debug_string_escape(unsigned char c, char*) {
    return c == '"' || c == '\\' || c == '\n' ? base::text::backslash_escape(c)
                                              : std::string_view();
}

}  // namespace

bool WinPath::has_parent_dir() const {
    return std::any_of(components.begin(), components.end(),
                       [](const PathComponent& c) { return c.kind == ComponentKind::ParentDir; });
}

WinPath parse_path(std::string_view s) {
    WinPath w;
    std::size_t pos = 0;
    bool verbatim = false;
    if (s.starts_with("\\\\?\\")) {
        verbatim = true;
        std::string_view rest = s.substr(4);
        if (rest.starts_with("UNC\\")) {
            std::size_t a = next_sep(s, 8, true);
            std::size_t b = a < s.size() ? next_sep(s, a + 1, true) : s.size();
            w.prefix = PrefixKind::VerbatimUnc;
            pos = b;
        } else if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':' &&
                   (rest.size() == 2 || rest[2] == '\\')) {
            w.prefix = PrefixKind::VerbatimDisk;
            pos = 6;
        } else {
            w.prefix = PrefixKind::Verbatim;
            pos = next_sep(s, 4, true);
        }
        w.has_root = true;
    } else if (s.starts_with("\\\\.\\")) {
        w.prefix = PrefixKind::DeviceNs;
        pos = next_sep(s, 4, false);
        w.has_root = true;
    } else if (s.starts_with("\\\\") && s.size() > 2 && !is_sep(s[2])) {
        std::size_t a = next_sep(s, 2, false);
        std::size_t b = a < s.size() ? next_sep(s, a + 1, false) : s.size();
        w.prefix = PrefixKind::Unc;
        pos = b;
        w.has_root = true;
    } else if (s.size() >= 2 && is_letter(s[0]) && s[1] == ':') {
        w.prefix = PrefixKind::Disk;
        pos = 2;
    }
    w.prefix_text = std::string(s.substr(0, pos));
    if (w.prefix == PrefixKind::None || w.prefix == PrefixKind::Disk) {
        if (pos < s.size() && is_sep(s[pos])) w.has_root = true;
    }
    bool first = true;
    while (pos < s.size()) {
        std::size_t end = next_sep(s, pos, verbatim);
        std::string_view comp = s.substr(pos, end - pos);
        pos = end < s.size() ? end + 1 : end;
        if (comp.empty()) continue;
        if (comp == "..") {
            w.components.push_back({ComponentKind::ParentDir, ".."});
        } else if (comp == ".") {
            // Only a leading "." of a relative path is kept as such; elsewhere it is noise.
            if (first && w.prefix == PrefixKind::None && !w.has_root)
                w.components.push_back({ComponentKind::CurDir, "."});
        } else {
            w.components.push_back({ComponentKind::Normal, std::string(comp)});
        }
        first = false;
    }
    return w;
}

base::Result<std::string> local_destination(std::string_view relative) {
    return destination_of(parse_path(relative), kLocalTraverse);
}

base::Result<std::string> check_destination_inside(const fs::path& root, std::string_view path) {
    WinPath w = parse_path(path);
    if (w.has_parent_dir())
        return base::fail("runtime provider destination traverses outside the runtime");
    if (!w.absolute_on_host()) return destination_of(w, kLocalTraverse);
    // A drive, share or device path names nothing on this host.
    if (w.prefix != PrefixKind::None)
        return base::failf("runtime provider path has no existing ancestor: {}", path);
    fs::path current = host_path(w);
    std::vector<fs::path> remembered;
    while (!exists_on_host(current)) {
        if (!current.has_filename() || !current.has_parent_path() || current == current.root_path())
            return base::failf("runtime provider path has no existing ancestor: {}", path);
        remembered.push_back(current.filename());
        current = current.parent_path();
    }
    std::error_code ec;
    fs::path rebuilt = fs::canonical(current, ec);
    if (ec) return base::fail(base::os_error(utils::dirs::display(current), ec));
    for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) rebuilt /= *it;
    auto rest = below(rebuilt, root);
    if (!rest)
        return base::failf("runtime provider path is outside the config root: {}",
                           utils::dirs::display(rebuilt));
    return local_destination(rest->generic_string());
}

base::Result<fs::path> copy_local_provider(const fs::path& root, std::string_view path) {
    WinPath w = parse_path(path);
    fs::path joined;
    if (w.absolute_on_host())
        joined = w.prefix == PrefixKind::None ? host_path(w) : fs::path(std::string(path));
    else if (w.prefix != PrefixKind::None)
        joined = fs::path(std::string(path));
    else
        joined = root / host_path(w);
    std::error_code ec;
    fs::path canonical = w.prefix == PrefixKind::None ? fs::canonical(joined, ec) : fs::path();
    if (w.prefix != PrefixKind::None)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec)
        return base::fail(base::os_error(
            fmt::format("local runtime provider is unavailable: {}", utils::dirs::display(joined)),
            ec));
    if (!below(canonical, root))
        return base::failf("local runtime provider is outside the config root: {}",
                           utils::dirs::display(canonical));
    return canonical;
}

std::string unique_cache_name(std::string_view label, std::string_view source,
                              std::set<std::string>& claimed) {
    std::string input(label);
    input.push_back('\0');
    input.append(source);
    const std::string digits = platform::sha256_hex(input);
    std::size_t cut = label.find_last_of("/\\");
    std::string_view dir =
        cut == std::string_view::npos ? std::string_view() : label.substr(0, cut + 1);
    std::string_view last = cut == std::string_view::npos ? label : label.substr(cut + 1);
    std::string ext;
    if (auto dot = last.rfind('.'); dot != std::string_view::npos && dot != 0)
        ext = std::string(last.substr(dot));
    for (int attempt = 0;; ++attempt) {
        std::string suffix = attempt == 0 ? "" : fmt::format("-{}", attempt);
        std::string name =
            replace_backslashes(fmt::format("{}qel-{}{}{}", dir, digits, suffix, ext));
        if (claimed.insert(name).second) return name;
    }
}

std::string debug_notation(const base::YamlValue& v) {
    switch (v.kind()) {
        case base::YamlKind::Null:
            return "Null";
        case base::YamlKind::Bool:
            return fmt::format("Bool({})", *v.as_bool());
        case base::YamlKind::Number:
            if (v.is_u64()) return fmt::format("Number({})", *v.as_u64());
            if (v.is_f64()) return fmt::format("Number({})", *v.as_f64());
            return fmt::format("Number({})", *v.as_i64());
        case base::YamlKind::String: {
            std::string out = "String(\"";
            base::text::append_escaped(out, v.source_text(), debug_string_escape);
            return out + "\")";
        }
        case base::YamlKind::Sequence:
            return "Sequence";
        case base::YamlKind::Mapping:
            return "Mapping";
        case base::YamlKind::Tagged:
            return fmt::format("TaggedValue({})", v.as_tagged()->tag);
    }
    return "";
}

base::Status relocate_provider_paths(base::YamlMapping& config, const fs::path& root_dir) {
    std::error_code ec;
    fs::path root = fs::canonical(root_dir, ec);
    if (ec) return base::fail(base::os_error(utils::dirs::display(root_dir), ec));

    struct Claim {
        std::map<std::string, std::vector<std::pair<std::string_view, base::YamlValue>>> by_url;
        bool has_other = false;
    };
    std::map<std::string, Claim> claims;
    std::set<std::string> claimed;
    constexpr std::string_view kSections[] = {"proxy-providers", "rule-providers"};

    for (std::string_view section : kSections) {
        const base::YamlValue* sec = config.get(section);
        if (!sec) continue;
        const base::YamlMapping* providers = sec->untagged().as_mapping();
        if (!providers) continue;
        for (const auto& [key, value] : *providers) {
            const base::YamlMapping* p = value.untagged().as_mapping();
            if (!p) continue;
            const base::YamlValue* path_v = p->get("path");
            auto path = path_v ? path_v->untagged().as_str() : std::nullopt;
            if (!path) continue;
            const base::YamlValue* type_v = p->get("type");
            auto type = type_v ? type_v->untagged().as_str() : std::nullopt;
            bool remote = type && *type == "http";
            const base::YamlValue* url_v = p->get("url");
            auto url = url_v ? url_v->untagged().as_str() : std::nullopt;

            base::Result<std::string> dest = base::fail("");
            if (remote) {
                dest = check_destination_inside(root, *path);
            } else {
                auto local = copy_local_provider(root, *path);
                std::optional<fs::path> rest = local ? below(*local, root) : std::nullopt;
                if (rest) dest = local_destination(rest->generic_string());
                if (!dest) dest = check_destination_inside(root, *path);
            }
            if (!dest) continue;
            claimed.insert(*dest);
            Claim& claim = claims[*dest];
            if (remote && url)
                claim.by_url[std::string(*url)].emplace_back(section, key);
            else
                claim.has_other = true;
        }
    }

    for (auto& [dest, claim] : claims) {
        if (claim.by_url.size() < 2 || claim.has_other) continue;
        for (auto& [url, providers] : claim.by_url) {
            std::string name = unique_cache_name(dest, url, claimed);
            for (auto& [section, key] : providers) {
                base::YamlValue* p =
                    config.get_mut(section)->untagged_mut().as_mapping_mut()->get_mut(key);
                p->untagged_mut().as_mapping_mut()->insert(base::YamlValue("path"),
                                                           base::YamlValue(name));
                TLOG_WARN(Config, "provider {}/{} shared cache {} with another source; using {}",
                          section, debug_notation(key), dest, name);
            }
        }
    }
    return {};
}

}  // namespace generate::runtime_bundle
