#!/usr/bin/env bash
# Puts the program into the desktop's menus and "Open with" lists for the current user:
# ~/.local/share/applications/corvane.desktop and the icon (XDG_DATA_HOME is respected).
# Usage: install_desktop.sh [PROGRAM]   (default: the program of the build folder)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:-$root/${BUILD_DIR:-build}/src/corvane}"
program="$(realpath -m "$program")"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data/applications"
icons="$data/icons/hicolor/256x256/apps"

# Videos the player opens, and the subtitle kinds it reads (.srt, .ass/.ssa, .vtt are known to
# shared-mime-info already, so no package file of our own is needed).
video_types="video/mp4;video/x-matroska;video/webm;video/x-msvideo;video/quicktime;video/x-flv;video/mpeg;video/ogg;video/x-ms-wmv;video/3gpp"
subtitle_types="application/x-subrip;text/x-ssa;text/vtt"

# An Exec argument in double quotes, with the characters the desktop entry format reserves
# escaped.
quote_exec() {
    local s="$1"
    s="${s//\\/\\\\\\\\}"
    s="${s//\"/\\\\\"}"
    s="${s//\`/\\\\\`}"
    s="${s//\$/\\\\\$}"
    printf '"%s"' "$s"
}

if [ ! -x "$program" ]; then
    echo "提示：$program 还不存在，请先构建程序（make run 或 cmake --build build --target corvane）。" >&2
fi

mkdir -p "$apps" "$icons"
install -m 0644 "$root/assets/icon.png" "$icons/corvane.png"
entry="$apps/corvane.desktop"
tmp="$(mktemp "$apps/.corvane.desktop.XXXXXX")"
cat > "$tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Version=1.5
Name=澄屿英语
Name[zh_CN]=澄屿英语
GenericName=Video player for learning English
GenericName[zh_CN]=英语学习播放器
Comment=Watch videos with bilingual subtitles and learn their words
Comment[zh_CN]=看双语字幕视频，查词、记词、练口语
Exec=$(quote_exec "$program") %f
TryExec=$program
Icon=corvane
Terminal=false
StartupNotify=true
StartupWMClass=corvane
Categories=AudioVideo;Video;Player;Education;Languages;Qt;
MimeType=$video_types;$subtitle_types;
Keywords=English;subtitle;video;vocabulary;英语;字幕;单词;
DESKTOP
chmod 0644 "$tmp"
mv -f "$tmp" "$entry"

if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$apps" || true
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$data/icons/hicolor/index.theme" ]; then
    gtk-update-icon-cache -q -t "$data/icons/hicolor" || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
    IFS=';' read -r -a types <<< "$video_types;$subtitle_types"
    xdg-mime default corvane.desktop "${types[@]}" || true
fi
echo "$entry"
