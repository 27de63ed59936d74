#include "enhance/seq_edits.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/text.hpp"
#include "enhance/values.hpp"

namespace enhance {

using base::YamlMapping;
using base::YamlSequence;
using base::YamlValue;

namespace {

// The name an entry is deleted by; tags are not looked through here.
std::optional<std::string_view> entry_name(const YamlValue& e) {
    if (auto s = e.as_str()) return s;
    if (const YamlMapping* m = e.as_mapping()) {
        if (const YamlValue* n = m->get("name")) return n->as_str();
    }
    return std::nullopt;
}

bool deleted(std::optional<std::string_view> name, const std::vector<std::string>& del) {
    return name && std::find(del.begin(), del.end(), *name) != del.end();
}

YamlMapping update_groups(YamlMapping config, const std::vector<std::string>& new_names,
                          const std::vector<std::string>& del) {
    auto taken = swap_remove(config, "proxy-groups");
    if (!taken) return config;
    YamlSequence* old_groups = taken->as_sequence_mut();
    if (!old_groups) {
        set(config, "proxy-groups", std::move(*taken));
        return config;
    }
    YamlSequence groups;
    groups.reserve(old_groups->size());
    bool placed = false;
    for (YamlValue& entry : *old_groups) {
        YamlMapping* group = entry.as_mapping_mut();
        if (!group) {
            groups.push_back(std::move(entry));
            continue;
        }
        std::optional<YamlSequence> members;
        if (auto value = swap_remove(*group, "proxies")) {
            if (YamlSequence* list = value->as_sequence_mut()) {
                members.emplace();
                for (YamlValue& m : *list) {
                    auto s = m.as_str();
                    if (s && deleted(s, del)) continue;
                    members->push_back(std::move(m));
                }
            } else {
                set(*group, "proxies", std::move(*value));
            }
        }
        if (!placed && !new_names.empty()) {
            const YamlValue* type = group->get("type");
            const auto type_text = type ? type->untagged().as_str() : std::nullopt;
            const std::string lowered =
                type_text ? base::text::ascii_lower(*type_text) : std::string();
            if (type_text && (lowered == "select" || lowered == "selector")) {
                std::unordered_set<std::string_view> seen(new_names.begin(), new_names.end());
                YamlSequence list;
                list.reserve(new_names.size() + (members ? members->size() : 0));
                for (const auto& n : new_names) list.emplace_back(n);
                if (members) {
                    for (YamlValue& m : *members) {
                        auto s = m.as_str();
                        if (s && seen.contains(*s)) continue;
                        list.push_back(std::move(m));
                    }
                }
                members = std::move(list);
                placed = true;
            }
        }
        if (members) set(*group, "proxies", YamlValue(std::move(*members)));
        groups.push_back(std::move(entry));
    }
    set(config, "proxy-groups", YamlValue(std::move(groups)));
    return config;
}

}  // namespace

std::vector<std::string> collect_proxy_names(const std::vector<YamlValue>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        if (auto s = e.as_str()) {
            out.emplace_back(*s);
        } else if (const YamlMapping* m = e.as_mapping()) {
            const YamlValue* n = m->get("name");
            if (auto name = n ? n->untagged().as_str() : std::nullopt) out.emplace_back(*name);
        }
    }
    return out;
}

YamlMapping apply_seq_edit(SeqMap edits, YamlMapping config, std::string_view key) {
    const bool proxies = key == "proxies";
    std::vector<std::string> new_names;
    if (proxies) {
        std::unordered_set<std::string> seen;
        auto add = [&](std::vector<std::string> names) {
            for (auto& n : names) {
                if (seen.insert(n).second) new_names.push_back(std::move(n));
            }
        };
        add(collect_proxy_names(edits.prepend));
        add(collect_proxy_names(edits.append));
    }

    YamlSequence result = std::move(edits.prepend);
    if (auto old = swap_remove(config, key)) {
        if (YamlSequence* list = old->as_sequence_mut()) {
            result.reserve(result.size() + list->size() + edits.append.size());
            for (YamlValue& e : *list) {
                if (deleted(entry_name(e), edits.delete_)) continue;
                result.push_back(std::move(e));
            }
        }
    }
    for (YamlValue& e : edits.append) result.push_back(std::move(e));
    set(config, key, YamlValue(std::move(result)));

    if (proxies) config = update_groups(std::move(config), new_names, edits.delete_);
    return config;
}

YamlMapping apply_seq_edits(YamlMapping config, std::optional<ChainItem> rules,
                            std::optional<ChainItem> proxies, std::optional<ChainItem> groups) {
    if (rules) {
        if (auto* c = std::get_if<RulesContent>(&rules->content)) {
            config = apply_seq_edit(std::move(c->edits), std::move(config), "rules");
        }
    }
    if (proxies) {
        if (auto* c = std::get_if<ProxiesContent>(&proxies->content)) {
            config = apply_seq_edit(std::move(c->edits), std::move(config), "proxies");
        }
    }
    if (groups) {
        if (auto* c = std::get_if<GroupsContent>(&groups->content)) {
            config = apply_seq_edit(std::move(c->edits), std::move(config), "proxy-groups");
        }
    }
    return config;
}

}  // namespace enhance
