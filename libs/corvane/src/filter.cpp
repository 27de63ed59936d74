#include "corvane/filter.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "base/text.hpp"

namespace corvane {

namespace {
constexpr std::array<std::string_view, 4> kQuieted = {kWebViewTarget, kWsAsyncTarget,
                                                      kWsProtocolTarget, kShellTarget};

bool is_reserved(std::string_view target) {
    auto hit = [&](std::string_view r) {
        return target == r || (target.size() > r.size() + 1 && target.starts_with(r) &&
                               target.substr(r.size(), 2) == "::");
    };
    return std::any_of(kQuieted.begin(), kQuieted.end(), hit) || hit(kPluginTarget);
}

bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ':' || c == '.' || c == '-';
    });
}
}  // namespace

Overrides parse_env_directives(std::string_view value) {
    Overrides out;
    std::size_t pos = 0;
    while (true) {
        std::size_t comma = value.find(',', pos);
        std::string_view piece = base::text::trim_unicode(
            value.substr(pos, comma == std::string_view::npos ? value.npos : comma - pos));
        std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos) {
            DirectiveOverride d;
            d.target.assign(piece.substr(0, eq));
            std::string_view level_text = piece.substr(eq + 1);
            if (level_text.empty()) {
                d.level = Level::Trace;
            } else if (auto l = parse_level(level_text)) {
                d.level = *l;
            } else {
                d.level = std::string(level_text);
            }
            out.push_back(std::move(d));
        }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return out;
}

base::Result<Filter> Filter::parse(std::string_view directives) {
    Filter f;
    f.text_ = std::string(directives);
    std::size_t pos = 0;
    while (pos <= directives.size()) {
        std::size_t comma = directives.find(',', pos);
        std::string_view piece =
            directives.substr(pos, comma == std::string_view::npos ? directives.npos : comma - pos);
        pos = comma == std::string_view::npos ? directives.size() + 1 : comma + 1;
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string_view target = eq == piece.npos ? piece : piece.substr(0, eq);
        std::optional<Level> level;
        if (eq == piece.npos) {
            if ((level = parse_level_name(piece))) {
                f.fallback_ = *level;
                continue;
            }
            level = Level::Trace;
        } else {
            std::string_view level_text = piece.substr(eq + 1);
            level = parse_level(level_text);
            if (!level)
                return base::failf("invalid filter directive `{}`: unknown level `{}`", piece,
                                   level_text);
        }
        if (!valid_target(target))
            return base::failf("invalid filter directive `{}`: invalid target `{}`", piece, target);
        auto same = std::find_if(f.directives_.begin(), f.directives_.end(),
                                 [&](const Directive& d) { return d.target == target; });
        if (same != f.directives_.end())
            same->level = *level;
        else
            f.directives_.push_back({std::string(target), *level});
    }
    std::stable_sort(
        f.directives_.begin(), f.directives_.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    f.max_ = f.fallback_;
    for (const auto& d : f.directives_)
        if (!passes(d.level, f.max_)) f.max_ = d.level;
    return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
    for (const auto& d : directives_)
        if (target.starts_with(d.target)) return level != Level::Off && passes(level, d.level);
    return level != Level::Off && passes(level, fallback_);
}

std::string default_directive_text(Level level, const Overrides& overrides) {
    std::string text;
    for (const auto& o : overrides) {
        if (is_reserved(o.target.view())) continue;
        text += o.target.view();
        text += '=';
        if (const auto* l = std::get_if<Level>(&o.level))
            text += level_name(*l);
        else
            text += std::get<std::string>(o.level);
        text += ',';
    }
    text += level_name(level);
    for (auto t : kQuieted) {
        text += ',';
        text += t;
        text += "=off";
    }
    text += ',';
    text += kPluginTarget;
    text += '=';
    text += level_name(level);
    return text;
}

base::Result<Filter> default_directives(Level level, const Overrides& overrides) {
    return Filter::parse(default_directive_text(level, overrides));
}

Filter build_filter(Level level, const Overrides& overrides) {
    auto f = default_directives(level, overrides);
    if (f) return std::move(*f);
    std::string line = fmt::format("corvane: ignoring invalid {} directives: {}\n", kFilterEnvVar,
                                   f.error().message());
    std::fwrite(line.data(), 1, line.size(), stderr);
    return std::move(*default_directives(level, {}));
}

base::Status reload_filter(const FilterHandle& handle, Level level) {
    static const Overrides kNone;
    Filter next = build_filter(level, handle.overrides ? *handle.overrides : kNone);
    auto holder = handle.holder.lock();
    if (!holder) return base::fail("failed to reload tracing filter: subscriber no longer exists");
    Level max = next.max_level();
    {
        std::unique_lock lock(holder->mu);
        holder->filter = std::move(next);
    }
    if (holder->on_replace) holder->on_replace(max);
    return {};
}

}  // namespace corvane
