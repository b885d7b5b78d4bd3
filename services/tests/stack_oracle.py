#!/usr/bin/python3
"""References for the stacking tests.

  combine FILE   each line: method kappa_low kappa_high iterations esd_alpha esd_max_fraction
                 followed by the values; prints "result rejected" per line (result as float.hex).
                 The five methods, the inverse normal (Acklam) and the Student-t quantile (Hill)
                 are written here in plain Python floats from their textbook descriptions.
  quantiles      prints, per line, p and scipy.special.ndtri(p), then P, nu and
                 scipy.stats.t.ppf(1 - P/2, nu), for a fixed table
"""
import math
import sys


def comp_sum(v):
    s = c = 0.0
    for x in v:
        t = s + x
        if abs(s) >= abs(x):
            c += (s - t) + x
        else:
            c += (x - t) + s
        s = t
    return s + c


def comp_mean(v):
    return comp_sum(v) / len(v)


def plain_mean(v):
    s = 0.0
    for x in v:
        s += x
    return s / len(v)


def sd(v, m):
    if len(v) <= 1:
        return 0.0
    s = 0.0
    for x in v:
        s += (x - m) * (x - m)
    return math.sqrt(s / (len(v) - 1))


def median(v):
    c = len(v)
    return v[c // 2] if c % 2 == 1 else (v[c // 2 - 1] + v[c // 2]) / 2


ACK_A = [-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02, 1.383577518672690e+02,
         -3.066479806614716e+01, 2.506628277459239e+00]
ACK_B = [-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02, 6.680131188771972e+01,
         -1.328068155288572e+01]
ACK_C = [-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00, -2.549732539343734e+00,
         4.374664141464968e+00, 2.938163982698783e+00]
ACK_D = [7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00]


def inv_normal(p):
    if p <= 0:
        return -math.inf
    if p >= 1:
        return math.inf
    c, d = ACK_C, ACK_D

    def tail(q):
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) / \
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1)
    if p < 0.02425:
        return tail(math.sqrt(-2 * math.log(p)))
    if p > 0.97575:
        return -tail(math.sqrt(-2 * math.log(1 - p)))
    a, b = ACK_A, ACK_B
    q = p - 0.5
    r = q * q
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q / \
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1)


def student_t(p, n):
    """Hill (1970), two-tailed probability p, n degrees of freedom."""
    if n <= 0:
        return math.nan
    if n == 1:
        h = p * math.pi / 2
        return math.cos(h) / math.sin(h)
    if n == 2:
        return math.sqrt(2 / (p * (2 - p)) - 2)
    a = 1 / (n - 0.5)
    b = 48 / (a * a)
    c = ((20700 * a / b - 98) * a - 16) * a + 96.36
    d = ((94.5 / (b + c) - 3) / b + 1) * math.sqrt(a * math.pi / 2) * n
    x = d * p
    y = x ** (2 / n)
    if y > 0.05 + a:
        x = inv_normal(0.5 * p)
        y = x * x
        if n < 5:
            c += 0.3 * (n - 4.5) * (x + 0.6)
        c = (((0.05 * d * x - 5) * x - 7) * x - 2) * x + b + c
        y = (((((0.4 * y + 6.3) * y + 36) * y + 94.5) / c - y - 3) / b + 1) * x
        y = a * y * y
        y = math.exp(y) - 1 if y > 0.002 else 0.5 * y * y + y
    else:
        y = ((1 / (((n + 6) / (n * y) - 0.089 * d - 0.822) * (n + 2) * 3) + 0.5 / (n + 4)) * y - 1) * \
            (n + 1) / (n + 2) + 1 / y
    return math.sqrt(n * y)


def clip(v, lo, hi, c, s, kl, kh):
    nlo, nhi = lo, hi
    while nlo < nhi and v[nlo] < c - kl * s:
        nlo += 1
    while nlo < nhi and v[nhi] > c + kh * s:
        nhi -= 1
    return nlo, nhi, (nlo, nhi) != (lo, hi)


