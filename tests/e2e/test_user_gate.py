"""The system browser opens for what the user did, in the real window under
Xvfb with a recording browser: a click opens one address, also after the
page has asked its backend; a page by itself opens nothing, by any road; the
page's own frames load; answering the page's alert asks for nothing."""
import time
import unittest

import harness
from harness import wait_for
from hostile_page import HostilePage, read

# The awaited page's buttons, inside the window.
FETCHED, WAITED, MANY, LATE, FLOODING = ((190, 70 + 100 * i) for i in range(5))


class OpenerFollowsTheUserTest(unittest.TestCase):
    def test_a_page_by_itself_reaches_no_browser(self):
        page = HostilePage(self, "flood")
        page.wait_request("/flooded")
        time.sleep(1.5)
        page.d.screenshot("gate-flood")
        # 200 popups at load and from a timer, 40 rounds of location, form
        # submits and scripted clicks, a meta refresh and an outside frame.
        self.assertEqual(read(page.browser), "")
        self.assertEqual(page.count("/"), 1, "the page stayed")
        self.assertEqual(page.windows_named("^Ketra Palvo$"), [page.wid])
        page.close(self)

    def test_each_click_opens_one_address_also_after_an_await(self):
        page = HostilePage(self, "awaited")
        expected = []

        def click_opens(control, address):
            page.click(*control)
            expected.append(address + "\n")
            wait_for(lambda: read(page.browser).count("\n") >= len(expected), 20, what=address)
            time.sleep(1)  # whatever else the click would bring has come
            self.assertEqual(read(page.browser), "".join(expected))

        click_opens(FETCHED, "https://example.com/awaited-fetch")
        click_opens(WAITED, "https://example.com/after-a-wait")
        click_opens(MANY, "https://example.com/many-0")
        time.sleep(5.5)  # the last click is spent either way
        click_opens(FLOODING, "https://example.com/clicked-open-0")
        time.sleep(2.5)  # the flood's location rounds end
        # A click long before: nothing.
        page.click(*LATE)
        page.wait_request("/late-asked")
        time.sleep(1)
        self.assertEqual(read(page.browser), "".join(expected))
        self.assertEqual(page.windows_named("^Ketra Palvo$"), [page.wid])
        page.close(self)

    def test_answering_the_pages_alert_is_not_asking_for_anything(self):
        page = HostilePage(self, "alert-return")
        page.wait_request("/alert-shown")
        time.sleep(1)
        page.d.screenshot("gate-alert")
        before = page.shown_windows()
        page.d.keys(page.wid, "Return")
        page.wait_request("/after-the-alert")
        time.sleep(1.5)
        self.assertEqual(page.shown_windows(), before, "no print dialog")
        self.assertEqual(read(page.browser), "")
        page.close(self)


class FramesTest(unittest.TestCase):
    def test_frames_of_the_pages_own_origin_load_and_outside_ones_open_nowhere(self):
        page = HostilePage(self, "frames")
        page.wait_request("/framed")
        page.d.screenshot("gate-frames")
        requests = read(page.requests)
        for path in ("/plain-frame", "/frame-script-ran", "/plain-frame?object",
                     "/frame-script-ran?object"):
            self.assertIn(f"backend {path}\n", requests)
        self.assertNotIn("/violation", requests, "no content-security policy applies")
        self.assertEqual(read(page.browser), "")
        page.close(self)


if __name__ == "__main__":
    harness.main()
