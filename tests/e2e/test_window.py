"""The window, the start page, the data folder and a second launch."""
import subprocess
import time
import unittest

import harness
from harness import Desktop, wait_for

START_PAGE_BACKGROUND = (0x10, 0x20, 0x1E)
# The start page with the notice that the backend could not be started.
START_FAILURE = ["Ketra Palvo",
                 "Palvo could not start. Reinstall this preview; your data stays on this "
                 "computer.",
                 "Your settings and local records stay on this computer."]


class WindowTest(unittest.TestCase):
    def setUp(self):
        # No backend: the window stays on the start page.
        self.desktop = Desktop(backend="missing")
        self.addCleanup(self.desktop.stop)

    def test_window_title_size_page_and_data_folder(self):
        d = self.desktop
        d.start_accessibility()
        app = d.launch()
        wid = d.main_window()
        self.assertEqual(d.x(["xdotool", "getwindowname", wid]).strip(), "Ketra Palvo")
        self.assertEqual(d.geometry(wid), (1150, 800))
        self.assertTrue(d.data_folder.is_dir())
        # The window icon is the compiled-in 32 x 32 block.
        icon = d.x(["xprop", "-id", wid, "_NET_WM_ICON"])
        self.assertIn("Icon (32 x 32)", icon)

        d.wait_for_colour(wid, 40, 700, START_PAGE_BACKGROUND, "start-page")
        # No backend beside the shell: the start page says so.
        d.wait_for_page_texts(START_FAILURE)
        d.screenshot("start-failure")
        self.assertIsNone(app.poll())

    def test_second_launch_focuses_the_first_window_and_ends(self):
        d = self.desktop
        first = d.launch()
        wid = d.main_window()
        other = subprocess.Popen(["xmessage", "-name", "elsewhere", "another window"],
                                 env=d.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        d.procs.append(other)
        other_wid = wait_for(lambda: d.x(["xdotool", "search", "--onlyvisible", "--classname",
                                          "elsewhere"]).split(), 10, what="xmessage")[0]
        d.x(["xdotool", "windowactivate", "--sync", other_wid])
        wait_for(lambda: d.active_window() == other_wid, 5, what="the other window's focus")

        started = time.monotonic()
        second = d.launch(["--some-option", "/a/file path"])
        self.assertEqual(second.wait(timeout=10), 0)
        # A measured figure, not a pass condition: timing belongs to benchmarks.
        print(f"second launch ended after {time.monotonic() - started:.3f} s")
        wait_for(lambda: d.active_window() == wid, 5, what="the focus on the first window")
        # Still one window, and the first instance runs on.
        ids = d.x(["xdotool", "search", "--onlyvisible", "--name", "^Ketra Palvo$"]).split()
        self.assertEqual(ids, [wid])
        self.assertIsNone(first.poll())

    def test_closing_the_window_ends_the_program(self):
        d = self.desktop
        app = d.launch()
        wid = d.main_window()
        d.close_window(wid)
        self.assertEqual(app.wait(timeout=10), 0)

    def test_sigterm_ends_the_program_through_the_exit_event(self):
        d = self.desktop
        app = d.launch()
        d.main_window()
        app.terminate()
        self.assertEqual(app.wait(timeout=10), 0)


class NoDisplayTest(unittest.TestCase):
    def test_without_a_display_the_build_fails_with_101(self):
        d = Desktop(backend="missing")
        self.addCleanup(d.stop)
        env = dict(d.env)
        env.pop("DISPLAY")
        result = subprocess.run([str(d.exe)], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 101)
        self.assertIn("could not start Ketra Palvo: ", result.stderr)
        self.assertFalse(d.data_folder.exists())


class SetupFailureTest(unittest.TestCase):
    def test_a_data_folder_path_that_is_a_file_ends_the_program_with_101(self):
        d = Desktop(backend="missing")
        self.addCleanup(d.stop)
        d.data_folder.write_text("not a folder")
        app = d.launch(stderr=subprocess.PIPE)
        _, err = app.communicate(timeout=30)
        self.assertEqual(app.returncode, 101)
        self.assertIn(f"Failed to setup app: {d.data_folder}: Not a directory\n", err.decode())
        self.assertTrue(d.data_folder.is_file())


if __name__ == "__main__":
    harness.main()
