#include "subtitles/speech_activity.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// A frame speaks when its voice band stands this far above the noise floor …
constexpr double SPEECH_ABOVE_FLOOR_DB = 9.0;
// … and is loud at all: below this, digital silence and dither would count as speech once
// the floor has sunk to them.
constexpr double QUIETEST_SPEECH_DB = -55.0;
// Rumble and hum put almost nothing into the voice band. Real voices put much of theirs below
// it (the fundamental and its first harmonics, strong in vowels), so a frame of loud speech
// can have only a fifth of its energy in the band.
constexpr double MIN_BAND_SHARE = 0.2;
// The floor follows quiet passages at once and loud ones slowly (dB per frame), so speech
// lasting seconds does not lift it to its own level.
constexpr double FLOOR_FALL = 0.3;
constexpr double FLOOR_RISE_DB = 0.02;
// Pauses between words (up to 0.25 s) belong to the sentence; bursts under 0.08 s are clicks.
constexpr int WORD_GAP_FRAMES = 25;
constexpr int SHORTEST_SPEECH_FRAMES = 8;

// The voice band starts low enough to hold most voices' second harmonic and many a woman's
// fundamental: recorded speech, unlike synthetic, carries much of its energy there. Mains hum
// (50/60 Hz) still lies well below.
constexpr double VOICE_LOW_HZ = 150;

// Second-order Butterworth sections after the audio EQ cookbook.
void set_filter(float &b0, float &b1, float &b2, float &a1, float &a2, double cutoff, int rate, bool high)
{
    const double w = 2 * std::numbers::pi * cutoff / rate;
    const double alpha = std::sin(w) / std::numbers::sqrt2; // Q = 1/√2
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    const double k = high ? (1 + c) / 2 : (1 - c) / 2;
    b0 = float(k / a0);
    b1 = float((high ? -2 * k : 2 * k) / a0);
    b2 = float(k / a0);
    a1 = float(-2 * c / a0);
    a2 = float((1 - alpha) / a0);
}

double to_db(double mean_square) { return 10 * std::log10(mean_square + 1e-12); }

} // namespace

SpeechDetector::SpeechDetector(int sample_rate) : sample_rate_(std::max(1, sample_rate))
{
    frame_end_ = sample_rate_ / SPEECH_FRAMES_PER_SECOND;
    set_filter(high_pass_.b0, high_pass_.b1, high_pass_.b2, high_pass_.a1, high_pass_.a2, VOICE_LOW_HZ,
               sample_rate, true);
    set_filter(low_pass_.b0, low_pass_.b1, low_pass_.b2, low_pass_.a1, low_pass_.a2, 3000, sample_rate,
               false);
}

void SpeechDetector::push_sample(float x)
{
    const float band = low_pass_.step(high_pass_.step(x));
    band_energy_ += double(band) * band;
    total_energy_ += double(x) * x;
    ++in_frame_;
    // Frames end on the first whole sample at their true 10 ms boundary, so rates that are not a
    // multiple of 100 Hz keep the frames on the clock.
    if (++samples_seen_ >= frame_end_)
        end_frame();
}

void SpeechDetector::feed(const std::int16_t *samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        push_sample(float(samples[i]) * (1.0f / 32768.0f));
}

void SpeechDetector::feed(const float *samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        push_sample(samples[i]);
}

void SpeechDetector::end_frame()
{
    const double band_db = to_db(band_energy_ / std::max(1, in_frame_));
    const double share = total_energy_ > 0 ? band_energy_ / total_energy_ : 0.0;
    if (!floor_set_) {
        noise_floor_db_ = band_db;
        floor_set_ = true;
    } else if (band_db < noise_floor_db_) {
        noise_floor_db_ += FLOOR_FALL * (band_db - noise_floor_db_);
    } else {
        noise_floor_db_ += FLOOR_RISE_DB;
    }
    const bool speech = band_db > QUIETEST_SPEECH_DB && band_db > noise_floor_db_ + SPEECH_ABOVE_FLOOR_DB
                        && share >= MIN_BAND_SHARE;
    raw_.push_back(speech ? 1 : 0);
    frame_end_ = (long long)(raw_.size() + 1) * sample_rate_ / SPEECH_FRAMES_PER_SECOND;
    in_frame_ = 0;
    band_energy_ = 0;
    total_energy_ = 0;
}

std::vector<std::uint8_t> SpeechDetector::finish() const
{
    return smooth_speech(raw_, WORD_GAP_FRAMES, SHORTEST_SPEECH_FRAMES);
}

std::vector<std::uint8_t> smooth_speech(std::vector<std::uint8_t> flags, int max_gap, int min_run)
{
    const auto n = flags.size();
    // Runs of one value: [begin, end).
    const auto for_runs = [&](std::uint8_t value, auto &&visit) {
        std::size_t i = 0;
        while (i < n) {
            if (flags[i] != value) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < n && flags[j] == value)
                ++j;
            visit(i, j);
            i = j;
        }
    };
    for_runs(0, [&](std::size_t b, std::size_t e) {
        if (b > 0 && e < n && e - b <= std::size_t(max_gap))
            std::fill(flags.begin() + b, flags.begin() + e, 1);
    });
    for_runs(1, [&](std::size_t b, std::size_t e) {
        if (e - b < std::size_t(min_run))
            std::fill(flags.begin() + b, flags.begin() + e, 0);
    });
    return flags;
}
