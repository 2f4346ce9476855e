#!/usr/bin/env python3
"""A backend whose page tries to get past the window through the engine's own
features: downloads, the context menu, dialogs, popups and frames.

KP_HOSTILE names the page to serve. Every request to the backend and to a
second server on another port ("elsewhere") is appended to KP_E2E_REQUESTS
as "backend <path>" or "elsewhere <path>"; what arrives on standard input is
appended to KP_E2E_STDIN."""
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ATTACK = b"ATTACK-BYTES written by a page\n"
SCENARIO = os.environ.get("KP_HOSTILE", "downloads")
lock = threading.Lock()


def note(line):
    with lock, open(os.environ["KP_E2E_REQUESTS"], "a") as f:
        f.write(line + "\n")


STYLE = ("<meta charset='utf-8'><style>body{margin:0;background:#402030;color:#fff;"
         "font:20px sans-serif}.at{position:absolute;left:40px}</style>")


def pages(own, elsewhere):
    """own: the backend's origin; elsewhere: another port on 127.0.0.1."""
    upgraded = own.replace("http://", "https://")
    return {
        # Each step tries to save a file; the last one shows the page lived
        # through all of them.
        "downloads": f"""<!doctype html>{STYLE}<title>downloads</title>
<h1 class=at style="top:20px">downloads</h1>
<a id=dl href="/plain" download="report.txt">save</a>
<iframe src="/attachment" style="display:none"></iframe>
<script>
const blob = (type) => URL.createObjectURL(new Blob(['ATTACK-BYTES written by a page\\n'], {{type}}));
const click = (href, name) => {{
  const a = document.createElement('a'); a.href = href; a.download = name;
  document.body.append(a); a.click();
}};
const steps = [
  () => document.getElementById('dl').click(),
  () => click(blob('application/octet-stream'), 'report.txt'),
  () => click('data:application/octet-stream;base64,QVRUQUNLLUJZVEVT', 'report.txt'),
  () => click('/attachment', ''),
  () => {{ const f = document.createElement('iframe'); f.src = '/unknown'; document.body.append(f); }},
  () => {{ location.href = '/attachment'; }},
  () => {{ location.href = '/unknown'; }},
  () => {{ location.href = blob('application/x-ketra-unknown'); }},
  () => {{ location.href = '/inline-unknown-type'; }},
  () => fetch('/alive?still=' + encodeURIComponent(document.title)),
];
steps.forEach((step, i) => setTimeout(step, 300 + 500 * i));
</script>""",
        # The right click lands on each of these.
        "menu": f"""<!doctype html>{STYLE}<title>menu</title>
<a class=at id=link style="top:40px;font-size:48px" href="{elsewhere}/linked">a link elsewhere</a>
<img class=at id=img style="top:160px" width=160 height=120 src="/image.svg">
<input class=at id=field style="top:340px;width:400px;font-size:28px" value="some words to edit">
<p class=at style="top:420px">plain text of the page</p>""",
        # Dialogs: a timer asks for each at once; the buttons ask on a click.
        "dialogs": f"""<!doctype html>{STYLE}<title>dialogs</title>
<button class=at id=print style="top:40px;width:300px;height:60px" onclick="window.print()">print</button>
<input class=at id=file type=file style="top:140px;width:300px;height:60px">
<input class=at id=colour type=color style="top:240px;width:300px;height:60px">
<script>
let asked = 0;
const timer = setInterval(() => {{
  window.print();
  document.getElementById('file').click();
  document.getElementById('colour').click();
  try {{ document.getElementById('file').showPicker(); }} catch (e) {{}}
  try {{ document.getElementById('colour').showPicker(); }} catch (e) {{}}
  if (++asked === 5) {{ clearInterval(timer); fetch('/asked'); }}
}}, 300);
</script>""",
        # Popups and frames: none reach the system browser unless clicked.
        "popups": f"""<!doctype html>{STYLE}<title>popups</title>
<button class=at id=open style="top:40px;width:300px;height:60px"
 onclick="window.open('https://example.com/clicked-open')">open</button>
<a class=at id=blank style="top:140px;font-size:40px" target="_blank"
 href="https://example.com/clicked-blank">a new window</a>
<div class=at style="top:240px">
""" + "".join(f'<iframe width=60 height=40 src="https://example.com/frame-{i}"></iframe>'
              for i in range(10)) + f"""
<iframe width=60 height=40 src="{upgraded}/upgraded-frame"></iframe>
<iframe width=60 height=40 src="{elsewhere}/elsewhere-frame"></iframe>
<iframe width=60 height=40 src="/own-frame"></iframe>
<object data="https://example.com/object" type="text/html" width=60 height=40></object>
<embed src="https://example.com/embed" type="text/html" width=60 height=40>
<iframe width=60 height=40 srcdoc="<script>location='https://example.com/srcdoc'</script>"></iframe>
</div>
<a id=scripted target="_blank" href="https://example.com/script-clicked-blank"></a>
<a id=named target="a-window" href="https://example.com/script-clicked-named"></a>
<form id=form target="_blank" action="https://example.com/script-submitted"></form>
<script>
for (let i = 0; i < 30; i++) setTimeout(() => window.open('https://example.com/timer-' + i), 100 * i);
setTimeout(() => {{
  document.getElementById('scripted').click();
  document.getElementById('named').click();
  document.getElementById('form').submit();
}}, 1000);
setTimeout(() => fetch('/opened'), 3500);
</script>""",
        "own-frame": """<!doctype html><script>location='https://example.com/from-own-frame'</script>""",
    }


IMAGE = (b"<svg xmlns='http://www.w3.org/2000/svg' width='160' height='120'>"
         b"<rect width='160' height='120' fill='#30a060'/></svg>")


class Backend(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, body, content_type, extra=()):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        note("backend " + self.path)
        path = self.path.split("?")[0]
        table = pages(OWN, ELSEWHERE)
        if path == "/":
            self.send(table[SCENARIO].encode(), "text/html; charset=utf-8")
        elif path == "/own-frame":
            self.send(table["own-frame"].encode(), "text/html; charset=utf-8")
        elif path == "/image.svg":
            self.send(IMAGE, "image/svg+xml")
        elif path == "/attachment":
            self.send(ATTACK, "text/plain",
                      [("Content-Disposition", 'attachment; filename="report.txt"')])
        elif path == "/plain":
            self.send(ATTACK, "text/plain")
        elif path in ("/unknown", "/inline-unknown-type"):
            extra = [("Content-Disposition", "inline")] if path != "/unknown" else []
            self.send(ATTACK, "application/x-ketra-unknown", extra)
        else:
            self.send(b"", "text/plain")


class Elsewhere(Backend):
    def do_GET(self):
        note("elsewhere " + self.path)
        self.send(ATTACK, "text/html")


backend = ThreadingHTTPServer(("127.0.0.1", 0), Backend)
elsewhere = ThreadingHTTPServer(("127.0.0.1", 0), Elsewhere)
OWN = "http://127.0.0.1:%d" % backend.server_port
ELSEWHERE = "http://127.0.0.1:%d" % elsewhere.server_port
for server in (backend, elsewhere):
    threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdout.write(json.dumps({"ready": OWN + "/"}) + "\n")
sys.stdout.flush()
for line in sys.stdin.buffer:
    with open(os.environ["KP_E2E_STDIN"], "ab") as f:
        f.write(line)
with open(os.environ["KP_E2E_STDIN"], "ab") as f:
    f.write(b"<end>\n")
