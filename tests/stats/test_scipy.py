#!/usr/bin/python3
"""The process figures of a table of data sets against numpy and scipy.

Runs the figures tool given as the first argument once over every data set and compares each
figure with what numpy/scipy make of the same values: moments, indices, their 95 % bounds
(chi2.ppf, norm.ppf), the Anderson-Darling statistic (scipy.stats.anderson) and its p-value
(a Monte-Carlo p of scipy.stats.goodness_of_fit), the folded normal of a spread
(scipy.stats.foldnorm), subgroup charts and their constants (d2 by integration, c4 by gamma),
the chart rules, and the chi-square and normal quantiles themselves.
"""
import json
import math
import subprocess
import sys

import numpy as np
from scipy import integrate, optimize, special, stats

TOOL = sys.argv[1]
failures = []


def check(what, got, want, rel=1e-9, abs_=1e-12):
    if want is None or (isinstance(want, float) and math.isnan(want)):
        if got is not None:
            failures.append(f"{what}: {got!r}, want undefined")
        return
    if got is None:
        failures.append(f"{what}: undefined, want {want!r}")
        return
    if not abs(got - want) <= abs_ + rel * abs(want):
        failures.append(f"{what}: {got!r}, want {want!r}")


rng = np.random.default_rng(20261231)
TWENTY_FIVE = [0.3, -0.5, 0.8, 0.1, -0.2, 1.1, -0.9, 0.4, 0.0, -0.6, 0.7, 0.2, -1.3, 0.5, -0.1,
               0.9, -0.4, 0.6, -0.8, 0.3, 1.9, -2.0, 0.2, -0.3, 0.1]
SETS = {
    "normal, 100": dict(values=np.round(rng.normal(10, 0.5, 100), 2).tolist(), low=8.5, high=11.8),
    "equal values": dict(values=[2.5] * 30, low=2, high=3),
    "n = 1": dict(values=[1.5], low=-2, high=2),
    "n = 2": dict(values=[1.5, -0.5], low=-2, high=2),
    "n = 25": dict(values=TWENTY_FIVE, low=-3, high=3),
    "n = 25, nominal off centre": dict(values=TWENTY_FIVE, low=-3, high=3, nominal=0.5),
    "negative": dict(values=np.round(rng.normal(-50, 2, 60), 1).tolist(), low=-57, high=-44,
                     nominal=-49),
    "1e5 values": dict(values=np.round(rng.normal(5, 1, 100000), 3).tolist(), low=0, high=10.5),
    "skewed": dict(values=np.round(rng.exponential(1.0, 80), 2).tolist(), low=-1, high=6),
    "spread": dict(values=np.round(np.abs(rng.normal(0.8, 0.5, 200)), 2).tolist(), upperOnly=True,
                   high=3),
    "spread near zero": dict(values=np.round(np.abs(rng.normal(0.05, 0.4, 150)), 2).tolist(),
                             upperOnly=True, high=2),
    "subgroups of 5, R": dict(values=np.round(rng.normal(3, 0.2, 125), 2).tolist(), low=2.2,
                              high=3.8, subgroup=5),
    "subgroups of 5, S": dict(values=np.round(rng.normal(3, 0.2, 125), 2).tolist(), low=2.2,
                              high=3.8, subgroup=5, subgroupS=True),
    "subgroups of 2, R": dict(values=np.round(rng.normal(0, 1, 40), 1).tolist(), low=-4, high=4,
                              subgroup=2),
    "subgroups of 10, one incomplete": dict(values=np.round(rng.normal(0, 1, 57), 1).tolist(),
                                            low=-4, high=4, subgroup=10, subgroupS=True),
    "trend, alternation, stratification":
        dict(values=[0.0, 1, 2, 3, 4, 5, 6, 2, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 0.5,
                     0.1, -0.1, 0.1, -0.1, 0.1, -0.1, 0.1, -0.1, 0.1, -0.1, 0.1, -0.1, 0.1, -0.1,
                     0.1, 3, -3, 3, -3, 3, -3, 3, -3, 2], low=-10, high=10, rules=255),
}
for s in SETS.values():
    s.setdefault("tolerance", True)
    s.setdefault("upperOnly", False)
    s.setdefault("low", None)

CHI2 = [[p, df] for df in (1, 2, 3, 4, 7, 24, 99, 999, 99999) for p in (1e-6, 0.001, 0.025, 0.5,
                                                                          0.975, 0.999)]
