#pragma once

#include "subtitles/subtitle_cue.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <vector>

// Finding how a subtitle file is shifted against its video: a constant offset, and a drift
// when the file was timed for another frame rate (25 ↔ 23.976 fps). The cue times are matched
// against where the video's sound track has speech.

// The mapping from a file's cue times to the video's: video = cue × scale + offset.
struct SubtitleSync {
    double offset = 0.0; // seconds
    double scale = 1.0;
    double confidence = 0.0; // 0..1: how clearly this mapping beats every other one
};

// Frame-rate ratios a release may have been converted through, 1 first.
std::vector<double> frame_rate_ratios();

struct SyncSearch {
    double max_offset = 60.0; // seconds, either way
    std::vector<double> scales = frame_rate_ratios();
};

// The mapping under which the cues cover the most speech and the gaps between them the least,
// given one speech flag per frame (SPEECH_FRAMES_PER_SECOND). Coarse steps over every offset
// first, then 10 ms steps around the best. Scale 1 is always tried; the other scales only with
// enough cues over a long enough stretch, and they must beat scale 1 clearly. No cue or no
// speech gives confidence 0.
SubtitleSync find_subtitle_sync(const std::vector<std::uint8_t> &speech, const SubtitleCues &cues,
                                const SyncSearch &search = {});

// Below this confidence a mapping is too unsure to offer.
inline constexpr double SYNC_MIN_CONFIDENCE = 0.3;
// Offsets closer than this to the one in use are not worth a correction.
inline constexpr double SYNC_MIN_SHIFT = 0.3;

// Whether `found` is sure enough and differs from the mapping in use (scale, offset in the
// same sense as SubtitleSync) enough to offer it.
bool sync_worth_offering(const SubtitleSync &found, double scale_in_use, double offset_in_use);

// Copies of the cues with start and end mapped by `scale` and then `offset`, never below 0.
SubtitleCues retime_cues(const SubtitleCues &cues, double scale, double offset);

// The speech flags of a video's (or audio file's) first audio track, decoded by ffmpeg as
// 16 kHz mono and read as it streams; `max_seconds` > 0 stops after that much. A set
// `cancel` ends the run early with an empty answer. Throws AppError when ffmpeg fails or
// the file has no sound.
QStringList ffmpeg_speech_args(const QString &media, double max_seconds);
std::vector<std::uint8_t> extract_speech(const QString &media, double max_seconds = 0,
                                         const std::atomic_bool *cancel = nullptr);
