#!/usr/bin/env python3
# A backend that closes its standard output at once and keeps running,
# recording its input in the data folder until the input ends.
import os
import sys

folder = sys.argv[2]
with open(os.path.join(folder, "pid"), "w") as f:
    f.write(str(os.getpid()))
os.close(1)
with open(os.path.join(folder, "stdin"), "wb", buffering=0) as record:
    for raw in sys.stdin.buffer:
        record.write(raw)
open(os.path.join(folder, "stdin-ended"), "w").close()
