// The page's context menu keeps what acts on the page itself (clipboard,
// selection, spelling, input methods) and nothing that loads, opens, saves,
// downloads or inspects.
#pragma once

#include <webkit2/webkit2.h>

#include <vector>

namespace fw::gtk {

bool is_page_action(WebKitContextMenuAction action);

// Which items of a menu stay, by stock action: page actions, and separators
// only where they fall between two kept items.
std::vector<bool> kept_menu_items(const std::vector<WebKitContextMenuAction>& actions);

}  // namespace fw::gtk
