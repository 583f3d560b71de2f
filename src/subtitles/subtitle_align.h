#pragma once

#include "subtitles/subtitle_cue.h"

// Pairs each English cue with the Chinese text that runs at the same time. Returns one copy
// of every English cue, in English order, with `translation` replaced by the paired text (or
// emptied). With concat_overlaps off, the Chinese cue with the largest overlap wins (the
// later-starting one on a tie); with it on, every Chinese cue overlapping by at least
// min(0.3 s, half its own length) is joined in start order. Neither input is changed.
//
// Runs on the GUI thread for tracks of ten thousand cues and more, so it costs one binary
// search per English cue plus the overlaps: the walk back through the Chinese cues stops at
// the first one that ended before the English cue starts.
SubtitleCues align_subtitles(const SubtitleCues &en, const SubtitleCues &zh, bool concat_overlaps = false);
