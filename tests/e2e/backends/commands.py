#!/usr/bin/env python3
"""A backend whose page tries to call commands of the framework and its
plug-ins, and reports what became of each call to the file named by
KP_E2E_REPORT."""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = b"""<!doctype html><meta charset="utf-8"><title>commands</title>
<body style="background:#203040;color:#fff;font:18px system-ui">
<p id="out">calling...</p>
<script>
const calls = [
  {component: "core:window", command: "title"},
  {component: "core:app", command: "version"},
  {component: "updater", command: "check"},
  {component: "opener", command: "open_url", args: {url: "https://example.com/opened"}},
  {component: "opener", command: "open_url", args: {url: "mailto:someone@example.com"}},
  {component: "nothing", command: "at_all"},
];
async function run() {
  const results = [];
  for (const call of calls) {
    try {
      await window.webkit.messageHandlers.palvo.postMessage(call);
      results.push({call, outcome: "allowed"});
    } catch (e) {
      results.push({call, outcome: "refused", message: String(e && e.message || e)});
    }
  }
  // The page still works after every refusal.
  document.getElementById('out').textContent = 'done: ' + results.length;
  await fetch('/report', {method: 'POST', body: JSON.stringify({results, alive: true})});
}
run();
</script>
"""


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        # Whole or not at all: the test reads it as soon as it exists.
        report = os.environ["KP_E2E_REPORT"]
        with open(report + ".part", "wb") as f:
            f.write(body)
        os.replace(report + ".part", report)
        self.send_response(204)
        self.end_headers()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdout.write(json.dumps({"ready": "http://127.0.0.1:%d/" % server.server_port}) + "\n")
sys.stdout.flush()
for _ in sys.stdin.buffer:
    pass
