#!/usr/bin/env bash
# Runs every test. One virtual X server is wrapped around the whole run: most tests use the
# offscreen platform, the ones labelled "xvfb" need a real X display.
set -euo pipefail
build_dir=${1:-build}
cd "$build_dir"
jobs=$(nproc)
if [ -n "${DISPLAY:-}" ]; then
  exec ctest --output-on-failure -j "$jobs"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24" ctest --output-on-failure -j "$jobs"
