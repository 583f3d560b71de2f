#include "ui/line_pause.h"

#include "ui/study_logic.h"

#include <algorithm>

namespace study {

namespace {

// Where lines overlap, the learner is still reading the later one when the earlier one ends:
// the pause belongs at the end of the later line.
bool end_inside_another(const SubtitleCues &cues, qsizetype i)
{
    const double end = cues[i].end;
    for (qsizetype j = 0; j < cues.size(); ++j) {
        if (j != i && cues[j].start < end && end < cues[j].end)
            return true;
        if (cues[j].start >= end)
            break; // the list is in start order
    }
    return false;
}

} // namespace

bool LinePause::should_pause(const SubtitleCues &cues, double offset, double media_pos, bool loop_on)
{
    const double from = last_pos_;
    last_pos_ = media_pos;
    // Going back before the line paused at means the learner wants it again; its end may stop
    // playback once more.
    if (paused_end_ && media_pos < media_time(*paused_end_, offset))
        paused_end_.reset();
    if (loop_on || from < 0 || media_pos <= from || media_pos - from > MAX_PLAY_STEP)
        return false;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const SubtitleCue &cue = cues[i];
        const double end = media_time(cue.end, offset);
        if (end <= from || end > media_pos || cue.end <= cue.start)
            continue;
        if (paused_end_ && *paused_end_ == cue.end)
            continue;
        if (end_inside_another(cues, i))
            continue;
        paused_end_ = cue.end;
        return true;
    }
    return false;
}

void LinePause::reset()
{
    last_pos_ = -1;
    paused_end_.reset();
}

} // namespace study
