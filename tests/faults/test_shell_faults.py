"""The real shell under faults: killed outright, or with a backend that
ignores "stop", that dies while it is answered, or that closes its output.
Each runs the real executable in a real window under Xvfb."""
import os
import signal
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

import harness  # noqa: E402
from harness import Desktop, wait_for  # noqa: E402

BACKENDS = HERE / "backends"
STATUS_LINE = (b'{"configured":false,"status":"Unsigned preview: signed updates are not '
               b'configured yet."}\n')


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The command name may hold spaces and parentheses: split after it.
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def state_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def ended(pid):
    """Gone, or a zombie nobody has reaped yet: either way it has ended."""
    return state_of(pid) in (None, "Z", "X")


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def descendants(root):
    children = {}
    for pid in all_pids():
        children.setdefault(parent_of(pid), []).append(pid)
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def descriptor_target(pid, fd):
    try:
        return os.readlink(f"/proc/{pid}/fd/{fd}")
    except OSError:
        return None


def holders(target):
    """Every process that has `target` (such as "pipe:[123]") open."""
    found = set()
    for pid in all_pids():
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            if descriptor_target(pid, fd) == target:
                found.add(pid)
                break
    return found


def wait_for_or_none(predicate, timeout):
    try:
        return wait_for(predicate, timeout)
    except AssertionError:
        return None


def read_pid(path, timeout=20):
    wait_for(lambda: path.exists() and path.read_text().strip(), timeout, what=str(path))
    return int(path.read_text())


