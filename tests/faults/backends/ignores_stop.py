#!/usr/bin/env python3
# A backend that takes no notice of "stop" or of the end of its input: it
# records its input in the data folder and then lives on, deaf to SIGTERM.
import os
import signal
import sys
import time

folder = sys.argv[2]
signal.signal(signal.SIGTERM, signal.SIG_IGN)
signal.signal(signal.SIGINT, signal.SIG_IGN)
with open(os.path.join(folder, "pid"), "w") as f:
    f.write(str(os.getpid()))
with open(os.path.join(folder, "stdin"), "wb", buffering=0) as record:
    for raw in sys.stdin.buffer:
        record.write(raw)
open(os.path.join(folder, "stdin-ended"), "w").close()
time.sleep(120)
