"""Page texts far too long to draw at once, in the real window under Xvfb: a
tooltip, an alert, a prompt, validation messages, option and suggestion
lists. The window keeps answering (a second launch hands over at once), it
closes at once and the end comes with "stop" last."""
import signal
import time
import unittest

import harness
from harness import wait_for
from hostile_page import HostilePage, read

# Well under what the old window took (seconds to minutes), well over a
# hand-over or a close (a fraction of a second).
AT_ONCE = 5
PAGE_BACKGROUND = (0x40, 0x20, 0x30)


class PageTextsTest(unittest.TestCase):
    def assert_answers_at_once(self, page):
        self.assertLess(page.handover_seconds(), AT_ONCE)

    def assert_closes_at_once(self, page):
        code, seconds = page.close_and_time()
        self.assertLess(seconds, AT_ONCE)
        page.assert_stopped_last(self, code)

    def test_a_long_tooltip(self):
        page = HostilePage(self, "tooltip")
        for x, y in ((200, 200), (260, 240), (300, 300)):
            page.d.x(["xdotool", "mousemove", "--window", page.wid, str(x), str(y)], check=True)
            time.sleep(0.7)
        time.sleep(1.5)
        page.d.screenshot("texts-tooltip")
        self.assert_answers_at_once(page)
        self.assert_closes_at_once(page)

    def test_a_long_alert_from_a_timer(self):
        page = HostilePage(self, "alert")
        page.wait_request("/alerting")
        time.sleep(2)
        page.d.screenshot("texts-alert")
        self.assert_answers_at_once(page)
        started = time.monotonic()
        page.app.send_signal(signal.SIGTERM)
        code = page.app.wait(timeout=60)
        self.assertLess(time.monotonic() - started, AT_ONCE)
        page.assert_stopped_last(self, code)

    def test_a_long_prompt_is_still_answered(self):
        page = HostilePage(self, "prompt")
        page.wait_request("/prompting")
        time.sleep(1.5)
        page.d.screenshot("texts-prompt")
        page.d.keys(page.wid, "Escape")
        page.wait_request("/answered?null", 10)
        self.assert_closes_at_once(page)

    def test_validation_messages_over_and_over(self):
        page = HostilePage(self, "validation")
        page.wait_request("/validating")
        page.click(190, 50)
        page.d.wait_for_colour(page.wid, 700, 500, PAGE_BACKGROUND, "texts-validation", timeout=15)
        self.assert_answers_at_once(page)
        self.assert_closes_at_once(page)

    def test_long_options_and_suggestions_the_user_opens(self):
        page = HostilePage(self, "select")
        page.click(190, 60)
        self.assert_answers_at_once(page)
        time.sleep(0.5)
        page.d.x(["xdotool", "key", "Down"])
        time.sleep(1)
        page.d.screenshot("texts-options")
        page.d.x(["xdotool", "key", "Escape"])
        time.sleep(0.5)
        page.click(190, 160)
        page.d.x(["xdotool", "type", "a long"])
        page.d.x(["xdotool", "key", "Down"])
        self.assert_answers_at_once(page)
        time.sleep(1)
        page.d.screenshot("texts-suggestions")
        self.assertEqual(read(page.browser), "")
        self.assert_closes_at_once(page)


if __name__ == "__main__":
    harness.main()
