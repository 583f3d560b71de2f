#pragma once

#include "subtitles/subtitle_cue.h"

#include <optional>
#include <string>

// {"encoding", "skipped" (when given), "cues"} as print_json prints that value (indent 2, raw
// UTF-8, the same number forms, the final newline), written straight into one string.
// Building and freeing a JSON tree of 20,000 cues took longer than reading the file.
std::string cues_json_text(const QString &encoding, const SubtitleCues &cues,
                           std::optional<int> skipped = {});
