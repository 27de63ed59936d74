// The tray menu as a com.canonical.dbusmenu tree: numbered entries, their properties and
// the layout replies. Plain data on the main thread; the item (tray_host.cpp) serves it.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/tray_menu.hpp"

namespace shell::tray {

// dbusmenu's "shortcut": [["Control", "Shift", "p"]] for "CmdOrControl+Shift+P"; nothing
// for a key text the desktop cannot read.
std::optional<std::vector<std::string>> shortcut_keys(const std::string& accelerator);

class DbusMenuTree {
  public:
    DbusMenuTree() { set({}); }
    // The nodes point into the menu it holds.
    DbusMenuTree(const DbusMenuTree&) = delete;
    DbusMenuTree& operator=(const DbusMenuTree&) = delete;

    // Replaces the whole tree; the entries get ids never used before, so a click on an id
    // of an older tree finds nothing instead of another entry. Returns the new revision.
    std::uint32_t set(const core::tray::Menu& menu);
    std::uint32_t revision() const { return revision_; }

    // The reply of GetLayout: (u(ia{sv}av)); nothing for an unknown parent.
    GVariant* layout(int parent, int depth, const std::vector<std::string>& names) const;
    // The entries' a{sv}; nothing for an unknown id.
    GVariant* properties(int id, const std::vector<std::string>& names) const;
    // The menu id of a clickable entry; nothing for a submenu, a separator or an id the
    // tree does not hold.
    std::optional<std::string> action_id(int id) const;
    bool contains(int id) const { return nodes_.contains(id); }

  private:
    struct Node {
        const core::tray::MenuItem* item = nullptr;  // none for the root
        std::vector<int> children;
    };
    int add(const core::tray::MenuItem& item);
    GVariant* node_layout(int id, int depth, const std::vector<std::string>& names) const;

    core::tray::Menu menu_;
    std::map<int, Node> nodes_;
    int next_id_ = 1;
    std::uint32_t revision_ = 0;
};

}  // namespace shell::tray
