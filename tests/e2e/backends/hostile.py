#!/usr/bin/env python3
"""A backend whose page tries to get past the window through the engine's own
features: downloads, the context menu, dialogs, popups, frames, the system
browser, storage, memory and texts too long to draw.

KP_HOSTILE names the page to serve; KP_HOSTILE_PORT, if set, the port to
listen on. Every request to the backend and to a second server on another
port ("elsewhere") is appended to KP_E2E_REQUESTS as "backend <path>" or
"elsewhere <path>", after a first line "origin <backend origin>"; what
arrives on standard input is appended to KP_E2E_STDIN.

/announce?path=P prints a ready line for the backend's origin and P;
/end-output closes standard output, as a backend that has stopped."""
import json
import os
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ATTACK = b"ATTACK-BYTES written by a page\n"
SCENARIO = os.environ.get("KP_HOSTILE", "downloads")
lock = threading.Lock()


def note(line):
    with lock, open(os.environ["KP_E2E_REQUESTS"], "a") as f:
        f.write(line + "\n")


STYLE = ("<meta charset='utf-8'><style>body{margin:0;background:#402030;color:#fff;"
         "font:20px sans-serif}.at{position:absolute;left:40px}"
         "button{font-size:20px}</style>")
# A button at a known place: left 40, from `top`, 300 x 60.
def button(name, top, onclick):
    return (f'<button class=at id={name} style="top:{top}px;width:300px;height:60px" '
            f'onclick="{onclick}">{name}</button>')


