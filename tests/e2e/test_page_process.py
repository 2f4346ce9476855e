"""The page and its process against the window's own work, in the real window
under Xvfb: a page process that dies (killed, or stopped at its memory limit)
brings the page back and the later notice still shows; a page's beforeunload
does not hold the window's own navigation; a page that redefines the DOM
still gets the notice."""
import os
import signal
import time
import unittest
from pathlib import Path

import harness
from harness import wait_for
from hostile_page import HostilePage, read

STOPPED = ["Palvo stopped",
           "Close and reopen the app. Your saved settings remain on this computer."]


def rss_mib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    except OSError:
        pass
    return 0


class PageProcessTest(unittest.TestCase):
    def test_a_killed_page_process_brings_the_page_back_and_the_notice_shows(self):
        page = HostilePage(self, "plain", accessibility=True)
        wait_for(page.page_processes, 20, what="the page process")
        time.sleep(1)
        for pid in page.page_processes():
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: page.count("/") == 2, 20, what="the page shown again")
        page.d.wait_for_page_texts(["a plain page"])
        page.get("/end-output")
        page.d.wait_for_page_texts(STOPPED)
        page.d.screenshot("page-process-killed-then-stopped")
        page.close(self)

    def test_a_page_past_its_memory_limit_is_stopped_a_few_times_then_left(self):
        page = HostilePage(self, "memory", accessibility=True)
        most = 0
        deadline = time.monotonic() + 120
        # Shown again after each stop, three times; then the window gives up.
        while page.count("/") < 4 and time.monotonic() < deadline:
            most = max([most] + [rss_mib(pid) for pid in page.page_processes()])
            time.sleep(0.1)
        self.assertEqual(page.count("/"), 4)
        time.sleep(8)
        most = max([most] + [rss_mib(pid) for pid in page.page_processes()])
        self.assertEqual(page.count("/"), 4, "no fifth load")
        # A quarter of this machine's memory, at most 1 GiB, and what a page
        # allocating as fast as it can takes before the engine's next look
        # (half a second). Unchecked, it took the machine's memory.
        self.assertLess(most, 3072)
        page.get("/end-output")
        page.d.wait_for_page_texts(STOPPED)
        page.close(self)


class WindowsOwnWorkTest(unittest.TestCase):
    def test_a_pages_beforeunload_does_not_hold_the_next_ready_address(self):
        page = HostilePage(self, "beforeunload")
        before = page.shown_windows()
        # The user's click both arms the page's question and asks the
        # backend for a new ready line.
        page.click(190, 70)
        page.wait_request("/second")
        time.sleep(1)
        page.d.screenshot("beforeunload-second")
        self.assertEqual(page.shown_windows(), before)
        self.assertEqual(page.count("/second"), 1)
        page.close(self)

    def test_a_page_that_redefines_the_dom_still_shows_the_notice(self):
        page = HostilePage(self, "hijack", accessibility=True)
        time.sleep(1)
        page.get("/end-output")
        page.d.wait_for_page_texts(STOPPED)
        page.d.screenshot("hijack-stopped")
        page.close(self)


if __name__ == "__main__":
    harness.main()