NORMQ = [1e-300, 1e-20, 1e-10, 1e-4, 0.01, 0.025, 0.3, 0.5, 0.7, 0.975, 0.99, 1 - 1e-10]
GAMMAP = [[a, x] for a in (0.5, 1, 2.5, 12, 50, 5000) for x in (0.01, 0.5, 1, 3, 12, 60, 5100)]
request = dict(sets=list(SETS.values()), chi2=CHI2, normalQuantile=NORMQ, gammaP=GAMMAP,
               subgroupConstants=list(range(2, 11)))
run = subprocess.run([TOOL], input=json.dumps(request).encode(), capture_output=True, timeout=600)
if run.returncode != 0:
    sys.exit(f"{TOOL} failed: {run.stderr.decode()}")
answer = json.loads(run.stdout)

# --- distribution functions
for (p, df), got in zip(CHI2, answer["chi2"]):
    check(f"chi2.ppf({p}, {df})", got, stats.chi2.ppf(p, df), rel=1e-11)
for p, got in zip(NORMQ, answer["normalQuantile"]):
    check(f"norm.ppf({p})", got, stats.norm.ppf(p), rel=1e-12)
for (a, x), got in zip(GAMMAP, answer["gammaP"]):
    check(f"gammainc({a}, {x})", got, special.gammainc(a, x), rel=1e-11, abs_=1e-15)


# --- subgroup constants: d2 and d3 of the range of m normal values, c4 from gamma
def d2_of(m):
    f = lambda x: 1 - stats.norm.cdf(x) ** m - stats.norm.sf(x) ** m
    return integrate.quad(f, -np.inf, np.inf, epsabs=1e-13)[0]


def d3_of(m, d2):
    # E[R^2] = 2 * integral over x, t > 0 of (1 - F(x+t)^m - (1 - F(x))^m + (F(x+t) - F(x))^m),
    # by Gauss-Legendre on [-9, 9] x [0, 18]: the integrand is smooth there.
    u, w = np.polynomial.legendre.leggauss(240)
    x, wx = 9 * u, 9 * w
    t, wt = 9 * (u + 1), 9 * w
    X, T = np.meshgrid(x, t)
    Fx, Fy = stats.norm.cdf(X), stats.norm.cdf(X + T)
    g = 1 - Fy ** m - (1 - Fx) ** m + (Fy - Fx) ** m
    e2 = 2 * float(wt @ g @ wx)
    return math.sqrt(e2 - d2 * d2)


# The factors as the usual tables print them (3 decimals, c4 4).
TABLE = {2: (1.880, 0, 3.267, 2.659, 0, 3.267), 3: (1.023, 0, 2.574, 1.954, 0, 2.568),
         4: (0.729, 0, 2.282, 1.628, 0, 2.266), 5: (0.577, 0, 2.114, 1.427, 0, 2.089),
         6: (0.483, 0, 2.004, 1.287, 0.030, 1.970), 7: (0.419, 0.076, 1.924, 1.182, 0.118, 1.882),
         8: (0.373, 0.136, 1.864, 1.099, 0.185, 1.815), 9: (0.337, 0.184, 1.816, 1.032, 0.239, 1.761),
         10: (0.308, 0.223, 1.777, 0.975, 0.284, 1.716)}
for m, c in zip(range(2, 11), answer["subgroupConstants"]):
    d2 = d2_of(m)
    check(f"d2({m})", c["d2"], d2, rel=1e-6)
    check(f"d3({m})", c["d3"], d3_of(m, d2), rel=2e-6)
    c4 = math.sqrt(2 / (m - 1)) * special.gamma(m / 2) / special.gamma((m - 1) / 2)
    check(f"c4({m})", c["c4"], c4, rel=1e-13)
    for name, want in zip(("A2", "D3", "D4", "A3", "B3", "B4"), TABLE[m]):
        check(f"{name}({m})", c[name], want, rel=0, abs_=0.0015)


