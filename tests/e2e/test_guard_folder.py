"""The single-instance guard's folder when the runtime folder is unusable:
another local user (uid 65534) who makes folders first cannot keep the shell
from starting, and a data folder never gets two instances: the guard moves
beside it, or the shell refuses to start and says why."""
import os
import shutil
import stat
import subprocess
import time
import unittest

import harness
from harness import Desktop, wait_for

IDENTIFIER = "com.ketra.ketra-palvo"
OTHER = 65534


def as_other_user(work):
    """Runs work() in a child that has become the other user; its exit code."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setgid(OTHER)
            os.setuid(OTHER)
            work()
            os._exit(0)
        except BaseException:
            os._exit(1)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


@unittest.skipUnless(os.getuid() == 0, "needs root to act as another user")
class GuardFolderTest(unittest.TestCase):
    def test_a_folder_made_first_by_another_user_does_not_stop_the_start(self):
        # Where the folder used to be: a place anyone may create in.
        shared = f"/tmp/{IDENTIFIER}-{os.getuid()}"
        if os.path.lexists(shared):
            self.skipTest(f"{shared} exists already")
        if as_other_user(lambda: os.stat("/tmp")) != 0:
            # A bare chroot's root folder is closed to others.
            self.skipTest("the other user cannot reach /tmp")
        self.assertEqual(as_other_user(lambda: os.mkdir(shared, 0o700)), 0)
        self.addCleanup(shutil.rmtree, shared, True)
        self.assertEqual(os.stat(shared).st_uid, OTHER)

        d = Desktop()
        self.addCleanup(d.stop)
        # Open to others, so not for the guard (a missing one may be made by
        # the desktop's services once the first instance runs).
        (d.root / "open").mkdir(mode=0o755)
        os.chmod(d.root / "open", 0o755)
        unusable = {"XDG_RUNTIME_DIR": str(d.root / "open")}
        first = d.launch(env=unusable)
        wid = d.main_window()
        folder = d.root / "cache" / f"{IDENTIFIER}-runtime"
        self.assertEqual(os.stat(folder).st_mode & 0o7777, 0o700)
        wait_for(lambda: (folder / f"{IDENTIFIER}.sock").exists(), 10, what="the guard")
        # The guard works from there: a second launch hands over and ends.
        second = d.launch(env=unusable)
        self.assertEqual(second.wait(timeout=20), 0)
        self.assertEqual(
            d.x(["xdotool", "search", "--onlyvisible", "--name", "^Ketra Palvo$"]).split(), [wid])
        d.close_window(wid)
        self.assertEqual(first.wait(timeout=10), 0)


def guard_folder_in(home):
    return home / f"{IDENTIFIER}-runtime"


class NoPrivateRuntimeOrCacheFolderTest(unittest.TestCase):
    """Without a usable runtime folder and with a cache home that is not ours
    alone, the guard lives beside the data folder; with nowhere safe at all
    the shell refuses to start rather than run unguarded."""

    def desktop(self):
        d = Desktop()
        self.addCleanup(d.stop)
        # Lets the other user reach the cache home where a case needs it.
        os.chmod(d.root, 0o711)
        return d

    def cache_conditions(self):
        """The ways a cache home is not ours alone: name -> what makes it so."""
        def open_to_others(cache):
            os.chmod(cache, 0o777)

        def taken_by_another_user(cache):
            os.chown(cache, OTHER, OTHER)

        def open_and_folder_made_first(cache):
            os.chmod(cache, 0o777)
            folder = guard_folder_in(cache)
            self.assertEqual(as_other_user(lambda: os.mkdir(folder, 0o777)), 0)
            os.chmod(folder, 0o777)
            self.assertEqual(os.stat(folder).st_uid, OTHER)

        conditions = [("open to others (0777)", "missing", open_to_others),
                      ("open to others (0777)", "open to others", open_to_others)]
        if os.getuid() == 0:
            conditions += [
                ("owned by another user", "missing", taken_by_another_user),
                ("open, with the guard's folder made first by another user", "missing",
                 open_and_folder_made_first)]
        return conditions

    def test_a_second_launch_still_hands_over_to_the_first(self):
        for cache_home, runtime, spoil in self.cache_conditions():
            with self.subTest(cache_home=cache_home, runtime_folder=runtime):
                d = self.desktop()
                cache = d.root / "cache"
                spoil(cache)
                # A missing one is made by the first instance's own services
                # (dconf) once it runs: the second launch then finds a usable
                # runtime folder, and must still find the first instance.
                run = d.root / "no-such-folder"
                if runtime == "open to others":
                    run.mkdir()
                    os.chmod(run, 0o755)
                unusable = {"XDG_RUNTIME_DIR": str(run)}
                first = d.launch(env=unusable)
                wid = d.main_window()
                wait_for(lambda: len(d.backend_pids()) == 1, 20, what="the backend")
                # Another window has the focus when the second launch comes.
                other = subprocess.Popen(["xmessage", "-name", "elsewhere", "another window"],
                                         env=d.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                d.procs.append(other)
                other_wid = wait_for(lambda: d.x(["xdotool", "search", "--onlyvisible",
                                                  "--classname", "elsewhere"]).split(), 10,
                                     what="xmessage")[0]
                d.x(["xdotool", "windowactivate", "--sync", other_wid])
                wait_for(lambda: d.active_window() == other_wid, 5, what="the other focus")

                second = d.launch(["--again"], env=unusable)
                try:
                    code = second.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    code = None  # it runs on as an instance of its own: let it show itself
                    time.sleep(2)
                self.assertEqual(
                    {"second launch": code, "windows": len(d.visible_windows()),
                     "backends": len(d.backend_pids())},
                    {"second launch": 0, "windows": 1, "backends": 1})
                wait_for(lambda: d.active_window() == wid, 5, what="the first window's focus")
                self.assertIsNone(first.poll())

                # The guard sits beside the data folder, never in it: the
                # update backup copies the data folder whole.
                folder = guard_folder_in(d.root / "data")
                self.assertEqual(os.lstat(folder).st_mode & 0o7777, 0o700)
                self.assertTrue(stat.S_ISSOCK(os.lstat(folder / f"{IDENTIFIER}.sock").st_mode))
                in_data = [p for p in d.data_folder.rglob("*")
                           if stat.S_ISSOCK(os.lstat(p).st_mode)]
                self.assertEqual(in_data, [])
                made = guard_folder_in(cache)
                self.assertFalse(os.path.lexists(made) and os.lstat(made).st_uid == os.getuid(),
                                 "the guard made its folder in the cache home")
                d.close_window(wid)
                self.assertEqual(first.wait(timeout=10), 0)

    def test_with_nowhere_safe_the_shell_ends_with_101_and_says_why(self):
        d = self.desktop()
        cache, data = d.root / "cache", d.root / "data"
        os.chmod(cache, 0o777)
        os.chmod(data, 0o777)
        app = d.launch(env={"XDG_RUNTIME_DIR": str(d.root / "no-such-folder")},
                       stderr=subprocess.PIPE)
        try:
            _, err = app.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail(f"it runs unguarded: {len(d.visible_windows())} window(s), "
                      f"{len(d.backend_pids())} backend(s)")
        err = err.decode()
        self.assertEqual(app.returncode, 101, err)
        self.assertIn("could not start Ketra Palvo: ", err)
        # It names every folder to fix and why.
        self.assertIn(f"cannot use the runtime folder {d.root / 'no-such-folder'}", err)
        self.assertIn(f"refusing the cache home {cache}: others could write to it", err)
        self.assertIn(f"refusing the data home {data}: others could write to it", err)
        self.assertEqual(d.visible_windows(), [])
        self.assertEqual(d.backend_pids(), [])
        self.assertFalse(d.data_folder.exists())
        self.assertFalse(os.path.lexists(guard_folder_in(cache)))
        self.assertFalse(os.path.lexists(guard_folder_in(data)))


if __name__ == "__main__":
    harness.main()
