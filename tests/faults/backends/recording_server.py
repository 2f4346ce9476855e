#!/usr/bin/env python3
# A stand-in backend that serves one page on 127.0.0.1, announces it, and
# announces it again (another navigation) each time the file "again" appears
# in the data folder, which it then removes. It records its input in the data folder and ends when the
# input ends, leaving "stdin-ended" behind.
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder = sys.argv[2]
PAGE = (b'<!doctype html><title>Stand-in</title>'
        b'<a id="out" href="https://example.com/" target="_blank">outside</a>')


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)


def announce(path):
    sys.stdout.write('{"ready":"http://127.0.0.1:%d%s"}\n' % (server.server_port, path))
    sys.stdout.flush()


def announce_again():
    again = os.path.join(folder, "again")
    while True:
        if os.path.exists(again):
            os.remove(again)
            announce("/again")
        time.sleep(0.02)


with open(os.path.join(folder, "pid"), "w") as f:
    f.write(str(os.getpid()))
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
threading.Thread(target=announce_again, daemon=True).start()
announce("/")
with open(os.path.join(folder, "stdin"), "wb", buffering=0) as record:
    for raw in sys.stdin.buffer:
        record.write(raw)
open(os.path.join(folder, "stdin-ended"), "w").close()
