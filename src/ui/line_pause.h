#pragma once

#include "subtitles/subtitle_cue.h"

#include <optional>

namespace study {

// "逐句暂停": playback stops at the end of every English line so the learner can repeat it.
// Fed the playing position tick by tick, it says when to pause. Only ends reached by playing on
// count: a seek across a line (→, 下一句, a click on the progress bar) is the learner moving on,
// not finishing the line.
class LinePause {
public:
    // A position jump larger than this between two ticks is a seek, not playback. Ticks come
    // every 100-250 ms; a loaded machine can stretch one to about a second.
    static constexpr double MAX_PLAY_STEP = 1.5;

    // `media_pos` is the player's position; `cues` are the English lines in subtitle time,
    // shifted onto the media by `offset` as everywhere else (media = cue − offset). True when
    // the player should pause now. With single-line loop on the loop decides where playback
    // goes, so nothing pauses.
    bool should_pause(const SubtitleCues &cues, double offset, double media_pos, bool loop_on);

    // A new video or a new list of lines: nothing was played yet.
    void reset();

private:
    double last_pos_ = -1;             // media position of the previous tick; −1 before one
    std::optional<double> paused_end_; // subtitle-time end of the line last paused at
};

} // namespace study