# --- chart rules, written here from their definitions
def rule_flags(x, centre, sigma, mask):
    out = []
    side = lambda v, k: 1 if v - centre > k * sigma else (-1 if v - centre < -k * sigma else 0)
    for i in range(len(x)):
        f = 0
        if sigma > 0:
            if side(x[i], 3):
                f |= 1
            s = side(x[i], 2)
            if s and sum(side(v, 2) == s for v in x[max(0, i - 2):i + 1]) >= 2:
                f |= 2
            s = side(x[i], 1)
            if s and sum(side(v, 1) == s for v in x[max(0, i - 4):i + 1]) >= 4:
                f |= 4
        w = x[i - 7:i + 1] if i >= 7 else []
        if w and (all(v > centre for v in w) or all(v < centre for v in w)):
            f |= 8
        if i >= 5:
            d = np.diff(x[i - 5:i + 1])
            if all(d > 0) or all(d < 0):
                f |= 16
        if i >= 13:
            d = np.sign(np.diff(x[i - 13:i + 1]))
            if all(d != 0) and all(d[1:] == -d[:-1]):
                f |= 32
        if sigma > 0 and i >= 14 and all(abs(v - centre) < sigma for v in x[i - 14:i + 1]):
            f |= 64
        if sigma > 0 and i >= 7:
            w = x[i - 7:i + 1]
            sides = [side(v, 1) for v in w]
            if all(sides) and 1 in sides and -1 in sides:
                f |= 128
        out.append(f & mask)
    return out


SUB_D2 = {m: d2_of(m) for m in range(2, 11)}
C4 = {m: math.sqrt(2 / (m - 1)) * special.gamma(m / 2) / special.gamma((m - 1) / 2)
      for m in range(2, 11)}

