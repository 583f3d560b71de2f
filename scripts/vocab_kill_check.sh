#!/usr/bin/env bash
# Kills `corvane-cli vocab add` with SIGKILL at random moments, ROUNDS times (default 200), then
# checks the book: integrity, every reported add present, no partial rows. Prints the tally.
set -euo pipefail
build_dir=${1:-build}
rounds=${ROUNDS:-200}
exe="$build_dir/tests/tests_cli"
[ -x "$exe" ] || { echo "build first: $exe is missing" >&2; exit 1; }
CORVANE_KILL_ROUNDS=$rounds QT_QPA_PLATFORM=offscreen "$exe" TestVocabKill -maxwarnings 0
