"""What a page stores, in the real window under Xvfb: a bounded amount in
all, and nothing of it acts in a later run."""
import re
import socket
import unittest

import harness
from harness import wait_for
from hostile_page import HostilePage, read

MIB = 1 << 20
BOUND_MIB = 100


def size_of(folder):
    return sum(p.stat().st_size for p in folder.rglob("*") if p.is_file() and not p.is_symlink())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PageStorageTest(unittest.TestCase):
    def test_storage_stays_under_its_bound_and_is_gone_in_the_next_run(self):
        page = HostilePage(self, "storage")
        engine = page.d.root / "data" / "ketra-palvo-desktop"
        page.wait_request("/cache-full", 180)
        stored = [int(m) for m in re.findall(r"mib=(\d+)", read(page.requests))]
        # IndexedDB first, then the Cache API on top: the bound holds for both.
        self.assertGreater(max(stored), 20, "the page could store something")
        self.assertLessEqual(max(stored), BOUND_MIB)
        on_disk = size_of(engine)
        self.assertLess(on_disk, (BOUND_MIB + 20) * MIB)
        page.close(self)
        self.assertLess(size_of(engine), (BOUND_MIB + 20) * MIB, "nothing more at exit")

        # The next run starts with none of it.
        page.launch("plain")
        wait_for(lambda: size_of(engine) < 5 * MIB, 20, what="the earlier run's data gone")
        page.close(self)

    def test_a_service_worker_of_an_earlier_run_serves_nothing(self):
        port = str(free_port())
        page = HostilePage(self, "worker", env={"KP_HOSTILE_PORT": port})
        page.wait_request("/worker-ready")
        page.close(self)

        # The same origin again: its page comes from the backend.
        page.launch("worker", env={"KP_HOSTILE_PORT": port})
        page.wait_request("/controlled?no")
        self.assertNotIn("/controlled?yes", read(page.requests))
        page.close(self)


if __name__ == "__main__":
    harness.main()
