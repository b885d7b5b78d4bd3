"""Fixture generator of the test-support tests: writes one file, or fails when asked to.

usage: fixture_generator.py OUT COUNTER [fail]
Every run appends a line to COUNTER, so a test can tell how often it ran.
"""
import os
import sys

out, counter = sys.argv[1], sys.argv[2]
with open(counter, "a", encoding="ascii") as f:
    f.write("run\n")
if len(sys.argv) > 3 and sys.argv[3] == "fail":
    print("broken on purpose")
    sys.exit(3)
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "a.txt"), "w", encoding="ascii") as f:
    f.write("fixture\n")