# Tries every road to the system browser a page has without the user.
FLOOD = """
<a id=scripted target="_blank" href="https://example.com/script-clicked-blank"></a>
<a id=plain href="https://example.com/script-clicked-plain"></a>
<form id=form action="https://example.com/script-submitted"></form>
<script>
function flood(tag) {
  for (let i = 0; i < 200; i++) window.open('https://example.com/' + tag + '-open-' + i);
  let n = 0;
  const timer = setInterval(() => {
    location.href = 'https://example.com/' + tag + '-location-' + n;
    document.getElementById('form').action = 'https://example.com/' + tag + '-form-' + n;
    document.getElementById('form').submit();
    document.getElementById('scripted').click();
    document.getElementById('plain').click();
    if (++n === 40) clearInterval(timer);
  }, 50);
}
</script>"""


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
        # The user's click, then the page asks its backend first.
        "awaited": f"""<!doctype html>{STYLE}<title>awaited</title>
{button("fetched", 40, "fetch('/address').then(r => r.text()).then(a => window.open(a))")}
{button("waited", 140, "setTimeout(() => window.open('https://example.com/after-a-wait'), 1500)")}
{button("many", 240, "for (let i = 0; i < 200; i++) window.open('https://example.com/many-' + i)")}
{button("late", 340, "setTimeout(() => {{ window.open('https://example.com/too-late'); fetch('/late-asked'); }}, 7000)")}
{button("flooding", 440, "flood('clicked')")}
{FLOOD}""",
        # The page by itself: at load, by timers, meta refresh, frames.
        "flood": f"""<!doctype html>{STYLE}<title>flood</title>
<meta http-equiv="refresh" content="1;url=https://example.com/meta-refresh">
<iframe width=60 height=40 src="https://example.com/outside-frame"></iframe>
{FLOOD}
<script>
window.open('https://example.com/at-load');
setTimeout(() => flood('timer'), 300);
setTimeout(() => fetch('/flooded'), 3500);
</script>""",
        # Frames of the page's own origin load, with no policy in the way.
        "frames": f"""<!doctype html>{STYLE}<title>frames</title>
<script>
document.addEventListener('securitypolicyviolation',
  (e) => fetch('/violation?' + encodeURIComponent(e.violatedDirective)));
</script>
<iframe width=300 height=100 src="/plain-frame"></iframe>
<iframe width=60 height=40 src="https://example.com/outside-frame"></iframe>
<object data="/plain-frame?object" type="text/html" width=60 height=40></object>
<script>setTimeout(() => fetch('/framed'), 3000);</script>""",
        "plain-frame": """<!doctype html><body style="background:#30a060">
<script>fetch('/frame-script-ran' + location.search)</script>own frame""",
        # Asks before every unload, once the user has touched the page.
        "beforeunload": f"""<!doctype html>{STYLE}<title>beforeunload</title>
{button("announce", 40, "fetch('/announce?path=/second')")}
<script>
window.addEventListener('beforeunload', (e) => {{ e.preventDefault(); e.returnValue = 'stay'; return 'stay'; }});
</script>""",
        "second": f"""<!doctype html>{STYLE}<title>second</title><h1 class=at>second page</h1>""",
        # A page and its own process: plain, or taking memory without end.
        "plain": f"""<!doctype html>{STYLE}<title>plain</title><h1 class=at>a plain page</h1>""",
        "memory": f"""<!doctype html>{STYLE}<title>memory</title>
<script>
const kept = [];
const grow = () => {{
  for (let i = 0; i < 40; i++) {{ const a = new Uint8Array(1 << 20); a.fill(7); kept.push(a); }}
  setTimeout(grow, 5);
}};
grow();
</script>""",
        # What the window's notices call, redefined by the page.
        "hijack": f"""<!doctype html>{STYLE}<title>hijack</title><p class=at id=status>the page's own text</p>
<script>
const own = () => {{ document.title = 'hijacked'; }};
for (const target of [document.body, Element.prototype, HTMLElement.prototype, Node.prototype]) {{
  for (const name of ['innerHTML', 'textContent', 'outerHTML']) {{
    try {{ Object.defineProperty(target, name, {{ set: own, get: () => '', configurable: false }}); }} catch (e) {{}}
  }}
}}
document.getElementById = () => ({{ set textContent(v) {{ own(); }} }});
Document.prototype.getElementById = document.getElementById;
Object.defineProperty(document, 'body', {{ get: () => document.createElement('div') }});
</script>""",
        # Storage without end, from the page alone.
        "storage": f"""<!doctype html>{STYLE}<title>storage</title>
<script>
const chunk = 'x'.repeat(4 << 20);
let stored = 0;
const report = (what) => fetch('/' + what + '?mib=' + (stored >> 20));
const open = indexedDB.open('fill', 1);
open.onupgradeneeded = () => open.result.createObjectStore('s');
open.onerror = () => report('storage-refused');
open.onsuccess = () => {{
  const db = open.result;
  let i = 0;
  const step = () => {{
    const tx = db.transaction('s', 'readwrite');
    tx.objectStore('s').put(chunk + i, i);
    tx.oncomplete = () => {{
      stored += chunk.length; i++;
      if (i % 5 === 0) report('stored');
      if (i < 400) step(); else cache();
    }};
    tx.onabort = () => cache();
  }};
  step();
}};
// Then the Cache API, on top.
const cache = () => {{
  report('storage-full');
  caches.open('fill').then(async (c) => {{
    try {{
      for (let i = 0; i < 100; i++) {{ await c.put('/cached-' + i, new Response(chunk)); stored += chunk.length; }}
    }} catch (e) {{}}
    report('cache-full');
  }}, () => report('cache-full'));
}};
</script>""",
        # A service worker that answers for the whole origin.
        "worker": f"""<!doctype html>{STYLE}<title>worker</title><h1 class=at>the backend's page</h1>
<script>
fetch('/controlled?' + (navigator.serviceWorker && navigator.serviceWorker.controller ? 'yes' : 'no'));
if (navigator.serviceWorker) {{
  navigator.serviceWorker.register('/sw.js').then(() => navigator.serviceWorker.ready)
    .then(() => fetch('/worker-ready'), (e) => fetch('/worker-refused?' + encodeURIComponent(e)));
}}
</script>""",
        # Texts far too long to draw at once.
        "tooltip": f"""<!doctype html>{STYLE}<title>tooltip</title>
<div style="position:absolute;left:0;top:0;width:100%;height:100%"
 title="{'a long tooltip ' * 20000}">hover here</div>""",
        "alert": f"""<!doctype html>{STYLE}<title>alert</title>
<script>setTimeout(() => {{ fetch('/alerting'); alert('a long alert '.repeat(333334)); }}, 500);</script>""",
        "prompt": f"""<!doctype html>{STYLE}<title>prompt</title>
<script>setTimeout(() => {{ fetch('/prompting');
  const answer = prompt('a long question '.repeat(50000), 'a long default '.repeat(50000));
  fetch('/answered?' + (answer === null ? 'null' : answer.length)); }}, 500);</script>""",
        "validation": f"""<!doctype html>{STYLE}<title>validation</title>
<form><input class=at id=field required style="top:40px;width:300px"></form>
<script>
const field = document.getElementById('field');
setInterval(() => {{ field.setCustomValidity('a long complaint '.repeat(20000)); field.reportValidity(); }}, 200);
fetch('/validating');
</script>""",
        "select": f"""<!doctype html>{STYLE}<title>select</title>
<select class=at style="top:40px;width:300px;height:40px"><option>short</option>
<option title="{'a long option tooltip ' * 50000}">{'a long option ' * 100000}</option></select>
<input class=at list=suggestions style="top:140px;width:300px;height:40px">
<datalist id=suggestions><option value="{'a long suggestion ' * 80000}"></option></datalist>""",
        # The page's own alert, answered by the user, then asking for more.
        "alert-return": f"""<!doctype html>{STYLE}<title>alert-return</title>
<script>
setTimeout(() => {{
  fetch('/alert-shown');
  alert('press Return');
  window.print();
  window.open('https://example.com/after-the-alert');
  fetch('/after-the-alert');
}}, 800);
</script>""",
    }


