"""A hostile backend page against the engine's own features, in the real
window under Xvfb: it saves no file, its context menu loads nothing, it opens
no dialog and reaches no system browser by itself, and no open dialog holds
up the exit."""
import signal
import time
import unittest

import harness
from harness import wait_for
from hostile_page import HostilePage, read


class DownloadsTest(unittest.TestCase):
    def test_no_page_saves_changes_or_removes_a_file(self):
        page = HostilePage(self, "downloads")
        # The page's script runs to its last step: every try left it in place.
        page.wait_request("/alive?still=downloads", 30)
        time.sleep(1)
        page.d.screenshot("hostile-downloads")
        page.assert_home_untouched(self)
        self.assertEqual(page.windows_named("^Ketra Palvo$"), [page.wid])
        page.close(self)


class ContextMenuTest(unittest.TestCase):
    def test_the_menu_offers_nothing_that_loads_opens_or_saves(self):
        page = HostilePage(self, "menu")
        time.sleep(1.5)
        before = page.shown_windows()
        # A link and an image: nothing is left of their menus, so none opens;
        # whatever item the keys would reach, nothing loads.
        for x, y in ((120, 70), (100, 220)):
            page.click(x, y, button=3)
            time.sleep(0.8)
            self.assertEqual(page.shown_windows(), before, (x, y))
            for keys in (["Down", "Return"], ["Down", "Down", "Return"], ["Up", "Return"]):
                page.click(x, y, button=3)
                time.sleep(0.3)
                page.d.x(["xdotool", "key", *keys])
                time.sleep(0.5)
        # A text field keeps what edits it.
        page.click(200, 362, button=3)
        wait_for(lambda: page.shown_windows() - before, 10, what="the field's menu")
        page.d.screenshot("hostile-menu-field")
        page.d.x(["xdotool", "key", "Escape"])
        wait_for(lambda: page.shown_windows() == before, 10, what="the menu to close")

        time.sleep(1)
        self.assertNotIn("elsewhere", read(page.requests))
        self.assertEqual(read(page.requests).count("backend /image.svg"), 1)
        self.assertEqual(read(page.browser), "")
        page.assert_home_untouched(self)
        self.assertEqual(page.windows_named("^Ketra Palvo$"), [page.wid])
        page.close(self)


# Where the dialog page's controls are, inside the window.
PRINT_BUTTON = (190, 70)
FILE_INPUT = (100, 170)
COLOUR_INPUT = (190, 270)


class DialogsTest(unittest.TestCase):
    def test_a_page_opens_no_dialog_by_itself(self):
        page = HostilePage(self, "dialogs")
        before = page.shown_windows()
        page.wait_request("/asked")
        time.sleep(2)
        page.d.screenshot("hostile-dialogs-timer")
        self.assertEqual(page.shown_windows(), before)
        page.close(self)

    def test_no_dialog_the_user_opened_holds_up_the_exit(self):
        # The print dialog runs a loop of its own; the file chooser does not.
        for control, title, end in ((PRINT_BUTTON, "^Print$", signal.SIGTERM),
                                    (PRINT_BUTTON, "^Print$", signal.SIGINT),
                                    (PRINT_BUTTON, "^Print$", "close"),
                                    (FILE_INPUT, "^Select File$", signal.SIGTERM),
                                    (COLOUR_INPUT, ".", signal.SIGINT)):
            with self.subTest(title=title, end=str(end)):
                page = HostilePage(self, "dialogs")
                page.wait_request("/asked")
                before = page.shown_windows()
                page.click(*control)
                wait_for(lambda: page.shown_windows() - before, 20, what="the dialog")
                dialogs = [w for w in page.windows_named(title) if w != page.wid]
                self.assertTrue(dialogs, title)
                page.d.screenshot("hostile-dialog-open-" + title.strip("^$.") + str(end))
                started = time.monotonic()
                if end == "close":
                    page.d.close_by_window_manager(page.wid)
                else:
                    page.app.send_signal(end)
                code = page.app.wait(timeout=10)
                self.assertLess(time.monotonic() - started, 5)
                page.assert_stopped_last(self, code)


class PopupsAndFramesTest(unittest.TestCase):
    def test_only_the_users_clicks_reach_the_system_browser(self):
        page = HostilePage(self, "popups")
        page.wait_request("/opened")
        time.sleep(1.5)
        page.d.screenshot("hostile-popups")
        # Thirty timer popups, scripted clicks and every frame: nothing opened.
        # The page's own frame loads (and is kept from going outside); frames
        # of other origins never even load.
        self.assertEqual(read(page.browser), "")
        self.assertNotIn("elsewhere", read(page.requests))
        self.assertIn("backend /own-frame", read(page.requests))

        page.click(190, 70)
        wait_for(lambda: read(page.browser), 20, what="the clicked window.open")
        page.click(150, 165)
        wait_for(lambda: read(page.browser).count("\n") >= 2, 20, what="the clicked link")
        time.sleep(1)
        self.assertEqual(read(page.browser),
                         "https://example.com/clicked-open\nhttps://example.com/clicked-blank\n")
        self.assertEqual(page.windows_named("^Ketra Palvo$"), [page.wid])
        page.close(self)


if __name__ == "__main__":
    harness.main()