class ShellFaultsTest(unittest.TestCase):
    def desktop(self, backend=None):
        d = Desktop(backend=backend)
        self.addCleanup(d.stop)
        return d

    def kill_later(self, pid):
        def kill():
            if not ended(pid):
                os.kill(pid, signal.SIGKILL)
        self.addCleanup(kill)

    def expect_pipes_held_only_by(self, backend, shell):
        """Only the shell and the backend hold either end of either pipe."""
        for fd in (0, 1):
            pipe = descriptor_target(backend, fd)
            self.assertTrue(pipe and pipe.startswith("pipe:"), pipe)
            found = holders(pipe)
            self.assertEqual(found, {shell, backend},
                             f"fd {fd}: " + repr({p: command_line(p) for p in found}))

    def test_killed_shell_leaves_the_demo_backend_with_the_end_of_its_input(self):
        d = self.desktop()
        record = d.root / "stdin-record"
        shell = d.launch(env={"KETRA_DEMO_RECORD": str(record)})
        d.main_window()
        wait_for(lambda: record.exists() and record.read_bytes() == STATUS_LINE, 20,
                 what="the start-up status line")
        family = descendants(shell.pid)
        backends = [p for p in family if "python/ketra-palvo" in command_line(p)]
        self.assertEqual(len(backends), 1, [command_line(p) for p in family])
        backend = backends[0]
        self.kill_later(backend)
        self.expect_pipes_held_only_by(backend, shell.pid)

        shell.send_signal(signal.SIGKILL)
        self.assertEqual(shell.wait(timeout=10), -signal.SIGKILL)
        # The demo backend ends when its input ends.
        wait_for(lambda: ended(backend), 5, what="the backend to see the end of its input")
        self.assertEqual(record.read_bytes(), STATUS_LINE)  # no "stop": the shell was killed

    def test_processes_started_after_the_backend_do_not_inherit_its_pipes(self):
        d = self.desktop(BACKENDS / "recording_server.py")
        # A system browser that stays a while after it is handed an address.
        opened = d.install_recording_browser()
        browser_pid = d.root / "browser-pid"
        (d.root / "recording-browser").write_text(
            f"#!/bin/sh\necho $$ > '{browser_pid}'\nprintf '%s\\n' \"$1\" >> '{opened}'\n"
            "exec sleep 30\n")
        shell = d.launch()
        wid = d.main_window()
        backend = read_pid(d.data_folder / "pid")
        self.kill_later(backend)
        stdin = d.data_folder / "stdin"
        wait_for(lambda: stdin.exists() and stdin.read_bytes() == STATUS_LINE, 20,
                 what="the start-up status line")
        time.sleep(0.5)

        # The engine's page process started before the backend: end it, so
        # that the next navigation starts one afresh, now that the pipes exist.
        first_engine = [p for p in descendants(shell.pid)
                        if "WebKitWebProcess" in command_line(p)]
        self.assertTrue(first_engine)
        for pid in first_engine:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: all(ended(p) for p in first_engine), 5, what="the engine's end")

        def new_engine():
            # A navigation that the engine takes before it has noticed the
            # loss goes nowhere: ask again until a new page process is there.
            (d.data_folder / "again").touch()
            return wait_for_or_none(
                lambda: [p for p in descendants(shell.pid)
                         if "WebKitWebProcess" in command_line(p) and p not in first_engine],
                1)
        engine = wait_for(new_engine, 15, interval=0, what="a new engine process")
        # And the opener starts a program: the page's link to the outside.
        def click_outside_link():
            # The new page process shows the page when the machine gets to
            # it; until then the keys go nowhere, so press again.
            d.keys(wid, "Tab", "Return")
            return wait_for_or_none(lambda: browser_pid.exists() and browser_pid.read_text().strip(),
                                    2)
        wait_for(click_outside_link, 30, interval=0, what="the browser started by the opener")
        browser = read_pid(browser_pid, 10)
        self.kill_later(browser)
        self.assertFalse(ended(browser))

        self.expect_pipes_held_only_by(backend, shell.pid)
        self.assertFalse(any(ended(p) for p in engine))

        shell.send_signal(signal.SIGKILL)
        self.assertEqual(shell.wait(timeout=10), -signal.SIGKILL)
        wait_for(lambda: (d.data_folder / "stdin-ended").exists(), 5,
                 what="the backend to see the end of its input")
        # One status line for each ready line, and no "stop": the shell was killed.
        got = stdin.read_bytes()
        self.assertGreaterEqual(len(got), 2 * len(STATUS_LINE))
        self.assertEqual(got, STATUS_LINE * (len(got) // len(STATUS_LINE)))

    def test_backend_that_ignores_stop_does_not_hold_up_the_exit(self):
        d = self.desktop(BACKENDS / "ignores_stop.py")
        shell = d.launch()
        wid = d.main_window()
        backend = read_pid(d.data_folder / "pid")
        self.kill_later(backend)
        d.close_window(wid)
        started = time.monotonic()
        self.assertEqual(shell.wait(timeout=10), 0)
        took = time.monotonic() - started
        self.assertLess(took, 5, "the shell waited for its backend")
        wait_for(lambda: (d.data_folder / "stdin-ended").exists(), 5, what="the end of input")
        self.assertEqual((d.data_folder / "stdin").read_bytes(), b"stop\n")
        time.sleep(0.5)
        self.assertFalse(ended(backend), "the backend was ended by someone")

    def test_backend_gone_before_its_answer_does_not_end_the_shell(self):
        d = self.desktop(BACKENDS / "dies_while_answered.py")
        shell = d.launch()
        wid = d.main_window()
        backend = read_pid(d.data_folder / "pid")
        wait_for(lambda: ended(backend), 10, what="the backend's end")
        # The status line met a broken pipe; SIGPIPE would have ended us.
        time.sleep(2)
        self.assertIsNone(shell.poll(), f"the shell ended with {shell.returncode}")
        d.screenshot("faults-backend-gone")
        # "stop" meets the broken pipe too: still a normal end.
        d.close_window(wid)
        self.assertEqual(shell.wait(timeout=10), 0)

    def test_backend_that_closes_its_output_still_gets_stop(self):
        d = self.desktop(BACKENDS / "closes_stdout.py")
        shell = d.launch()
        wid = d.main_window()
        backend = read_pid(d.data_folder / "pid")
        self.kill_later(backend)
        time.sleep(1.5)
        self.assertFalse(ended(backend))
        d.screenshot("faults-closed-output")
        d.close_window(wid)
        self.assertEqual(shell.wait(timeout=10), 0)
        wait_for(lambda: (d.data_folder / "stdin-ended").exists(), 5, what="the end of input")
        self.assertEqual((d.data_folder / "stdin").read_bytes(), b"stop\n")


if __name__ == "__main__":
    harness.main()