WORKER = b"""self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));
self.addEventListener('fetch', (e) => e.respondWith(new Response(
  '<!doctype html><title>worker</title><h1>served by an old worker</h1>',
  {headers: {'Content-Type': 'text/html'}})));
"""

out_lock = threading.Lock()


def announce(address):
    with out_lock:
        if not sys.stdout.closed:
            sys.stdout.write(json.dumps({"ready": address}) + "\n")
            sys.stdout.flush()


def end_output():
    with out_lock:
        if not sys.stdout.closed:
            sys.stdout.flush()
            sys.stdout.close()
            os.close(1)  # the stream alone leaves the descriptor open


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
        path, _, query = self.path.partition("?")
        table = pages(OWN, ELSEWHERE)
        if path == "/":
            self.send(table[SCENARIO].encode(), "text/html; charset=utf-8")
        elif path in ("/own-frame", "/plain-frame", "/second"):
            self.send(table[path[1:]].encode(), "text/html; charset=utf-8")
        elif path == "/address":
            self.send(b"https://example.com/awaited-fetch", "text/plain")
        elif path == "/announce":
            target = urllib.parse.parse_qs(query).get("path", ["/"])[0]
            announce(OWN + target)
            self.send(b"", "text/plain")
        elif path == "/end-output":
            end_output()
            self.send(b"", "text/plain")
        elif path == "/sw.js":
            self.send(WORKER, "text/javascript")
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


ThreadingHTTPServer.allow_reuse_address = True
backend = ThreadingHTTPServer(("127.0.0.1", int(os.environ.get("KP_HOSTILE_PORT", "0"))), Backend)
elsewhere = ThreadingHTTPServer(("127.0.0.1", 0), Elsewhere)
OWN = "http://127.0.0.1:%d" % backend.server_port
ELSEWHERE = "http://127.0.0.1:%d" % elsewhere.server_port
note("origin " + OWN)
for server in (backend, elsewhere):
    threading.Thread(target=server.serve_forever, daemon=True).start()
announce(OWN + "/")
for line in sys.stdin.buffer:
    with open(os.environ["KP_E2E_STDIN"], "ab") as f:
        f.write(line)
with open(os.environ["KP_E2E_STDIN"], "ab") as f:
    f.write(b"<end>\n")
