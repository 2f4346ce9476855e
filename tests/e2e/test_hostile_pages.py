"""A hostile backend page against the engine's own features, in the real
window under Xvfb: it saves no file, its context menu loads nothing, it opens
no dialog and reaches no system browser by itself, and no open dialog holds
up the exit."""
import os
import signal
import time
import unittest
from pathlib import Path

import harness
from harness import Desktop, wait_for

BACKENDS = Path(__file__).resolve().parent / "backends"
HOSTILE = BACKENDS / "hostile.py"
KEPT = b"the user's own report, not to be touched\n"


def read(path):
    return path.read_text() if path.exists() else ""


def files_under(root):
    # The session bus that the desktop starts on demand keeps its address in
    # the home folder: the system's, not a page's.
    return {p.relative_to(root): p.read_bytes() for p in root.rglob("*")
            if p.is_file() and p.relative_to(root).parts[0] != ".dbus"}


class HostilePage:
    """The shell with the hostile backend showing one of its pages."""

    def __init__(self, test, scenario):
        self.d = d = Desktop(backend=HOSTILE)
        test.addCleanup(d.stop)
        self.requests = d.root / "requests.txt"
        self.stdin = d.root / "stdin.txt"
        self.browser = d.install_recording_browser()
        # The user's download folder, with a file of the name the page uses.
        self.downloads = d.home / "Downloads"
        self.downloads.mkdir()
        (d.root / "config" / "user-dirs.dirs").write_text(
            'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        (self.downloads / "report.txt").write_bytes(KEPT)
        self.home_before = files_under(d.home)
        self.app = d.launch(env={"KP_HOSTILE": scenario, "KP_E2E_REQUESTS": str(self.requests),
                                 "KP_E2E_STDIN": str(self.stdin)})
        self.wid = d.main_window()
        wait_for(lambda: "backend /\n" in read(self.requests), 20, what="the page")
        self.window_origin = d.window_origin(self.wid)

    def wait_request(self, path, timeout=20):
        wait_for(lambda: f"backend {path}" in read(self.requests), timeout, what=path)

    def click(self, x, y, button=1):
        self.d.x(["xdotool", "mousemove", "--window", self.wid, str(x), str(y)], check=True)
        time.sleep(0.2)
        self.d.x(["xdotool", "click", str(button)], check=True)

    def shown_windows(self):
        """Every viewable window straight under the root: frames of managed
        windows, dialogs, and the override-redirect menus."""
        tree = self.d.x(["xwininfo", "-root", "-children"], check=True)
        ids = [line.split()[0] for line in tree.splitlines() if line.strip().startswith("0x")]
        shown = set()
        for wid in ids:
            if "IsViewable" in self.d.x(["xwininfo", "-id", wid]):
                shown.add(wid)
        return shown

    def windows_named(self, pattern):
        return self.d.x(["xdotool", "search", "--onlyvisible", "--name", pattern]).split()

    def assert_home_untouched(self, test):
        test.assertEqual((self.downloads / "report.txt").read_bytes(), KEPT)
        test.assertEqual(files_under(self.d.home), self.home_before)

    def assert_stopped_last(self, test, code):
        test.assertEqual(code, 0)
        wait_for(lambda: read(self.stdin).endswith("<end>\n"), 10, what="the end of input")
        test.assertTrue(read(self.stdin).endswith("\nstop\n<end>\n"), read(self.stdin))


class DownloadsTest(unittest.TestCase):
    def test_no_page_saves_changes_or_removes_a_file(self):
        page = HostilePage(self, "downloads")
        # The page's script runs to its last step: every try left it in place.
        page.wait_request("/alive?still=downloads", 30)
        time.sleep(1)
        page.d.screenshot("hostile-downloads")
        page.assert_home_untouched(self)
        self.assertEqual(page.windows_named("^Ketra Palvo$"), [page.wid])
        page.d.close_window(page.wid)
        page.assert_stopped_last(self, page.app.wait(timeout=10))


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
        page.d.close_window(page.wid)
        page.assert_stopped_last(self, page.app.wait(timeout=10))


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
        page.d.close_window(page.wid)
        page.assert_stopped_last(self, page.app.wait(timeout=10))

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
        self.assertEqual(read(page.browser), "")
        self.assertNotIn("elsewhere", read(page.requests))
        self.assertNotIn("backend /own-frame", read(page.requests))

        page.click(190, 70)
        wait_for(lambda: read(page.browser), 20, what="the clicked window.open")
        page.click(150, 165)
        wait_for(lambda: read(page.browser).count("\n") >= 2, 20, what="the clicked link")
        time.sleep(1)
        self.assertEqual(read(page.browser),
                         "https://example.com/clicked-open\nhttps://example.com/clicked-blank\n")
        self.assertEqual(page.windows_named("^Ketra Palvo$"), [page.wid])
        page.d.close_window(page.wid)
        page.assert_stopped_last(self, page.app.wait(timeout=10))


if __name__ == "__main__":
    harness.main()
