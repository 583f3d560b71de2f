#!/usr/bin/env python3
"""A video of real speech with its reference subtitles, for bench_live_window.

    make_live_speech.py OUT_DIR [SECONDS] [DATA]

Well-read clips of the speechocean762 calibration set (total score 8 or more, so the prompt is
a fair transcript) follow one another with pauses of 0.4-1.6 s, the first three without a pause
(one long speech at the start, as in a film's opening). Writes OUT_DIR/talk.mp4 (a still
picture and the speech), OUT_DIR/talk.wav (the same speech as 16 kHz mono PCM, free of the AAC
coding) and OUT_DIR/talk.srt (each clip's prompt at its time)."""
import json
import os
import random
import subprocess
import sys
import wave

out_dir = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
data = sys.argv[3] if len(sys.argv) > 3 else "/work/shared/data/speechocean762-train"

clips = [c for c in json.load(open(os.path.join(data, "MANIFEST.json"))) if c["scores"]["total"] >= 8]
random.Random(7).shuffle(clips)
os.makedirs(out_dir, exist_ok=True)


def length(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def stamp(t):
    ms = int(round(t * 1000))
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


at, inputs, filters, cues = 0.5, [], [], []
for i, clip in enumerate(clips):
    path = os.path.join(data, clip["file"])
    n = length(path)
    if at + n > seconds - 0.5:
        break
    inputs += ["-i", path]
    filters.append("[%d:a]aresample=16000,adelay=%d:all=1[a%d]" % (len(cues) + 1, int(at * 1000), len(cues)))
    cues.append((at, at + n, clip["text"].capitalize() + "."))
    at += n + (0.0 if i < 2 else random.Random(i).uniform(0.4, 1.6))

mix = "".join("[a%d]" % k for k in range(len(cues)))
filters.append(mix + "amix=inputs=%d:normalize=0,apad,asplit=2[aout][wout]" % len(cues))
video = os.path.join(out_dir, "talk.mp4")
subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "color=c=navy:s=320x240:r=10:d=%g" % seconds] + inputs +
               ["-filter_complex", ";".join(filters), "-map", "0:v", "-map", "[aout]", "-t", str(seconds),
                "-c:v", "mpeg4", "-c:a", "aac", video, "-map", "[wout]", "-t", str(seconds), "-ac", "1",
                "-c:a", "pcm_s16le", os.path.join(out_dir, "talk.wav")], check=True)
with open(os.path.join(out_dir, "talk.srt"), "w") as f:
    for k, (a, b, text) in enumerate(cues, 1):
        f.write("%d\n%s --> %s\n%s\n\n" % (k, stamp(a), stamp(b), text))
print("%s: %d clips, %.1f s of speech" % (video, len(cues), sum(b - a for a, b, _ in cues)))
