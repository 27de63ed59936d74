#include "shell/sni_menu.hpp"

#include <gdk/gdk.h>

#include <algorithm>

#include "shell/desktop.hpp"

namespace shell::tray {

using core::tray::MenuItem;

namespace {

// Hosts read "_" as the mnemonic mark; a name's own "_" is written twice.
std::string mnemonic_label(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

GVariant* item_properties(const MenuItem* item, const std::vector<std::string>& names) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    auto put = [&](const char* name, GVariant* value) {
        if (wanted(names, name))
            g_variant_builder_add(&b, "{sv}", name, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    if (item == nullptr) {
        put("children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&b);
    }
    using Kind = MenuItem::Kind;
    if (item->kind == Kind::Separator) {
        put("type", g_variant_new_string("separator"));
        return g_variant_builder_end(&b);
    }
    put("label", g_variant_new_string(mnemonic_label(item->label).c_str()));
    // Absent means enabled.
    if (!item->enabled) put("enabled", g_variant_new_boolean(FALSE));
    if (item->kind == Kind::Check) {
        put("toggle-type", g_variant_new_string("checkmark"));
        put("toggle-state", g_variant_new_int32(item->checked ? 1 : 0));
    }
    if (item->kind == Kind::Submenu) put("children-display", g_variant_new_string("submenu"));
    if (item->accelerator) {
        if (auto keys = shortcut_keys(*item->accelerator)) {
            GVariantBuilder one;
            g_variant_builder_init(&one, G_VARIANT_TYPE("as"));
            for (const auto& k : *keys) g_variant_builder_add(&one, "s", k.c_str());
            GVariantBuilder all;
            g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
            g_variant_builder_add_value(&all, g_variant_builder_end(&one));
            put("shortcut", g_variant_builder_end(&all));
        }
    }
    return g_variant_builder_end(&b);
}

}  // namespace

std::optional<std::vector<std::string>> shortcut_keys(const std::string& accelerator) {
    auto keys = shell::parse_accelerator(accelerator);
    if (!keys) return std::nullopt;
    const char* name = gdk_keyval_name(keys->key);
    if (name == nullptr) return std::nullopt;
    std::vector<std::string> out;
    if (keys->modifiers & GDK_CONTROL_MASK) out.emplace_back("Control");
    if (keys->modifiers & GDK_MOD1_MASK) out.emplace_back("Alt");
    if (keys->modifiers & GDK_SHIFT_MASK) out.emplace_back("Shift");
    if (keys->modifiers & GDK_MOD4_MASK) out.emplace_back("Super");
    out.emplace_back(name);
    return out;
}

std::uint32_t DbusMenuTree::set(const core::tray::Menu& menu) {
    menu_ = menu;
    nodes_.clear();
    Node root;
    for (const auto& item : menu_) root.children.push_back(add(item));
    nodes_[0] = std::move(root);
    return ++revision_;
}

int DbusMenuTree::add(const MenuItem& item) {
    const int id = next_id_++;
    Node node{.item = &item, .children = {}};
    for (const auto& child : item.children) node.children.push_back(add(child));
    nodes_[id] = std::move(node);
    return id;
}

GVariant* DbusMenuTree::node_layout(int id, int depth,
                                    const std::vector<std::string>& names) const {
    const Node& node = nodes_.at(id);
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0)
        for (int child : node.children)
            g_variant_builder_add(&children, "v",
                                  node_layout(child, depth < 0 ? -1 : depth - 1, names));
    return g_variant_new("(i@a{sv}av)", id, item_properties(node.item, names), &children);
}

GVariant* DbusMenuTree::layout(int parent, int depth, const std::vector<std::string>& names) const {
    if (!nodes_.contains(parent)) return nullptr;
    return g_variant_new("(u@(ia{sv}av))", revision_, node_layout(parent, depth, names));
}

GVariant* DbusMenuTree::properties(int id, const std::vector<std::string>& names) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return nullptr;
    return item_properties(it->second.item, names);
}

std::optional<std::string> DbusMenuTree::action_id(int id) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end() || it->second.item == nullptr) return std::nullopt;
    const MenuItem& item = *it->second.item;
    if (item.kind == MenuItem::Kind::Separator || item.kind == MenuItem::Kind::Submenu)
        return std::nullopt;
    return item.id;
}

}  // namespace shell::tray
