#pragma once

#include "subtitles/subtitle_cue.h"

#include <cstdio>
#include <optional>

// {"encoding", "skipped" (when given), "cues"} as print_json prints that value (indent 2, raw
// UTF-8, the same number forms, the final newline), written straight to the file. Building
// and freeing a JSON tree of 20,000 cues took longer than reading the file.
void write_cues_json(std::FILE *file, const QString &encoding, const SubtitleCues &cues,
                     std::optional<int> skipped = {});
