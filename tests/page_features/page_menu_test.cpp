/*
 * Tests the context-menu filter fw::gtk::kept_menu_items and its per-action test
 * fw::gtk::is_page_action. kept applies the returned keep mask to rebuild the menu the user would
 * see. The cases are menus the engine builds for what was clicked. A sweep over the action enum
 * checks that only editing, selection and the INPUT_METHODS through IGNORE_GRAMMAR span count as
 * page actions.
 */
#include "framework/gtk/page_menu.hpp"

#include <gtest/gtest.h>

namespace {

using Actions = std::vector<WebKitContextMenuAction>;

// kept_menu_items returns one flag per item, in menu order; the loop indexes it by the menu's
// positions.
Actions kept(const Actions& menu) {
  Actions out;
  auto keep = fw::gtk::kept_menu_items(menu);
  for (std::size_t i = 0; i < menu.size(); ++i)
    if (keep[i]) out.push_back(menu[i]);
  return out;
}

// Separators carry NO_ACTION.
constexpr auto separator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Menus as the engine builds them for what was clicked.
TEST(PageMenu, KeepsOnlyWhatActsOnThePage) {
  struct Case {
    const char* what;
    Actions menu, expected;
  };
  // The expectations keep a separator only when kept items stand on both sides of it. In the
  // spelling menu, INSERT_EMOJI and FONT_MENU are dropped; the separator between SELECT_ALL and
  // INPUT_METHODS stays, but the one after UNICODE goes.
  const Case cases[] = {
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {}},
      {"an image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
       {}},
      {"the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"selected text in a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        separator, WEBKIT_CONTEXT_MENU_ACTION_COPY, separator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a misspelt word in a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        separator,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
        separator,
        WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
        WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        separator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        separator,
        WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
        separator,
        WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU,
        separator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
        separator, WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
        WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, separator, WEBKIT_CONTEXT_MENU_ACTION_CUT,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        separator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, separator,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
      {"media",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY},
       {}},
      {"a frame and the application's own items",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_CUSTOM},
       {}},
      {"separators only", {separator, separator}, {}},
      {"nothing", {}, {}},
  };
  // A menu left with only separators or nothing becomes empty.
  for (const auto& c : cases) EXPECT_EQ(kept(c.menu), c.expected) << c.what;
}

// Steps through the enum values from NO_ACTION to PASTE_AS_PLAIN_TEXT as integers; NO_ACTION, the
// separator, must not count as a page action.
TEST(PageMenu, EveryActionThatLoadsOpensSavesOrInspectsIsDropped) {
  for (int a = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
       a <= WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT; ++a) {
    auto action = static_cast<WebKitContextMenuAction>(a);
    bool page_only = action == WEBKIT_CONTEXT_MENU_ACTION_COPY ||
                     action == WEBKIT_CONTEXT_MENU_ACTION_CUT ||
                     action == WEBKIT_CONTEXT_MENU_ACTION_PASTE ||
                     action == WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT ||
                     action == WEBKIT_CONTEXT_MENU_ACTION_DELETE ||
                     action == WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL ||
                     (action >= WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS &&
                      action <= WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR);
    EXPECT_EQ(fw::gtk::is_page_action(action), page_only) << a;
  }
  // CUSTOM is checked on its own, apart from the loop.
  EXPECT_FALSE(fw::gtk::is_page_action(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM));
}

}  // namespace
