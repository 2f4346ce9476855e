"""Pages can call no command of the framework or of its plug-ins."""
import json
import unittest
from pathlib import Path

import harness
from harness import Desktop, wait_for

BACKENDS = Path(__file__).resolve().parent / "backends"


class CommandsTest(unittest.TestCase):
    def test_every_command_from_a_backend_page_is_refused(self):
        d = Desktop(backend=BACKENDS / "commands.py")
        self.addCleanup(d.stop)
        browser = d.install_recording_browser()
        report = d.root / "report.json"
        app = d.launch(env={"KP_E2E_REPORT": str(report)})
        wid = d.main_window()
        wait_for(report.exists, 30, what="the page's report")
        result = json.loads(report.read_text())
        self.assertTrue(result["alive"])
        outcomes = {(r["call"]["component"], r["call"]["command"], json.dumps(r["call"].get("args")))
                    : r["outcome"] for r in result["results"]}
        self.assertEqual(len(outcomes), 6)
        self.assertEqual(set(outcomes.values()), {"refused"}, result)
        messages = [r["message"] for r in result["results"]]
        self.assertIn("command core:window|title not allowed", messages)
        self.assertIn("command opener|open_url not allowed", messages)
        self.assertFalse(browser.exists(), "nothing may open")
        d.close_window(wid)
        self.assertEqual(app.wait(timeout=10), 0)


if __name__ == "__main__":
    harness.main()
