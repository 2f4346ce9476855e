#!/usr/bin/env python3
# A backend that ends before it announces anything.
import sys
sys.exit(0)
