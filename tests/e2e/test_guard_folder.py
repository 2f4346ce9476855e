"""The single-instance guard's folder when the runtime folder is unusable:
another local user (uid 65534) who makes folders first cannot keep the shell
from starting."""
import os
import shutil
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

    def test_a_cache_home_that_is_not_ours_alone_leaves_the_guard_off(self):
        d = Desktop()
        self.addCleanup(d.stop)
        cache = d.root / "cache"
        os.chown(cache, OTHER, OTHER)
        app = d.launch(env={"XDG_RUNTIME_DIR": str(d.root / "no-such-folder")})
        wid = d.main_window()
        self.assertFalse((cache / f"{IDENTIFIER}-runtime").exists())
        d.close_window(wid)
        self.assertEqual(app.wait(timeout=10), 0)


if __name__ == "__main__":
    harness.main()