# --- the data sets
for (name, s), got in zip(SETS.items(), answer["sets"]):
    x = np.array(s["values"], dtype=float)
    n = len(x)
    up = s["upperOnly"]
    usl = s["high"]
    lsl = s["low"]
    m = s.get("subgroup", 1)
    use_s = s.get("subgroupS", False)

    def c(key, want, rel=1e-9, abs_=1e-12):
        check(f"{name}: {key}", got.get(key), want, rel, abs_)
        # The accumulator agrees with the two passes.
        if key + "_running" in got:
            check(f"{name}: {key} running", got[key + "_running"], got.get(key), 1e-9, 1e-12)

    check(f"{name}: n", got["n"], n)
    check(f"{name}: few values", got["few_values"], n < 25)
    mean = float(np.mean(x))
    c("mean", mean)
    so = float(np.std(x, ddof=1)) if n >= 2 else None
    mr = float(np.mean(np.abs(np.diff(x)))) if n >= 2 else None
    if so == 0:
        mr = 0.0
    c("sigma_overall", so)
    c("mr_bar", mr)
    sw = mr / 1.128 if n >= 2 else None
    if m >= 2:
        g = n // m
        groups = x[:g * m].reshape(g, m)
        means = groups.mean(axis=1)
        spreads = groups.std(axis=1, ddof=1) if use_s else np.ptp(groups, axis=1)
        sbar = float(spreads.mean())
        sw = sbar / (C4[m] if use_s else SUB_D2[m])
        check(f"{name}: sub means", len(got["sub_means"]), g)
        for k in range(g):
            check(f"{name}: sub mean {k}", got["sub_means"][k], means[k])
            check(f"{name}: sub spread {k}", got["sub_spreads"][k], spreads[k])
        centre = float(means.mean())
        half = 3 * sbar / ((C4[m] if use_s else SUB_D2[m]) * math.sqrt(m))
        check(f"{name}: sub centre", got["sub_centre"], centre)
        check(f"{name}: sub UCL", got["sub_ucl"], centre + half, rel=1e-6)
        check(f"{name}: sub LCL", got["sub_lcl"], centre - half, rel=1e-6, abs_=1e-6)
    c("sigma_within", sw, rel=1e-6 if m >= 2 else 1e-9)

    def ratio(num, sig):
        return num / sig if sig else None

    norm = stats.norm
    if not up:
        cp = ratio(usl - lsl, 6 * sw) if sw else None
        cpk = ratio(min(usl - mean, mean - lsl), 3 * sw) if sw else None
        pp = ratio(usl - lsl, 6 * so) if so else None
        ppk = ratio(min(usl - mean, mean - lsl), 3 * so) if so else None
        tol = 1e-6 if m >= 2 else 1e-9
        c("cp", cp, tol)
        c("cpk", cpk, tol)
        c("pp", pp)
        c("ppk", ppk)
        if so:
            c("ppm", (norm.sf(usl, mean, so) + norm.cdf(lsl, mean, so)) * 1e6, 1e-9, 1e-9)
        # 95 % bounds: chi-square for Cp, Bissell for Cpk
        if cp is not None and n >= 2:
            c("cp_lower95", cp * math.sqrt(stats.chi2.ppf(0.025, n - 1) / (n - 1)), tol)
            c("cp_upper95", cp * math.sqrt(stats.chi2.ppf(0.975, n - 1) / (n - 1)), tol)
            c("pp_lower95", pp * math.sqrt(stats.chi2.ppf(0.025, n - 1) / (n - 1)))
            z = norm.ppf(0.975)
            se = math.sqrt(1 / (9 * n) + cpk ** 2 / (2 * (n - 1)))
            c("cpk_lower95", cpk - z * se, tol)
            c("cpk_upper95", cpk + z * se, tol)
            se = math.sqrt(1 / (9 * n) + ppk ** 2 / (2 * (n - 1)))
            c("ppk_lower95", ppk - z * se)
        else:
            c("cp_lower95", None)
            c("cpk_lower95", None)
        # Cpm about the nominal (default: mid-tolerance)
        t = s.get("nominal", (usl + lsl) / 2)
        if n >= 2 and so:
            tau = math.sqrt(float(np.sum((x - t) ** 2)) / (n - 1))
            c("cpm", min(usl - t, t - lsl) / (3 * tau))
        else:
            c("cpm", None)
        c("fold_ppu", None)
    else:
        cpu = ratio(usl - mean, 3 * sw) if sw else None
        c("cpu", cpu)
        c("ppu", ratio(usl - mean, 3 * so) if so else None)
        c("cp", None)
        c("cpm", None)
        z = norm.ppf(0.975)
        c("cpu_lower95", cpu - z * math.sqrt(1 / (9 * n) + cpu ** 2 / (2 * (n - 1))))
        # Folded normal by its first two moments, solved here with brentq on scipy's moments.
        m1, m2 = mean, float(np.mean(x ** 2))
        r = m1 * m1 / m2

        def h(th):
            fm, fv = stats.foldnorm.stats(th, moments="mv")
            return fm * fm / (fv + fm * fm) - r

        th = 0.0 if r <= 2 / math.pi else optimize.brentq(h, 1e-12, 1e4, xtol=1e-15, rtol=1e-15)
        fm, fv = (stats.foldnorm.stats(th, moments="mv") if th > 0
                  else (math.sqrt(2 / math.pi), 1 - 2 / math.pi))
        sig = math.sqrt(m2 / (fv + fm * fm))
        c("fold_sigma", sig, 1e-7)
        c("fold_mu", th * sig, 1e-6, 1e-9)
        fd = stats.foldnorm(max(th, 1e-300), scale=sig)
        c("fold_ppm", fd.sf(usl) * 1e6, 1e-6, 1e-9)
        x50, top = fd.ppf(0.5), fd.isf(norm.sf(3))
        c("fold_ppu", (usl - x50) / (top - x50), 1e-6)

    # Anderson-Darling: the statistic as scipy has it; the p-value against a Monte-Carlo p
    # (the approximation is good to a few hundredths).
    if n >= 8 and so:
        a2 = stats.anderson(x, "norm").statistic
        c("ad", a2, 1e-9, 1e-9)
        if n <= 500:
            mc = stats.goodness_of_fit(stats.norm, x, statistic="ad", n_mc_samples=2000,
                                       random_state=np.random.default_rng(7)).pvalue
            check(f"{name}: ad_p ~ Monte-Carlo", got["ad_p"], mc, rel=0, abs_=0.04)
    else:
        c("ad_p", None)

    # Rules on the individuals chart of the values (I-MR sets only).
    if m == 1:
        sigma = (2.66 * mr / 3) if mr is not None else 0
        want = rule_flags(list(x), mean if so else float(x[0]), sigma, s.get("rules", 15))
        if got["flags"] != want:
            failures.append(f"{name}: rule flags {got['flags']} want {want}")
        breaks = sum(1 for i, f in enumerate(want) if f or (
            i > 0 and mr and abs(x[i] - x[i - 1]) > 3.267 * mr))
        check(f"{name}: rule breaks", got["rule_breaks"], breaks)
        check(f"{name}: rule breaks running", got["rule_breaks_running"], breaks)

for f in failures:
    print("FAIL", f)
print(f"{len(SETS)} data sets, {len(CHI2)} chi-square, {len(NORMQ)} normal and {len(GAMMAP)} "
      f"gamma values: {len(failures)} differences")
assert not failures, f"{len(failures)} figures differ from numpy/scipy"
