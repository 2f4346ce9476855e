#!/usr/bin/env python3
"""Demo backend for the Ketra Palvo desktop shell.

Usage: ketra-palvo --data <folder>

Serves a small page on 127.0.0.1 at a free port and speaks the shell's line
protocol on its standard streams:
  stdout  {"ready":"http://127.0.0.1:PORT/"} once the server listens, and
          {"action":"check_update"} when the page's button is pressed;
          one JSON object per line, flushed at once.
  stdin   status lines from the shell, shown on the page; the program ends
          on the line "stop" or at the end of its input.

Environment:
  KETRA_DEMO_RECORD=<file>  append every line received on stdin to <file>,
                            byte for byte (line feed included), for tests.

Python standard library only; nothing but the loopback address is used.
"""

import argparse
import html
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

received = []  # status lines, decoded, in arrival order
received_lock = threading.Lock()
stdout_lock = threading.Lock()
data_folder = ""


def send(message):
    line = json.dumps(message, separators=(",", ":")) + "\n"
    with stdout_lock:
        try:
            sys.stdout.write(line)
            sys.stdout.flush()
        except (BrokenPipeError, ValueError):
            pass  # the shell has gone


PAGE = """<!doctype html>
<html lang="en"><meta charset="utf-8"><title>Palvo</title>
<style>
body{background:#10201e;color:#f0f4ed;font:18px system-ui;margin:8vh auto;max-width:640px;padding:32px}
h1{font-size:36px;margin:0 0 8px}
p{line-height:1.6;color:#c3d2cd}
a{color:#9fd8c6}
button{font:inherit;background:#2c5a51;color:#f0f4ed;border:1px solid #4f8a7d;border-radius:8px;padding:8px 18px;cursor:pointer}
button:hover{background:#356b60}
ul{list-style:none;padding:0}
li{background:#18302d;border-radius:8px;padding:10px 14px;margin:8px 0;font-size:15px;word-break:break-word}
.muted{font-size:14px;color:#8fa49e}
</style>
<h1>Palvo</h1>
<p>The demo backend is running. Your data folder is <code id="data">__DATA__</code>.</p>
<p><button id="check" type="button">Check for updates</button></p>
<h2>Messages from the desktop</h2>
<ul id="status"><li class="muted">None yet.</li></ul>
<p><a id="outside-blank" href="https://example.com/" target="_blank">example.com in a new window</a><br>
<a id="outside" href="https://example.com/">example.com here</a></p>
<script>
const list = document.getElementById('status');
let shown = -1;
async function poll() {
  try {
    const reply = await fetch('/status', {cache: 'no-store'});
    const lines = await reply.json();
    if (lines.length !== shown) {
      shown = lines.length;
      list.replaceChildren();
      for (const line of lines) {
        const item = document.createElement('li');
        let text = line;
        try { text = JSON.parse(line).status ?? line; } catch (e) {}
        item.textContent = text;
        list.append(item);
      }
      if (!lines.length) list.innerHTML = '<li class="muted">None yet.</li>';
    }
  } catch (e) {}
}
document.getElementById('check').addEventListener('click', () => {
  fetch('/check', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'});
});
poll();
setInterval(poll, 500);
</script>
</html>
"""


class Handler(BaseHTTPRequestHandler):
    server_version = "PalvoDemo"

    def log_message(self, *args):
        pass  # stderr goes nowhere anyway

    def host_ok(self):
        # Only our own address: pages of other sites reached through a
        # rebinding name are turned away.
        return self.headers.get("Host") == "127.0.0.1:%d" % self.server.server_port

    def reply(self, code, body, kind):
        data = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if not self.host_ok():
            return self.reply(403, "forbidden\n", "text/plain; charset=utf-8")
        if self.path == "/" or self.path.startswith("/?"):
            page = PAGE.replace("__DATA__", html.escape(data_folder))
            return self.reply(200, page, "text/html; charset=utf-8")
        if self.path == "/status":
            with received_lock:
                lines = list(received)
            return self.reply(200, json.dumps(lines), "application/json")
        self.reply(404, "not found\n", "text/plain; charset=utf-8")

    def do_POST(self):
        if not self.host_ok():
            return self.reply(403, "forbidden\n", "text/plain; charset=utf-8")
        # A JSON body cannot be posted across origins without a preflight,
        # which this server never grants.
        if self.path != "/check" or self.headers.get("Content-Type") != "application/json":
            return self.reply(404, "not found\n", "text/plain; charset=utf-8")
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(min(length, 4096))
        send({"action": "check_update"})
        self.reply(200, "{}", "application/json")


def read_input():
    record_path = os.environ.get("KETRA_DEMO_RECORD")
    record = open(record_path, "ab", buffering=0) if record_path else None
    for raw in sys.stdin.buffer:
        if record:
            record.write(raw)
        if raw == b"stop\n":
            break
        with received_lock:
            received.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
    if record:
        record.close()


def main():
    global data_folder
    parser = argparse.ArgumentParser(prog="ketra-palvo")
    parser.add_argument("--data", required=True)
    args = parser.parse_args()
    data_folder = os.path.abspath(args.data)
    os.makedirs(data_folder, exist_ok=True)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    send({"ready": "http://127.0.0.1:%d/" % server.server_port})
    # The program lives as long as its input: "stop" or the end of it ends
    # the server threads with it.
    read_input()
    server.server_close()


if __name__ == "__main__":
    main()
