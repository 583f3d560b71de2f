#!/usr/bin/env bash
# CPU used by the X server and by the player itself while a 1280x720 video plays, while it is
# paused, and with nothing open: the program against VLC's own player (cvlc, Debian's vlc-bin)
# on the same Xvfb screen, one after the other in one run. Each phase is sampled for SECONDS
# seconds after a warm-up. Usage: bench/bench_xserver.sh [build_dir]
set -euo pipefail
build_dir=${1:-build}
seconds=${SECONDS_PER_PHASE:-8}
program="$build_dir/src/corvane"
command -v cvlc > /dev/null || { echo "cvlc is missing: apt-get install vlc-bin" >&2; exit 1; }
command -v xdotool > /dev/null && have_xdotool=1 || have_xdotool=0

work=$(mktemp -d)
trap 'kill $(jobs -p) 2> /dev/null || true; rm -rf "$work"' EXIT
video="$work/clip.mp4"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 60 \
  -c:v libx264 -pix_fmt yuv420p "$video"

display=:97
Xvfb $display -screen 0 1600x1000x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
sleep 1
export DISPLAY=$display

# Clock ticks (user + system) of a process so far.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# Percent of one core used by the X server and by pid $1 over the next $seconds seconds.
sample() {
  local x0 p0 x1 p1
  x0=$(ticks $xvfb); p0=$(ticks "$1")
  sleep "$seconds"
  x1=$(ticks $xvfb); p1=$(ticks "$1")
  awk -v x=$((x1 - x0)) -v p=$((p1 - p0)) -v s="$seconds" -v hz="$hz" \
    'BEGIN { printf "X server %5.1f %%   process %5.1f %%\n", 100 * x / hz / s, 100 * p / hz / s }'
}

home="$work/home"
mkdir -p "$home/CorvaneDesktop"
printf '{"_word_auto_default_migrated": true}\n' > "$home/CorvaneDesktop/settings.json"

echo "== corvane, nothing open"
HOME=$home CORVANE_VLC_OPTIONS=--aout=dummy "$program" > /dev/null 2>&1 &
pid=$!
sleep 3
sample $pid
kill $pid; wait $pid 2> /dev/null || true

echo "== corvane, playing"
printf '{"_word_auto_default_migrated": true, "last_video_path": "%s", "last_video_position": 1.0}\n' \
  "$video" > "$home/CorvaneDesktop/settings.json"
HOME=$home CORVANE_VLC_OPTIONS=--aout=dummy "$program" > /dev/null 2>&1 &
pid=$!
sleep 3
sample $pid
if [ $have_xdotool = 1 ]; then
  echo "== corvane, paused (Space)"
  # The main window, not the player's child window (which takes no keys).
  win=$(xdotool search --sync --pid $pid --name "澄屿英语" | head -n 1)
  xdotool windowfocus --sync "$win" key --window "$win" space 2> /dev/null || true
  sleep 2
  sample $pid
fi
kill $pid; wait $pid 2> /dev/null || true

# BENCH_VLC_INTF=qt measures VLC with its own Qt window (Debian's vlc-plugin-qt) instead.
vlc_command=(cvlc)
[ "${BENCH_VLC_INTF:-}" = qt ] && vlc_command=(vlc --intf qt --no-qt-privacy-ask)
echo "== ${vlc_command[0]}, playing"
# VLC refuses to run as root; as root, run it as nobody (Xvfb takes local clients without auth).
chmod 755 "$work"
chmod 644 "$video"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(runuser -u nobody --)
"${as_user[@]}" env HOME=/tmp "${vlc_command[@]}" --no-audio --no-video-title-show --width 1280 --height 720 "$video" \
  > /dev/null 2>&1 &
sleep 1
pid=$(pgrep -n -f "vlc.*$video")
sleep 3
sample $pid
if [ $have_xdotool = 1 ]; then
  echo "== ${vlc_command[0]}, paused (Space)"
  win=$(xdotool search --sync --pid $pid --onlyvisible --name . | head -n 1)
  xdotool windowfocus --sync "$win" key --window "$win" space 2> /dev/null || true
  sleep 2
  sample $pid
fi
kill $pid 2> /dev/null || true
