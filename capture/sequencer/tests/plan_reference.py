#!/usr/bin/python3
"""Independent frame plan of a capture sequence, written from the plan rules, over seeded random
sequences. Writes one line per case: the sequence, then the expected blocks.

Line: order repeats|steps|targets|blocks
  steps:   enabled:light:count, comma-separated (light 1 = light frame, 0 = calibration)
  targets: usable flags (1/0), comma-separated
  blocks:  step:frames:set:target, comma-separated
Run: /usr/bin/python3 plan_reference.py > data/plan_reference.txt
"""
import random


def step_order(steps, order, repeats):
    blocks = []

    def add(step, frames, set_no):
        if blocks and blocks[-1][0] == step and blocks[-1][2] == set_no:
            blocks[-1][1] += frames
        else:
            blocks.append([step, frames, set_no, -1])

    active = [i for i, s in enumerate(steps) if s[0] and s[2] > 0]
    for n in range(1, max(repeats, 1) + 1):
        if order == "steps":
            for i in active:
                add(i, steps[i][2], n)
        else:
            m = max([steps[i][2] for i in active], default=0)
            for k in range(1, m + 1):
                for i in active:
                    if steps[i][2] >= k:
                        add(i, 1, n)
    return blocks


def plan(steps, targets, order, repeats):
    base = step_order(steps, order, repeats)
    if not any(targets):
        return base
    out = []
    for t, usable in enumerate(targets):
        if usable:
            out += [[b[0], b[1], b[2], t] for b in base if steps[b[0]][1]]
    out += [b for b in base if not steps[b[0]][1]]
    return out


def main():
    rng = random.Random(20261227)
    for _ in range(300):
        steps = [(rng.random() < 0.8, rng.random() < 0.6, rng.randint(0, 5)) for _ in range(rng.randint(0, 5))]
        targets = [rng.random() < 0.6 for _ in range(rng.randint(0, 3))]
        order = rng.choice(["steps", "rotate"])
        repeats = rng.randint(0, 3)
        blocks = plan(steps, targets, order, repeats)
        print("%s %d|%s|%s|%s" % (
            order, repeats,
            ",".join("%d:%d:%d" % (int(e), int(l), c) for e, l, c in steps),
            ",".join(str(int(t)) for t in targets),
            ",".join("%d:%d:%d:%d" % tuple(b) for b in blocks)))


if __name__ == "__main__":
    main()
