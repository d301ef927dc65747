#!/usr/bin/python3
"""Process figures of data sets computed with Python's statistics module.

Reads a JSON list of {"values", "tolerance", "upperOnly", "low", "high"} on stdin and prints
a JSON list of figure maps; an undefined figure is null.
"""
import json
import math
import statistics
import sys

D2 = 1.128


def figures(case):
    x = case["values"]
    n = len(x)
    tol = case["tolerance"]
    upper_only = case["upperOnly"]
    lsl, usl = case["low"], case["high"]
    out = {"n": n}
    if n == 0:
        return out
    out["mean"] = statistics.fmean(x)
    out["min"] = min(x)
    out["max"] = max(x)
    out["range"] = max(x) - min(x)
    so = sw = mr = None
    if n >= 2:
        so = statistics.stdev(x)
        mr = statistics.fmean([abs(b - a) for a, b in zip(x, x[1:])])
        sw = mr / D2
    out["sigmaOverall"] = so
    out["sigmaWithin"] = sw
    out["mrMean"] = mr
    if tol:
        outside = [v for v in x if v >= usl or (not upper_only and v <= lsl)]
        out["outCount"] = len(outside)
        out["outPercent"] = 100.0 * len(outside) / n
        if so:
            nd = statistics.NormalDist(out["mean"], so)
            p = 1 - nd.cdf(usl)
            if not upper_only:
                p += nd.cdf(lsl)
            out["ppm"] = p * 1e6
        m = out["mean"]
        if upper_only:
            out["cpu"] = (usl - m) / (3 * sw) if sw else None
            out["ppu"] = (usl - m) / (3 * so) if so else None
        else:
            out["cp"] = (usl - lsl) / (6 * sw) if sw else None
            out["cpk"] = min(usl - m, m - lsl) / (3 * sw) if sw else None
            out["pp"] = (usl - lsl) / (6 * so) if so else None
            out["ppk"] = min(usl - m, m - lsl) / (3 * so) if so else None
    else:
        out["outCount"] = 0
    return out


print(json.dumps([figures(c) for c in json.load(sys.stdin)]))
