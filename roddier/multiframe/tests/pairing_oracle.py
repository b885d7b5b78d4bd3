"""An independent transcription of the multi-frame pairing rule (candidates, stable sort, greedy
selection, unpaired reasons, warnings) over 200 seeded random series of INTRA and EXTRA keys with
symmetric, asymmetric, disc-derived and unknown defocus mixed. Writes the series and the expected
results as JSON for the pairing test.

usage: pairing_oracle.py OUTDIR   (writes OUTDIR/series.json)"""
import functools
import json
import os
import random
import sys

SOURCES = ["unknown", "frame", "instrument", "disc"]
MODES = ["symmetric", "asymmetric allowed"]


def difference(a, b, mode, tol, max_asym):
    """(difference, asymmetric) or None."""
    if (a["source"] == "unknown") != (b["source"] == "unknown"):
        return None
    if a["source"] == "unknown":
        return 0.0, False
    d = abs(a["defocus"] - b["defocus"])
    m = (a["defocus"] + b["defocus"]) / 2
    if a["source"] == "disc" or b["source"] == "disc":
        return (d, False) if d <= max(tol, 0.15 * m) else None
    if d <= tol + 1e-12:
        return d, False
    if mode == "asymmetric allowed" and m > 0 and d / m <= max_asym + 1e-12:
        return d, True
    return None


def pair(series):
    intra, extra = series["intra"], series["extra"]
    mode, tol, max_asym = series["mode"], series["tolerance"], series["max_asymmetry"]
    warnings = []
    derived = sum(1 for k in intra + extra if k["source"] == "disc")
    unknown = sum(1 for k in intra + extra if k["source"] == "unknown")
    if derived:
        warnings.append("%d frame(s) without defocus: paired by the disc-derived defocus as symmetric pairs" % derived)
    if unknown:
        warnings.append("%d frame(s) without defocus and without disc geometry: paired in load order" % unknown)
    cands = []
    for i, a in enumerate(intra):
        for e, b in enumerate(extra):
            r = difference(a, b, mode, tol, max_asym)
            if r is not None:
                cands.append((r[0], abs(a["order"] - b["order"]), a["order"], i, e, r[1]))

    def compare(x, y):
        if abs(x[0] - y[0]) > 1e-9:
            return -1 if x[0] < y[0] else 1
        if x[1] != y[1]:
            return -1 if x[1] < y[1] else 1
        if x[2] != y[2]:
            return -1 if x[2] < y[2] else 1
        return 0

    cands = sorted(cands, key=functools.cmp_to_key(compare))  # stable
    taken_i, taken_e, pairs = set(), set(), []
    for c in cands:
        if c[3] in taken_i or c[4] in taken_e:
            continue
        taken_i.add(c[3])
        taken_e.add(c[4])
        pairs.append([intra[c[3]]["frame"], extra[c[4]]["frame"], "asymmetric" if c[5] else "symmetric"])
    pairs.sort(key=lambda p: p[0])
    unpaired = []
    for keys, others, taken, otaken, surplus, near in (
            (intra, extra, taken_i, taken_e, "no free EXTRA frame left (surplus INTRA)",
             "nearest free EXTRA differs by %.4f mm (tolerance %.4f mm, mode %s)"),
            (extra, intra, taken_e, taken_i, "no free INTRA frame left (surplus EXTRA)",
             "nearest free INTRA differs by %.4f mm (tolerance %.4f mm, mode %s)")):
        for k, key in enumerate(keys):
            if k in taken:
                continue
            free = [abs(key["defocus"] - o["defocus"]) for j, o in enumerate(others) if j not in otaken]
            reason = surplus if not free else near % (min(free), tol, mode)
            unpaired.append([key["frame"], reason])
    return pairs, unpaired, "; ".join(warnings)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(71)
    all_series = []
    for _ in range(200):
        n = rng.randint(1, 9)
        frames = []
        for f in range(n):
            source = rng.choice(SOURCES)
            defocus = 0.0 if source == "unknown" else round(rng.uniform(0.5, 1.2) * 20) / 20
            frames.append({"frame": f, "kind": rng.choice(["intra", "extra"]), "source": source, "defocus": defocus})
        # Most series share one source kind, so that many frames can pair.
        if rng.random() < 0.5:
            common = rng.choice(SOURCES)
            for fr in frames:
                fr["source"] = common
                if common == "unknown":
                    fr["defocus"] = 0.0
                elif fr["defocus"] == 0:
                    fr["defocus"] = round(rng.uniform(0.5, 1.2) * 20) / 20
        series = {"mode": rng.choice(MODES), "tolerance": rng.choice([0.0, 0.02, 0.05, 0.1]),
                  "max_asymmetry": rng.choice([0.2, 0.5]), "intra": [], "extra": []}
        for fr in frames:
            lst = series[fr["kind"]]
            lst.append({"frame": fr["frame"], "order": len(lst), "defocus": fr["defocus"], "source": fr["source"]})
        series["pairs"], series["unpaired"], series["warnings"] = pair(series)
        all_series.append(series)
    with open(os.path.join(out, "series.json"), "w") as fh:
        json.dump(all_series, fh)


main()
