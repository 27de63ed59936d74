// Versions, download sources and the updater's settings.
#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "core/service/version.hpp"
#include "core/updater.hpp"
#include "core/updater/internal.hpp"
#include "utils/url.hpp"

namespace core::updater {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_without_zeros) {
    if (s.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        const std::string_view part =
            s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        if (numeric_without_zeros && all_digits(part) && part.size() > 1 && part.front() == '0')
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        out.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

int compare_numbers(std::string_view a, std::string_view b) {
    // Digits only, any length: strip leading zeros, then longer is larger.
    auto strip = [](std::string_view s) {
        const auto nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
    };
    const auto x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_pre(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return 1;  // a release ranks above its pre-releases
    if (b.empty()) return -1;
    const auto x = split_dots(a), y = split_dots(b);
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        const bool dx = all_digits(x[i]), dy = all_digits(y[i]);
        int c = 0;
        if (dx && dy)
            c = compare_numbers(x[i], y[i]);
        else if (dx != dy)
            c = dx ? -1 : 1;
        else
            c = x[i] < y[i] ? -1 : (x[i] > y[i] ? 1 : 0);
        if (c != 0) return c;
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

int compare_build(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty()) return -1;  // no build metadata ranks below some
    if (b.empty()) return 1;
    const auto x = split_dots(a), y = split_dots(b);
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        const bool dx = all_digits(x[i]), dy = all_digits(y[i]);
        int c = 0;
        if (dx && dy) {
            c = compare_numbers(x[i], y[i]);
            // Equal value: fewer leading zeros (the shorter text) ranks lower.
            if (c == 0 && x[i].size() != y[i].size()) c = x[i].size() < y[i].size() ? -1 : 1;
        } else if (dx != dy) {
            c = dx ? -1 : 1;
        } else {
            c = x[i] < y[i] ? -1 : (x[i] > y[i] ? 1 : 0);
        }
        if (c != 0) return c;
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

int compare(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    if (int c = compare_pre(a.pre, b.pre); c != 0) return c;
    return compare_build(a.build, b.build);
}

std::string_view strip_v(std::string_view s) {
    while (s.starts_with('v')) s.remove_prefix(1);
    return s;
}

}  // namespace

base::Result<Version> parse_version(std::string_view text) {
    Version v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != core.npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return base::failf("invalid version {}", text);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != core.npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return base::failf("invalid version {}", text);
        core = core.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.');
        if ((i < 2) == (dot == core.npos)) return base::failf("invalid version {}", text);
        if (!parse_number(core.substr(0, dot), *parts[i]))
            return base::failf("invalid version {}", text);
        core = dot == core.npos ? std::string_view{} : core.substr(dot + 1);
    }
    return v;
}

std::string canonical_text(const Version& v) {
    std::string s = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre.empty()) s += "-" + v.pre;
    if (!v.build.empty()) s += "+" + v.build;
    return s;
}

bool should_update(const Version& current, const Version& remote) {
    if (compare(remote, current) > 0) return true;
    return compare_version_text(canonical_text(current), canonical_text(remote));
}

bool compare_version_text(std::string_view installed, std::string_view candidate) {
    installed = strip_v(installed);
    candidate = strip_v(candidate);
    const auto plus = installed.find('+');
    if (plus == std::string_view::npos || plus + 1 >= installed.size()) return false;
    const auto base = installed.substr(0, plus);
    if (base.find('-') != std::string_view::npos) return false;
    return candidate == base;
}

bool cached_is_newer(std::string_view running, std::string_view cached) {
    return compare_version_text(running, cached) ||
           !core::service::compare_versions(cached, running);
}

void Updater::set_default_comparator(VersionComparator comparator) {
    std::lock_guard lock(settings_mutex_);
    comparator_ = std::move(comparator);
}

VersionComparator Updater::default_comparator() const {
    std::lock_guard lock(settings_mutex_);
    return comparator_;
}

void Updater::configure(UpdaterSettings s) {
    std::lock_guard lock(settings_mutex_);
    settings_ = std::move(s);
}

UpdaterSettings Updater::settings() const {
    std::lock_guard lock(settings_mutex_);
    return settings_;
}

std::vector<std::string> download_sources(std::string_view url) {
    return download_sources(url, kMirrorPrefixes, kCodeHostPrefix);
}

std::vector<std::string> download_sources(std::string_view url,
                                          std::span<const std::string_view> mirrors,
                                          std::string_view code_host) {
    const std::string t(url);
    std::string_view direct = t;
    for (auto prefix : mirrors) {
        if (direct.starts_with(prefix)) {
            direct.remove_prefix(prefix.size());
            break;
        }
    }
    std::vector<std::string> out{t};
    if (!direct.starts_with(code_host)) return out;
    auto add = [&out](const std::string& text) {
        auto parsed = utils::url::parse(text);
        if (!parsed) return;
        std::string serial = parsed->to_string();
        if (std::find(out.begin(), out.end(), serial) == out.end())
            out.push_back(std::move(serial));
    };
    for (auto prefix : mirrors) add(std::string(prefix) + std::string(direct));
    add(std::string(direct));
    return out;
}

}  // namespace core::updater
