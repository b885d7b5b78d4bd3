"""Reference values for the statistics of the multi-frame combination, from scipy and numpy and
an independent transcription of the weighted median rule (the cumulative weight meeting half the
total exactly takes the mean with the next value).

usage: stats_oracle.py OUTDIR   (writes OUTDIR/stats.json)"""
import json
import os
import random
import sys

import numpy as np
from scipy import stats


def weighted_median(x, w):
    order = sorted(range(len(x)), key=lambda i: x[i])  # Python's sort is stable
    total = sum(w)
    cum = 0.0
    for k, i in enumerate(order):
        cum += w[i]
        if abs(cum - total / 2) <= 1e-12 * total:
            return (x[i] + x[order[k + 1]]) / 2 if k + 1 < len(order) else x[i]
        if cum > total / 2:
            return x[i]
    return x[order[-1]]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(72)
    sets = []
    for _ in range(300):
        n = rng.randint(1, 9)
        x = [round(rng.uniform(-50, 50), 3) for _ in range(n)]
        if rng.random() < 0.4:
            # Small integer weights: exact half-weight ties are common.
            w = [float(rng.randint(1, 4)) for _ in range(n)]
        else:
            w = [rng.uniform(0.1, 3) for _ in range(n)]
        xs = np.array(x)
        sets.append({"x": x, "w": w, "mean": float(np.average(xs, weights=w)), "median": weighted_median(x, w),
                     "plain_median": float(np.median(xs)), "sd": float(np.std(xs, ddof=1)) if n > 1 else 0.0})
    quantiles = {"t": [float(stats.t.ppf(0.975, df)) for df in range(1, 201)],
                 "chi2": [float(stats.chi2.ppf(0.95, df)) for df in range(1, 201)]}
    with open(os.path.join(out, "stats.json"), "w") as fh:
        json.dump({"sets": sets, "quantiles": quantiles}, fh)


if __name__ == "__main__":
    main()
