#!/usr/bin/env python3
# A backend that starts and never announces an address; it lives until its
# input ends.
import sys
for _ in sys.stdin.buffer:
    pass
