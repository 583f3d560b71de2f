#!/usr/bin/env python3
"""Fits the gop engine's maps (src/pronunciation/gop_scoring.cpp) on the tuning speakers.

Input: the per-phone measures bench_pronunciation writes with BENCH_GOP_FEATURES=FILE.
Only clips of even-numbered speakers are used for fitting; the figures printed for the odd
half are for reading, never for choosing. Copy the printed constants into gop_scoring.cpp.

Usage: calibrate_gop.py FEATURES.tsv
"""
import math
import sys
from collections import defaultdict


def pearson(x, y):
    n = len(x)
    if n < 3:
        return float("nan")
    mx, my = sum(x) / n, sum(y) / n
    sxy = sum((a - mx) * (b - my) for a, b in zip(x, y))
    sxx = sum((a - mx) ** 2 for a in x)
    syy = sum((b - my) ** 2 for b in y)
    return sxy / math.sqrt(sxx * syy) if sxx > 0 and syy > 0 else float("nan")


def load(path):
    clips, phones = {}, defaultdict(list)
    for line in open(path, encoding="utf-8"):
        f = line.rstrip("\n").split("\t")
        if f[0] == "C":
            clips[f[1]] = {
                "parity": int(f[2]), "total": float(f[3]), "frames": int(f[7]),
                "first": int(f[8]), "last": int(f[9]), "words": int(f[10]),
                "pauses": [int(p) for p in f[11].split(",") if p],
            }
        else:
            phones[f[1]].append({
                "word": int(f[2]), "expert": float(f[3]), "phone": f[4], "stressed": f[5] == "1",
                "frames": int(f[6]), "forced": float(f[7]), "competing": float(f[8]),
            })
    return clips, phones


# Mirrors gop_scoring.cpp; p holds the parameters being fitted.
def phone_score(ph, p):
    gop = (ph["forced"] - ph["competing"]) * p["unit"]
    return 100.0 * max(0.0, min(1.0, 1.0 - (p["top"] - gop) / p["span"]))


def word_score(phs, p):
    s = w = 0.0
    for ph in phs:
        k = p["stress"] if ph["stressed"] else 1.0
        s += k * phone_score(ph, p)
        w += k
    return s / w if w else 0.0


def word_missing(phs, p):
    score = word_score(phs, p)
    squeezed = all(ph["frames"] <= 3 for ph in phs)
    return score < p["missing"] or (squeezed and score < p["squeezed"])


def clip_words(clip, phs, p):
    by_word = defaultdict(list)
    for ph in phs:
        by_word[ph["word"]].append(ph)
    # Experts judge a word partly by the speaker's level over the whole take.
    take = sum(phone_score(ph, p) for ph in phs) / len(phs) if phs else 0.0
    c = p["context"]
    out = []
    for i in range(clip["words"]):
        ws = by_word.get(i, [])
        miss = not ws or word_missing(ws, p)
        expert = ws[0]["expert"] if ws else None
        out.append((0.0 if miss else (word_score(ws, p) + c * take) / (1.0 + c), miss, expert))
    return out


def sentence_features(clip, phs, p):
    words = clip_words(clip, phs, p)
    n = len(words)
    found = sum(1 for w in words if not w[1])
    accuracy = sum(w[0] for w in words if not w[1]) / found if found else 0.0
    completeness = 100.0 * found / n if n else 0.0
    if not phs or not found:
        return accuracy, 0.0, completeness
    paused = sum(clip["pauses"])
    long_pause = sum(f for f in clip["pauses"] if f > 20)
    speaking = max(1, clip["last"] - clip["first"] + 1 - paused) / 100.0
    rate = len(phs) / speaking
    cost = p["pause_cost"] * long_pause / 100.0 + p["slow_cost"] * max(0.0, p["slow_rate"] - rate)
    return accuracy, max(0.0, min(100.0, 100.0 - cost)), completeness


def word_r(clips, phones, p, parity):
    xs, ys = [], []
    for cid, c in clips.items():
        if c["parity"] != parity:
            continue
        for score, _, expert in clip_words(c, phones[cid], p):
            if expert is not None:
                xs.append(score)
                ys.append(expert)
    return pearson(xs, ys)


