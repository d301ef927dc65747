#!/usr/bin/python3
"""Gauge study figures computed with numpy and scipy, to check the station's own mathematics.

Reads a JSON object {"grr": [...], "type1": [...], "beta": [...]} on stdin and prints the
same keys with the figures; an undefined figure is null.
  grr:   {"parts", "appraisers", "trials", "values" (by appraiser, part, trial), "tolerance"}
  type1: {"values", "reference", "tolerance", "cgShare", "cgSpread", "cgkShare", "cgkSpread"}
  beta:  [a, b, x]
"""
import json
import math
import sys

import numpy as np
from scipy import special

K1 = {2: 0.8862, 3: 0.5908}
K2 = {2: 0.7071, 3: 0.5231, 4: 0.4467}
# 1 / d2* of a single range of m values (g = 1).
D2STAR = {2: 1.41421, 3: 1.91155, 4: 2.23887, 5: 2.48124, 6: 2.67253, 7: 2.82981, 8: 2.96288,
          9: 3.07794, 10: 3.17905, 11: 3.26909, 12: 3.35016, 13: 3.42378, 14: 3.49116,
          15: 3.55333}


def clean(x):
    if x is None:
        return None
    x = float(x)
    return x if math.isfinite(x) else None


def figures(ev, av, pv, tol):
    grr = math.hypot(ev, av)
    tv = math.hypot(grr, pv)
    pct = (lambda v: 100 * v / tv) if tv > 0 else (lambda v: None)
    return {
        "ev": ev, "av": av, "grr": grr, "pv": pv, "tv": tv,
        "percent_ev_tv": pct(ev), "percent_av_tv": pct(av),
        "percent_grr_tv": pct(grr), "percent_pv_tv": pct(pv),
        "percent_grr_tol": 600 * grr / tol if tol and tol > 0 else None,
        "ndc": math.floor(1.41 * pv / grr * (1 + 1e-12)) if grr > 0 else None,
    }


def grr(case):
    k, n, r = case["appraisers"], case["parts"], case["trials"]
    x = np.array(case["values"], dtype=float).reshape(k, n, r)
    tol = case.get("tolerance")
    # average and range
    rbar = np.ptp(x, axis=2).mean()
    ev = rbar * K1[r]
    xdiff = np.ptp(x.mean(axis=(1, 2)))
    av2 = (xdiff * K2[k]) ** 2 - ev ** 2 / (n * r)
    av = math.sqrt(av2) if av2 > 0 else 0.0
    pv = np.ptp(x.mean(axis=(0, 2))) * round(1 / D2STAR[n], 4)
    ar = figures(ev, av, pv, tol)

    # two-way ANOVA with interaction, from the deviations of the means
    g = x.mean()
    ma = x.mean(axis=(1, 2))
    mp = x.mean(axis=(0, 2))
    mc = x.mean(axis=2)
    ss_a = n * r * ((ma - g) ** 2).sum()
    ss_p = k * r * ((mp - g) ** 2).sum()
    ss_ap = r * ((mc - ma[:, None] - mp[None, :] + g) ** 2).sum()
    ss_e = ((x - mc[:, :, None]) ** 2).sum()
    ss_t = ((x - g) ** 2).sum()
    df_a, df_p, df_e = k - 1, n - 1, n * k * (r - 1)
    df_ap = df_a * df_p
    ms_a, ms_p, ms_ap, ms_e = ss_a / df_a, ss_p / df_p, ss_ap / df_ap, ss_e / df_e

    def ratio(a, b):
        if b > 0:
            return a / b
        return math.inf if a > 0 else math.nan

    def sf(f, d1, d2):
        if math.isnan(f):
            return math.nan
        return float(special.fdtrc(d1, d2, f))

    f_ap = ratio(ms_ap, ms_e)
    p_ap = sf(f_ap, df_ap, df_e)
    pooled = bool(p_ap > 0.25)
    if pooled:
        df_rep, ss_rep = df_ap + df_e, ss_ap + ss_e
        ms_rep = ss_rep / df_rep
        den, den_df = ms_rep, df_rep
        var_e, var_ap = ms_rep, 0.0
    else:
        df_rep, ss_rep, ms_rep = df_e, ss_e, ms_e
        den, den_df = ms_ap, df_ap
        var_e, var_ap = ms_e, (ms_ap - ms_e) / r
    var_a = (ms_a - den) / (n * r)
    var_p = (ms_p - den) / (k * r)
    var_a, var_ap, var_p = max(var_a, 0), max(var_ap, 0), max(var_p, 0)
    f_p, f_a = ratio(ms_p, den), ratio(ms_a, den)
    an = figures(math.sqrt(var_e), math.sqrt(var_a + var_ap), math.sqrt(var_p), tol)
    an["interaction_pooled"] = pooled
    an["p_interaction"] = p_ap
    an["table"] = [
        {"source": "part", "df": df_p, "ss": ss_p, "ms": ms_p, "f": f_p,
         "p": sf(f_p, df_p, den_df)},
        {"source": "appraiser", "df": df_a, "ss": ss_a, "ms": ms_a, "f": f_a,
         "p": sf(f_a, df_a, den_df)},
        {"source": "interaction", "df": df_ap, "ss": ss_ap, "ms": ms_ap, "f": f_ap, "p": p_ap},
        {"source": "repeatability", "df": df_rep, "ss": ss_rep, "ms": ms_rep, "f": None,
         "p": None},
        {"source": "total", "df": n * k * r - 1, "ss": ss_t, "ms": None, "f": None, "p": None},
    ]
    return {"average_range": ar, "anova": an}


def type1(case):
    x = np.array(case["values"], dtype=float)
    t, xm = case["tolerance"], case["reference"]
    m = x.mean()
    s = x.std(ddof=1)
    return {
        "n": len(x), "mean": m, "s": s, "bias": m - xm,
        "cg": case["cgShare"] * t / (case["cgSpread"] * s) if s > 0 else None,
        "cgk": (case["cgkShare"] * t - abs(m - xm)) / (case["cgkSpread"] * s) if s > 0 else None,
    }


def tidy(v):
    if isinstance(v, dict):
        return {key: tidy(val) for key, val in v.items()}
    if isinstance(v, list):
        return [tidy(val) for val in v]
    if v is None or isinstance(v, str):
        return v
    if isinstance(v, (bool, np.bool_)):
        return bool(v)
    if isinstance(v, (int, np.integer)):
        return int(v)
    return clean(v)


req = json.load(sys.stdin)
with np.errstate(all="ignore"):
    out = {
        "grr": [grr(c) for c in req.get("grr", [])],
        "type1": [type1(c) for c in req.get("type1", [])],
        "beta": [float(special.betainc(a, b, x)) for a, b, x in req.get("beta", [])],
    }
print(json.dumps(tidy(out)))
