"""Runs the real shell in a real window under Xvfb, as a person would see it.

Each Desktop has its own virtual display, window manager, home, XDG folders
and runtime folder, so tests run side by side and never touch the user's.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

EXE = None  # set by main() from the command line
SHOTS = Path(os.environ.get("KP_E2E_SHOTS", tempfile.gettempdir())) / "ketra-palvo-e2e"
READ_WINDOW = Path(__file__).resolve().parent / "read_window.py"


def wait_for(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class Desktop:
    def __init__(self, backend=None):
        """backend: None for the demo backend beside the built executable,
        "missing" for none at all, or a path to a program to install as the
        backend of a private copy of the shell."""
        self.root = Path(tempfile.mkdtemp(prefix="kp-e2e-"))
        self.procs = []
        self.exe = Path(EXE)
        if backend is not None:
            # The resource folder is the executable's own: give the shell a
            # folder of its own with the backend the test wants.
            app_dir = self.root / "app"
            app_dir.mkdir()
            copy = app_dir / self.exe.name
            try:
                os.link(self.exe, copy)
            except OSError:
                shutil.copy2(self.exe, copy)
            if backend != "missing":
                (app_dir / "python").mkdir()
                shutil.copy2(backend, app_dir / "python" / "ketra-palvo")
                os.chmod(app_dir / "python" / "ketra-palvo", 0o755)
            self.exe = copy
        self.home = self.root / "home"
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.env.update(
            HOME=str(self.home),
            XDG_DATA_HOME=str(self.root / "data"),
            XDG_CONFIG_HOME=str(self.root / "config"),
            XDG_CACHE_HOME=str(self.root / "cache"),
            MESA_SHADER_CACHE_DISABLE="true",
            XDG_RUNTIME_DIR=str(self.root / "run"),
            GDK_BACKEND="x11",
            NO_AT_BRIDGE="1",
        )
        for d in ("home", "data", "config", "cache", "run"):
            (self.root / d).mkdir(mode=0o700)
        self._start_display()

    def _start_reporting(self, args, what):
        """Starts a program that writes one line to the file descriptor it
        is given in place of "{fd}" once it is ready; returns that line."""
        read_fd, write_fd = os.pipe()
        proc = subprocess.Popen([a.replace("{fd}", str(write_fd)) for a in args],
                                pass_fds=(write_fd,), env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(proc)
        line = b""
        deadline = time.monotonic() + 20
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 256)
            if not chunk:
                break
            line += chunk
        os.close(read_fd)
        if not line.strip():
            raise AssertionError(f"{what} did not start")
        return line.decode().strip()

    def _start_display(self):
        number = self._start_reporting(
            ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"],
            "Xvfb")
        self.env["DISPLAY"] = ":" + number
        wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        # openbox sets _NET_SUPPORTING_WM_CHECK once it manages the screen.
        # Generous: a loaded machine (parallel suites, two cores) starts it slowly.
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(["xprop", "-root"]),
                 60, what="the window manager")

    def start_accessibility(self):
        """Gives this desktop a session bus of its own, on which the
        accessibility bus starts when the shell asks for it, and lets the
        shell export its accessibility tree. Call before launch()."""
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_reporting(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"],
            "the session bus")
        self.env.pop("NO_AT_BRIDGE", None)

    def page_texts(self):
        """The texts the window's page shows, element by element, as the
        accessibility tree gives them; [] while there is no page."""
        result = subprocess.run([sys.executable, str(READ_WINDOW)], env=self.env,
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            return []
        return json.loads(result.stdout or "[]")

    def wait_for_page_texts(self, expected, timeout=30):
        seen = []

        def shows():
            seen[:] = [self.page_texts()]
            return seen[0] == expected
        try:
            wait_for(shows, timeout, interval=0.2, what="the page's texts")
        except AssertionError:
            raise AssertionError(f"the page shows {seen[0] if seen else None!r}, "
                                 f"not {expected!r}") from None

    def x(self, args, check=False):
        result = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise AssertionError(f"{args} failed: {result.stderr}")
        return result.stdout

    @property
    def data_folder(self):
        return self.root / "data" / "com.ketra.ketra-palvo"

    def launch(self, args=(), env=None, stderr=None):
        run_env = dict(self.env)
        run_env.update(env or {})
        proc = subprocess.Popen([str(self.exe), *args], env=run_env, cwd=self.root,
                                stdout=subprocess.DEVNULL, stderr=stderr)
        self.procs.append(proc)
        return proc

    def backend_pids(self):
        """The processes that run as a backend on this desktop's data folder."""
        wanted = ["--data", str(self.data_folder)]
        pids = []
        for entry in Path("/proc").iterdir():
            try:
                args = (entry / "cmdline").read_bytes().decode(errors="replace").split("\0")
            except OSError:
                continue  # not a process, or one that has just ended
            if any(args[i:i + 2] == wanted for i in range(len(args) - 1)):
                pids.append(int(entry.name))
        return pids

    def visible_windows(self):
        return self.x(["xdotool", "search", "--onlyvisible", "--name", "^Ketra Palvo$"]).split()

    def main_window(self, timeout=20):
        def find():
            ids = self.x(["xdotool", "search", "--onlyvisible", "--name", "^Ketra Palvo$"]).split()
            return ids[0] if ids else None
        return wait_for(find, timeout, what="the window")

    def geometry(self, wid):
        info = self.x(["xwininfo", "-id", wid], check=True)
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return int(values["Width"]), int(values["Height"])

    def active_window(self):
        return self.x(["xdotool", "getactivewindow"]).strip()

    def screenshot(self, name):
        SHOTS.mkdir(parents=True, exist_ok=True)
        path = SHOTS / f"{name}.png"
        self.x(["import", "-window", "root", str(path)], check=True)
        return path

    def pixel(self, path, x, y):
        out = subprocess.run(["convert", str(path), "-crop", f"1x1+{x}+{y}", "-depth", "8",
                              "txt:-"], capture_output=True, text=True, check=True).stdout
        # "0,0: (16,32,30)  #10201E  srgb(16,32,30)"
        hexpart = [p for p in out.split() if p.startswith("#") and len(p) == 7][0]
        return tuple(int(hexpart[i:i + 2], 16) for i in (1, 3, 5))

    def wait_for_colour(self, wid, dx, dy, colour, name, timeout=30):
        """Screenshots until the point (dx, dy) of the window shows `colour`,
        as the page paints when the machine gets to it."""
        def painted():
            shot = self.screenshot(name)
            x, y = self.window_origin(wid)
            return shot if self.pixel(shot, x + dx, y + dy) == colour else None
        return wait_for(painted, timeout, interval=0.2, what=f"colour {colour} in the window")

    def window_origin(self, wid):
        out = self.x(["xdotool", "getwindowgeometry", "--shell", wid], check=True)
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def keys(self, wid, *keys):
        self.x(["xdotool", "windowactivate", "--sync", wid])
        for key in keys:
            self.x(["xdotool", "key", "--clearmodifiers", key], check=True)
            time.sleep(0.15)

    def close_window(self, wid):
        # As a person closes it: the window manager's close (Alt+F4 in
        # openbox) asks the program; xdotool's windowclose would destroy the
        # window under the program's feet instead.
        self.x(["xdotool", "windowactivate", "--sync", wid])
        self.x(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True)

    def close_by_window_manager(self, wid):
        """As a click on the window's close button: the window manager is
        asked to close that very window (_NET_CLOSE_WINDOW), whatever dialog
        of it has the focus."""
        import ctypes
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 12)]

        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise AssertionError("cannot open the display")
        event = ClientMessage(type=33, send_event=1, window=int(wid, 0), format=32,
                              message_type=x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0))
        event.data[0], event.data[1] = 0, 2  # now, from a pager or the like
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, mask, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

    def install_recording_browser(self):
        """Makes a recorder the desktop's default https handler; returns the
        file it appends each address it is given to."""
        record = self.root / "browser-record.txt"
        script = self.root / "recording-browser"
        script.write_text("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> "
                          f"'{record}'; done\n")
        script.chmod(0o755)
        apps = self.root / "data" / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "recording-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recording browser\n"
            f"Exec={script} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n"
            "NoDisplay=true\n")
        (self.root / "config" / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=recording-browser.desktop\n"
            "x-scheme-handler/http=recording-browser.desktop\n")
        return record

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    import unittest
    global EXE
    EXE = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__", verbosity=2)
