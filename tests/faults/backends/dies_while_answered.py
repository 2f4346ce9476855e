#!/usr/bin/env python3
# A backend that is gone by the time the shell answers its ready line: it
# gives up its input first, announces itself and is killed, so the shell's
# start-up status line meets a broken pipe.
import os
import signal
import sys

folder = sys.argv[2]
with open(os.path.join(folder, "pid"), "w") as f:
    f.write(str(os.getpid()))
os.close(0)
sys.stdout.write('{"ready":"http://127.0.0.1:9/"}\n')
sys.stdout.flush()
os.kill(os.getpid(), signal.SIGKILL)
