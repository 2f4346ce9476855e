"""The real shell with the demo backend: the window moves to the backend's
page, status lines arrive, outside links go to the system browser, and the
backend gets "stop" at exit."""
import time
import unittest
from pathlib import Path

import harness
from harness import Desktop, wait_for

STATUS_LINE = (b'{"configured":false,"status":"Unsigned preview: signed updates are not '
               b'configured yet."}\n')
BACKENDS = Path(__file__).resolve().parent / "backends"
START_PAGE_BACKGROUND = (0x10, 0x20, 0x1E)
# What the window shows, element by element, as a person reads it.
STARTING = ["Ketra Palvo", "Opening your Palvo\u2026",
            "Your settings and local records stay on this computer."]
SLOW_START = ["Ketra Palvo",
              "Palvo is taking longer to start. Close and reopen it if this continues.",
              "Your settings and local records stay on this computer."]
STOPPED = ["Palvo stopped",
           "Close and reopen the app. Your saved settings remain on this computer."]


def lines(path):
    return path.read_bytes().splitlines(keepends=True) if path.exists() else []


class DemoBackendTest(unittest.TestCase):
    def test_the_whole_road(self):
        d = Desktop()
        self.addCleanup(d.stop)
        browser = d.install_recording_browser()
        record = d.root / "stdin-record"
        app = d.launch(env={"KETRA_DEMO_RECORD": str(record)})
        wid = d.main_window()

        # The start-up status line, exactly once per ready line.
        wait_for(lambda: len(lines(record)) >= 1, 20, what="the start-up status line")
        self.assertEqual(len(STATUS_LINE), 89)
        self.assertEqual(lines(record), [STATUS_LINE])
        time.sleep(1.5)
        d.screenshot("backend-page")

        # The page's button asks for a check: one more whole status line.
        d.keys(wid, "Tab", "Return")
        wait_for(lambda: len(lines(record)) >= 2, 20, what="the check's status line")
        self.assertEqual(lines(record), [STATUS_LINE, STATUS_LINE])

        # A link with target _blank goes to the system browser, not a window.
        d.keys(wid, "Tab", "Return")
        wait_for(lambda: browser.exists() and browser.read_text().strip(), 20,
                 what="the recording browser")
        self.assertEqual(browser.read_text(), "https://example.com/\n")
        ids = d.x(["xdotool", "search", "--onlyvisible", "--name", "^Ketra Palvo$"]).split()
        self.assertEqual(ids, [wid])

        # A plain outside link is refused in the window and opened outside.
        d.keys(wid, "Tab", "Return")
        wait_for(lambda: browser.read_text().count("\n") >= 2, 20, what="the second open")
        self.assertEqual(browser.read_text(), "https://example.com/\nhttps://example.com/\n")

        # The window stayed on the backend's page: its button still works.
        d.keys(wid, "shift+Tab", "shift+Tab", "Return")
        wait_for(lambda: len(lines(record)) >= 3, 20, what="a check after the links")
        d.screenshot("backend-page-after-links")

        d.close_window(wid)
        self.assertEqual(app.wait(timeout=10), 0)
        wait_for(lambda: record.read_bytes().endswith(b"stop\n"), 10, what="stop")
        self.assertEqual(lines(record), [STATUS_LINE] * 3 + [b"stop\n"])


class FailingBackendTest(unittest.TestCase):
    def test_a_backend_that_ends_at_once_gives_the_stopped_page(self):
        d = Desktop(backend=BACKENDS / "exits_at_once.py")
        self.addCleanup(d.stop)
        d.start_accessibility()
        app = d.launch()
        wid = d.main_window()
        d.wait_for_page_texts(STOPPED)
        # The tree is read before the page paints: the picture waits for it.
        d.wait_for_colour(wid, 40, 700, START_PAGE_BACKGROUND, "stopped-page")
        # At exit the write of "stop" fails quietly: a normal end.
        d.close_window(wid)
        self.assertEqual(app.wait(timeout=10), 0)

    def test_a_backend_that_never_announces_gets_the_slow_start_notice(self):
        d = Desktop(backend=BACKENDS / "never_ready.py")
        self.addCleanup(d.stop)
        d.start_accessibility()
        app = d.launch()
        wid = d.main_window()
        d.wait_for_page_texts(STARTING)
        d.wait_for_colour(wid, 40, 700, START_PAGE_BACKGROUND, "slow-start-before")
        # The notice comes 30 s after the backend's start.
        d.wait_for_page_texts(SLOW_START, timeout=60)
        d.wait_for_colour(wid, 40, 700, START_PAGE_BACKGROUND, "slow-start-after")
        d.close_window(wid)
        self.assertEqual(app.wait(timeout=10), 0)


if __name__ == "__main__":
    harness.main()
