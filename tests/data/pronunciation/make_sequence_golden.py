#!/usr/bin/env python3
"""Writes sequence_golden.json: Python difflib's answers for the sequence matcher's tests.

Run once by hand (python3 make_sequence_golden.py > sequence_golden.json); the C++ test
only reads the output. Cases are token lists (items joined by single spaces in the file;
characters for kind "chars"), seeded so the file is reproducible.
"""
import difflib
import json
import random

rng = random.Random(762)
cases = []


def add(kind, a, b):
    sm = difflib.SequenceMatcher(None, a, b)
    cases.append({
        "kind": kind,
        "a": a if kind == "chars" else " ".join(a),
        "b": b if kind == "chars" else " ".join(b),
        "ratio": sm.ratio(),
        "blocks": [list(m) for m in sm.get_matching_blocks()[:-1]],
        "opcodes": [list(o) for o in sm.get_opcodes()],
    })


# Hand-picked: the scorer's own situations.
add("chars", "world", "word")
add("chars", "cat", "dog")
add("chars", "", "")
add("chars", "abc", "")
add("words", "hello world".split(), "hello".split())
add("words", "the cat sat on the mat".split(), "a cat sat the on mat mat".split())
add("words", [], [])
add("phonemes", "HH AH0 L OW1 W ER1 L D".split(), "HH EH1 L OW0 W ER1 D".split())

# Random phoneme and word sequences over small alphabets, so there are many ties.
phones = "AH0 T N IH1 S R L D K EH1".split()
for _ in range(40):
    a = [rng.choice(phones) for _ in range(rng.randint(0, 30))]
    b = [rng.choice(phones) for _ in range(rng.randint(0, 30))]
    add("phonemes", a, b)
for _ in range(20):
    a = "".join(rng.choice("abcde") for _ in range(rng.randint(1, 25)))
    b = "".join(rng.choice("abcde") for _ in range(rng.randint(1, 25)))
    add("chars", a, b)

# Long second sequences: popular items (more than len(b)//100 + 1 times) may not start a block.
for n in (200, 230, 450):
    a = [rng.choice(phones) for _ in range(n)]
    b = [rng.choice(phones[:6]) for _ in range(n)] + ["Z", "Y", "Z"]
    add("phonemes", a, b)
    b2 = [rng.choice(phones) if rng.random() < 0.2 else x for x in a]
    add("phonemes", a, b2)

# Long, mostly distinct sequences where only a few items are popular.
vocab = ["w%d" % i for i in range(300)]
for n in (210, 260):
    a = [rng.choice(vocab) if rng.random() < 0.8 else "the" for _ in range(n)]
    b = [x if rng.random() < 0.85 else rng.choice(vocab + ["the", "a"]) for x in a]
    add("words", a, b)

print(json.dumps(cases, indent=1))
