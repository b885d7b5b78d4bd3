#!/usr/bin/python3
"""Reference sequences of the suite's random generator (xorshift64* with 53-bit doubles and a
Box-Muller cosine normal), written independently of the C++ code with Python integers.

Output, one record a line (integers in hex, doubles as float.hex):
  seed SEED STATE                 RandomSeed(SEED) leaves STATE
  next STATE VALUE                one RandomNext: the new STATE and the value returned
  gauss STATE VALUE               one RandomGauss: the new STATE and the value returned
  top STATE VALUE                 a State whose next RandomNext gives the largest value, 1 - 2^-53
"""
import math
import sys

MASK = (1 << 64) - 1
SEED_MIX = 0x9E3779B97F4A7C15
ZERO_REPLACEMENT = 88172645463325252
MULTIPLIER = 0x2545F4914F6CDD1D
TWO_PI = 6.283185307179586
SEEDS = [0, 1, 42, 0x9E3779B97F4A7C15, MASK, 12345678901234567890, 0x8000000000000000]
NEXT_COUNT = 1000
GAUSS_COUNT = 300


def seed(s):
    state = (s ^ SEED_MIX) & MASK
    return state if state != 0 else ZERO_REPLACEMENT


def step(state):
    x = state
    x ^= x >> 12
    x ^= (x << 25) & MASK
    x ^= x >> 27
    return x


def value_of(x):
    # int * float: the 53-bit integer converts exactly and 2^-53 scales exactly.
    return (((x * MULTIPLIER) & MASK) >> 11) * 2.0 ** -53


def next_value(state):
    x = step(state)
    return x, value_of(x)


def gauss(state):
    state, u1 = next_value(state)
    while u1 <= 1e-300:
        state, u1 = next_value(state)
    state, u2 = next_value(state)
    return state, math.sqrt(-2.0 * math.log(u1)) * math.cos(TWO_PI * u2)


def undo_right(y, k):
    x = y
    for _ in range(64 // k + 1):
        x = y ^ (x >> k)
    return x


def undo_left(y, k):
    x = y
    for _ in range(64 // k + 1):
        x = (y ^ (x << k)) & MASK
    return x


def top_state():
    """The State before the step whose output, times the multiplier, has all 64 bits set."""
    target = MASK
    x = (target * pow(MULTIPLIER, -1, 1 << 64)) & MASK
    prev = undo_right(undo_left(undo_right(x, 27), 25), 12)
    assert step(prev) == x and value_of(x) == 1.0 - 2.0 ** -53
    return prev, value_of(x)


def main():
    out = sys.stdout
    for s in SEEDS:
        state = seed(s)
        out.write(f"seed {s:x} {state:x}\n")
        for _ in range(NEXT_COUNT):
            state, v = next_value(state)
            out.write(f"next {state:x} {v.hex()}\n")
        state = seed(s)
        out.write(f"seed {s:x} {state:x}\n")
        for _ in range(GAUSS_COUNT):
            state, g = gauss(state)
            out.write(f"gauss {state:x} {g.hex()}\n")
    prev, v = top_state()
    out.write(f"top {prev:x} {v.hex()}\n")


if __name__ == "__main__":
    main()
