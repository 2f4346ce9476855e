#include "framework/gtk/page_menu.hpp"

namespace fw::gtk {

bool is_page_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      return true;
    default:
      return false;
  }
}

std::vector<bool> kept_menu_items(const std::vector<WebKitContextMenuAction>& actions) {
  std::vector<bool> keep(actions.size(), false);
  std::size_t pending_separator = actions.size();  // none
  bool kept_any = false;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (actions[i] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) {
      if (kept_any && pending_separator == actions.size()) pending_separator = i;
      continue;
    }
    if (!is_page_action(actions[i])) continue;
    if (pending_separator != actions.size()) keep[pending_separator] = true;
    pending_separator = actions.size();
    keep[i] = true;
    kept_any = true;
  }
  return keep;
}

}  // namespace fw::gtk
