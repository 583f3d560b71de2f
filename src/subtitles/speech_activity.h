#pragma once

#include <cstdint>
#include <vector>

// Where people speak in a sound track, one flag per 10 ms frame. Decided from the energy in
// the voice band (150–3000 Hz) against a noise floor that follows the track, and from the
// share of the frame's energy that lies in that band (rumble, hiss and hum lie outside it),
// then smoothed so that the short gaps between words count as speech and clicks do not.
inline constexpr int SPEECH_FRAMES_PER_SECOND = 100;

class SpeechDetector {
public:
    explicit SpeechDetector(int sample_rate = 16000);

    // Any number of samples at a time: a stream is fed as it arrives.
    void feed(const std::int16_t *samples, std::size_t count);
    void feed(const float *samples, std::size_t count); // -1..1

    // The smoothed flags of every whole frame fed so far (1 = speech).
    std::vector<std::uint8_t> finish() const;

private:
    void push_sample(float x);
    void end_frame();

    struct Biquad {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float z1 = 0, z2 = 0;
        float step(float x)
        {
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    int sample_rate_;
    long long samples_seen_ = 0;
    long long frame_end_ = 0; // sample count at which the current frame ends
    int in_frame_ = 0;
    double band_energy_ = 0;
    double total_energy_ = 0;
    Biquad high_pass_, low_pass_;
    double noise_floor_db_ = 0;
    bool floor_set_ = false;
    std::vector<std::uint8_t> raw_;
};

// Closes gaps shorter than `max_gap` frames between speech, then removes speech runs shorter
// than `min_run` frames.
std::vector<std::uint8_t> smooth_speech(std::vector<std::uint8_t> flags, int max_gap, int min_run);
