#pragma once

#include "storage/settings.h"

#include <array>

struct ShortcutCommand {
    const char *id;
    const char *label;
    const char *default_key; // QKeySequence's portable text
};

inline constexpr std::array<ShortcutCommand, 16> SHORTCUT_COMMANDS{{
    {"play_pause", "播放/暂停", "Space"},
    {"prev_sentence", "上一句", "Left"},
    {"next_sentence", "下一句", "Right"},
    {"ab_loop", "单句循环", "Ctrl+Space"},
    {"pronounce", "朗读当前单词/句子", "Shift+Space"},
    {"toggle_en", "仅显示英文", "Shift+E"},
    {"toggle_zh", "仅显示中文", "Shift+C"},
    {"speed_up", "播放加速", "Up"},
    {"speed_down", "播放减速", "Down"},
    {"record", "开始/停止录音", "Space"},
    {"assess", "评分", "Return"},
    {"play_recording", "播放录音", "Shift+B"},
    {"replay_cue_video", "播放当前台词的视频", "+"},
    {"play_cue_tts", "播放 AI 发音（机器合成）", "-"},
    {"sync_subtitle", "自动校正字幕时间", "Ctrl+Shift+S"},
    {"pause_after_line", "逐句暂停", "Ctrl+P"},
}};

// The table command with this id, or nullptr.
const ShortcutCommand *find_shortcut_command(std::string_view id);

// {"ignore_defaults": false, "items": [one item per table command]}.
Settings default_shortcuts_data();

// An old plain map (command -> key) under "shortcuts" becomes the item structure.
void convert_old_shortcuts(Settings &settings);

// Effective bindings, command id -> key sequence, in table order then stored order.
// A command missing from the result is not bound.
Settings load_shortcuts();
Settings effective_shortcuts(Settings settings);

// The stored structure with every table command present, for the shortcut dialog.
Settings load_shortcuts_data();
Settings merged_shortcuts_data(Settings settings);

// Stores the structure under "shortcuts" (load, replace, save).
void save_shortcuts_data(const Settings &data);