def solve(a, b):
    """Least squares a x = b by normal equations (small systems)."""
    n = len(a[0])
    # A little ridge keeps the weights finite when a measure hardly varies on the tuning half.
    m = [[sum(r[i] * r[j] for r in a) + (len(a) if i == j and i < n - 1 else 0) for j in range(n)]
         + [sum(r[i] * y for r, y in zip(a, b))] for i in range(n)]
    for i in range(n):
        piv = max(range(i, n), key=lambda k: abs(m[k][i]))
        m[i], m[piv] = m[piv], m[i]
        for k in range(n):
            if k != i and m[i][i]:
                f = m[k][i] / m[i][i]
                m[k] = [x - f * y for x, y in zip(m[k], m[i])]
    return [m[i][n] / m[i][i] if m[i][i] else 0.0 for i in range(n)]


def main():
    clips, phones = load(sys.argv[1])
    p = {"unit": 1000.0, "top": -1.0, "span": 15.0, "stress": 1.5, "missing": 10.0, "squeezed": 50.0, "context": 0.5,
         "pause_cost": 25.0, "slow_cost": 8.0, "slow_rate": 10.0}
    # Word level first: the phone map and the weights, by coordinate search on the tuning half.
    grid = {
        "top": [-3.0, -2.0, -1.0, 0.0, 1.0],
        "span": [8.0, 10.0, 12.0, 15.0, 20.0, 25.0],
        "stress": [1.0, 1.5, 2.0, 3.0],
        # Above 0: silence and noise must still come out as words not read.
        "missing": [1.0, 5.0, 10.0, 20.0],
        "squeezed": [0.0, 25.0, 50.0, 75.0],
        "context": [0.0, 0.25, 0.5, 1.0, 1.5],
    }
    for _ in range(2):
        for key, values in grid.items():
            best = max(values, key=lambda v: word_r(clips, phones, {**p, key: v}, 0))
            p[key] = best
    print("word r tune %.3f  held out %.3f" % (word_r(clips, phones, p, 0), word_r(clips, phones, p, 1)))

    # Sentence level: fluency's costs, then a linear map of accuracy and fluency onto the
    # experts' totals (×10, so that scores read on 0-100), scaled by completeness. Nearly every
    # tuning clip is complete, so completeness cannot be fitted; scaling by it makes a half-read
    # sentence score half.
    def fit(parity_fit):
        rows, ys = [], []
        for cid, c in clips.items():
            if c["parity"] == parity_fit:
                accuracy, fluency, _ = sentence_features(c, phones[cid], p)
                rows.append([accuracy, fluency, 1.0])
                ys.append(10.0 * c["total"])
        return solve(rows, ys)

    def total(weights, c, phs):
        accuracy, fluency, completeness = sentence_features(c, phs, p)
        linear = weights[0] * accuracy + weights[1] * fluency + weights[2]
        return max(0.0, min(100.0, linear)) * completeness / 100.0

    def sentence_r(weights, parity):
        xs, ys = [], []
        for cid, c in clips.items():
            if c["parity"] == parity:
                xs.append(total(weights, c, phones[cid]))
                ys.append(c["total"])
        return pearson(xs, ys)

    fluency_grid = {"pause_cost": [0.0, 10.0, 25.0, 50.0], "slow_cost": [0.0, 4.0, 8.0, 16.0],
                    "slow_rate": [6.0, 8.0, 10.0, 12.0]}
    def tuned_r_with(key, value):
        old = p[key]
        p[key] = value
        r = sentence_r(fit(0), 0)
        p[key] = old
        return r

    for _ in range(2):
        for key, values in fluency_grid.items():
            p[key] = max(values, key=lambda v: tuned_r_with(key, v))
    weights = fit(0)
    print("sentence r tune %.3f  held out %.3f" % (sentence_r(weights, 0), sentence_r(weights, 1)))
    print("parameters", {k: round(v, 4) for k, v in p.items()})
    print("total = (%.4f * accuracy + %.4f * fluency + %.4f) * completeness / 100" % tuple(weights))


if __name__ == "__main__":
    main()