def sigma_clip(v, kl, kh, iters):
    lo, hi = 0, len(v) - 1
    for _ in range(max(1, iters)):
        if hi - lo + 1 < 3:
            break
        r = v[lo:hi + 1]
        c, s = median(r), sd(r, plain_mean(r))
        if not s > 0:
            break
        lo, hi, moved = clip(v, lo, hi, c, s, kl, kh)
        if not moved:
            break
    return lo, hi


def winsorized(v, kl, kh, iters):
    lo, hi = 0, len(v) - 1
    for _ in range(max(1, iters)):
        if hi - lo + 1 < 3:
            break
        r = v[lo:hi + 1]
        c, s = median(r), sd(r, plain_mean(r))
        prev = -1.0
        for _ in range(20):
            if not (s > 0 and abs(s - prev) > 0.0005 * s):
                break
            prev = s
            w = [min(max(x, c - 1.5 * s), c + 1.5 * s) for x in r]
            c = plain_mean(w)
            s = sd(w, c) * 1.134
        if not s > 0:
            break
        lo, hi, moved = clip(v, lo, hi, c, s, kl, kh)
        if not moved:
            break
    return lo, hi


def esd(v, alpha, frac):
    n = len(v)
    lo, hi = 0, n - 1
    if n < 4:
        return lo, hi
    steps = int(min(max(math.trunc(frac * n), 1), 64))
    outliers, sides = 0, {}
    for i in range(1, steps + 1):
        if hi - lo + 1 < 3:
            break
        r = v[lo:hi + 1]
        m = plain_mean(r)
        s = sd(r, m)
        if not s > 0:
            break
        g_low, g_high = (m - v[lo]) / s, (v[hi] - m) / s
        t = student_t(alpha / (n - i + 1), n - i - 1)
        lam = (n - i) * t / math.sqrt((n - i - 1 + t * t) * (n - i + 1))
        high = g_high >= g_low
        if (g_high if high else g_low) > lam:
            outliers = i
        sides[i] = high
        if high:
            hi -= 1
        else:
            lo += 1
    low = sum(1 for i in range(1, outliers + 1) if not sides[i])
    return low, n - 1 - (outliers - low)


def auto(n):
    return 1 if n <= 2 else 2 if n <= 5 else 3 if n <= 14 else 4 if n <= 24 else 5


def combine(method, kl, kh, iters, alpha, frac, values):
    n = len(values)
    if method == 0:
        method = auto(n)
    if method == 1:
        return comp_mean(values), 0
    v = sorted(values)
    if method == 2:
        return median(v), 0
    if n < 3:
        return comp_mean(v), 0
    if method == 3:
        lo, hi = sigma_clip(v, kl, kh, iters)
    elif method == 4:
        lo, hi = winsorized(v, kl, kh, iters)
    else:
        lo, hi = esd(v, alpha, frac)
    return comp_mean(v[lo:hi + 1]), n - (hi - lo + 1)


def main():
    if sys.argv[1] == "combine":
        with open(sys.argv[2]) as f:
            for line in f:
                parts = line.split()
                method, iters = int(parts[0]), int(parts[3])
                kl, kh, alpha, frac = (float(parts[i]) for i in (1, 2, 4, 5))
                values = [float.fromhex(x) for x in parts[6:]]
                result, rejected = combine(method, kl, kh, iters, alpha, frac, values)
                print(result.hex(), rejected)
    elif sys.argv[1] == "quantiles":
        from scipy import special, stats
        for p in [1e-12, 1e-6, 1e-4, 0.001, 0.01, 0.02425, 0.03, 0.1, 0.25, 0.5, 0.7, 0.9, 0.97575, 0.99, 0.999999]:
            print("n", p.hex(), float(special.ndtri(p)).hex())
        for nu in [3, 4, 5, 7, 10, 15, 20, 28, 40, 63, 100, 500]:
            for big_p in [1e-6, 1e-4, 0.001, 0.002, 0.01, 0.05, 0.1, 0.3, 0.6]:
                print("t", big_p.hex(), nu, float(stats.t.ppf(1 - big_p / 2, nu)).hex())


if __name__ == "__main__":
    main()
