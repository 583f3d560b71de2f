#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Corvane Desktop needs.
# Idempotent: when everything is present it does nothing and touches no network.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  qt6-base-dev qt6-qpa-plugins libqt6sql6-sqlite qt6-websockets-dev
  libvlc-dev libvlc-bin vlc-plugin-base vlc-plugin-video-output
  portaudio19-dev libsqlite3-dev libuchardet-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libcpp-httplib-dev zlib1g-dev
  ffmpeg yt-dlp flite python3
  xvfb xauth x11-utils fonts-wqy-microhei fonts-symbola
  dbus-daemon xdg-utils desktop-file-utils
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx pocketsphinx-en-us
  festlex-cmu wordnet-base espeak-ng libespeak-ng-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

echo "[setup] installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
