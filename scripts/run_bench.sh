#!/usr/bin/env bash
# Runs every benchmark program; the figures go into README's Performance section by hand.
set -euo pipefail
build_dir=${1:-build}
for b in "$build_dir"/bench/bench_*; do
  [ -x "$b" ] || continue
  # A peer that bench_startup starts itself, not a benchmark.
  [ "$(basename "$b")" = bench_peer_window ] && continue
  echo "== $(basename "$b")"
  "$b"
done
