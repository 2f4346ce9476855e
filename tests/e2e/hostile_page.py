"""The shell with the hostile backend (backends/hostile.py), as the
end-to-end tests of what pages cannot do drive it."""
import os
import time
from pathlib import Path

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

    def __init__(self, test, scenario, env=None, accessibility=False):
        self.d = d = Desktop(backend=HOSTILE)
        test.addCleanup(d.stop)
        if accessibility:
            d.start_accessibility()
        self.browser = d.install_recording_browser()
        # The user's download folder, with a file of the name the page uses.
        self.downloads = d.home / "Downloads"
        self.downloads.mkdir()
        (d.root / "config" / "user-dirs.dirs").write_text(
            'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        (self.downloads / "report.txt").write_bytes(KEPT)
        self.home_before = files_under(d.home)
        self.runs = 0
        self.launch(scenario, env)

    def launch(self, scenario, env=None):
        """Starts the shell (again, on the same desktop) with a page; each run
        has its own record of requests and standard input."""
        d = self.d
        self.runs += 1
        self.requests = d.root / f"requests-{self.runs}.txt"
        self.stdin = d.root / f"stdin-{self.runs}.txt"
        self.app = d.launch(env={"KP_HOSTILE": scenario, "KP_E2E_REQUESTS": str(self.requests),
                                 "KP_E2E_STDIN": str(self.stdin), **(env or {})})
        self.wid = d.main_window()
        wait_for(lambda: "backend /\n" in read(self.requests), 20, what="the page")
        self.window_origin = d.window_origin(self.wid)

    def origin(self):
        return read(self.requests).splitlines()[0].split(" ", 1)[1]

    def get(self, path):
        """A request to the backend from outside the window."""
        import urllib.request
        with urllib.request.urlopen(self.origin() + path, timeout=10) as reply:
            return reply.read()

    def page_processes(self):
        """The engine's page processes of this run's shell."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
                cmdline = Path(f"/proc/{entry}/cmdline").read_bytes()
            except OSError:
                continue
            parent = int(stat.rsplit(")", 1)[1].split()[1])
            if parent == self.app.pid and b"WebKitWebProcess" in cmdline:
                found.append(int(entry))
        return found

    def count(self, path):
        return read(self.requests).splitlines().count(f"backend {path}")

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

    def handover_seconds(self):
        """How long a second launch takes to hand over to this one: the
        running shell takes it on its main thread, so this is how long the
        window keeps the user waiting."""
        started = time.monotonic()
        later = self.d.launch()
        code = later.wait(timeout=120)
        if code != 0:
            raise AssertionError(f"the second launch ended with {code}")
        return time.monotonic() - started

    def close_and_time(self):
        """Closes the window as a person does; seconds until the program ended."""
        started = time.monotonic()
        self.d.close_window(self.wid)
        code = self.app.wait(timeout=60)
        return code, time.monotonic() - started

    def close(self, test):
        """Closes the window as a person does; the program ends with "stop" last."""
        self.d.close_window(self.wid)
        self.assert_stopped_last(test, self.app.wait(timeout=10))

    def assert_stopped_last(self, test, code):
        test.assertEqual(code, 0)
        wait_for(lambda: read(self.stdin).endswith("<end>\n"), 10, what="the end of input")
        test.assertTrue(read(self.stdin).endswith("\nstop\n<end>\n"), read(self.stdin))
