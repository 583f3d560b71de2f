#include "subtitles/subtitle_sync.h"

#include "subtitles/speech_activity.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double FPS = SPEECH_FRAMES_PER_SECOND;
constexpr double COARSE_STEP = 0.05;
constexpr double FINE_STEP = 1.0 / FPS;
// Two mappings whose cue times stay this close over the whole track are one answer, not a
// runner-up to each other.
constexpr double SAME_ANSWER_SECONDS = 1.5;

// Sums of speech-minus-its-share over cue spans: a cue over speech gains, a cue over silence
// loses, and a mapping that puts cues at random places scores about nothing.
class Scorer {
public:
    Scorer(const std::vector<std::uint8_t> &speech, const SubtitleCues &cues) : frames_(long(speech.size()))
    {
        double share = 0;
        for (std::uint8_t f : speech)
            share += f;
        share /= std::max<double>(1, double(speech.size()));
        prefix_.assign(speech.size() + 1, 0.0);
        for (std::size_t i = 0; i < speech.size(); ++i)
            prefix_[i + 1] = prefix_[i] + (speech[i] - share);
        for (const SubtitleCue &c : cues)
            if (c.end > c.start)
                spans_.push_back({c.start * FPS, c.end * FPS});
    }

    bool empty() const { return spans_.empty() || frames_ == 0; }
    double first_cue() const { return spans_.front().first / FPS; }
    double last_cue() const
    {
        double last = 0;
        for (const auto &s : spans_)
            last = std::max(last, s.second);
        return last / FPS;
    }
    double seconds() const { return frames_ / FPS; }

    double score(double scale, double offset) const
    {
        const double shift = offset * FPS;
        double sum = 0;
        for (const auto &[a, b] : spans_) {
            const long fa = std::clamp(std::lround(a * scale + shift), 0L, frames_);
            const long fb = std::clamp(std::lround(b * scale + shift), 0L, frames_);
            if (fb > fa)
                sum += prefix_[fb] - prefix_[fa];
        }
        return sum;
    }

private:
    long frames_;
    std::vector<double> prefix_;
    std::vector<std::pair<double, double>> spans_;
};

struct Candidate {
    double scale = 1, offset = 0, score = 0;
};

// The middle of the run of best offsets at 10 ms steps within ±2 coarse steps of `around`:
// when the cues are a little longer than the speech, several offsets score the same.
Candidate refine(const Scorer &scorer, const Candidate &around)
{
    const int half = int(std::lround(2 * COARSE_STEP / FINE_STEP));
    std::vector<double> scores;
    for (int i = -half; i <= half; ++i)
        scores.push_back(scorer.score(around.scale, around.offset + i * FINE_STEP));
    const double best = *std::max_element(scores.begin(), scores.end());
    const auto first = std::find_if(scores.begin(), scores.end(), [&](double s) { return s >= best - 1e-9; });
    auto last = first;
    while (last + 1 != scores.end() && *(last + 1) >= best - 1e-9)
        ++last;
    const double middle = ((first - scores.begin()) + (last - scores.begin())) / 2.0 - half;
    return {around.scale, around.offset + middle * FINE_STEP, best};
}

} // namespace

std::vector<double> frame_rate_ratios()
{
    const double ntsc_film = 24000.0 / 1001.0;
    const double ntsc_video = 30000.0 / 1001.0;
    return {1.0,
            25.0 / ntsc_film,
            ntsc_film / 25.0,
            25.0 / 24.0,
            24.0 / 25.0,
            24.0 / ntsc_film,
            ntsc_film / 24.0,
            ntsc_video / 25.0,
            25.0 / ntsc_video};
}

SubtitleSync find_subtitle_sync(const std::vector<std::uint8_t> &speech, const SubtitleCues &cues,
                                const SyncSearch &search)
{
    const Scorer scorer(speech, cues);
    if (scorer.empty())
        return {};
    std::vector<Candidate> coarse;
    const int steps = int(std::ceil(search.max_offset / COARSE_STEP));
    for (double scale : search.scales)
        for (int i = -steps; i <= steps; ++i)
            coarse.push_back({scale, i * COARSE_STEP, scorer.score(scale, i * COARSE_STEP)});

    // The best of each scale, refined; the best of those wins.
    Candidate best{1, 0, -1e300};
    for (double scale : search.scales) {
        Candidate top{scale, 0, -1e300};
        for (const Candidate &c : coarse)
            if (c.scale == scale && c.score > top.score)
                top = c;
        const Candidate fine = refine(scorer, top);
        if (fine.score > best.score)
            best = fine;
    }

    // The runner-up is the best mapping that puts the cues somewhere else.
    const double lo = scorer.first_cue();
    const double hi = std::min(scorer.last_cue(), (scorer.seconds() - best.offset) / best.scale);
    const auto same_answer = [&](const Candidate &c) {
        const auto gap = [&](double t) {
            return std::abs((c.scale - best.scale) * t + (c.offset - best.offset));
        };
        return std::max(gap(lo), gap(std::max(lo, hi))) < SAME_ANSWER_SECONDS;
    };
    double runner_up = 0;
    double mean = 0;
    for (const Candidate &c : coarse) {
        mean += c.score;
        if (!same_answer(c))
            runner_up = std::max(runner_up, c.score);
    }
    mean /= double(coarse.size());
    SubtitleSync found{best.offset, best.scale, 0.0};
    if (best.score > 0 && best.score > mean)
        found.confidence =
            std::clamp((best.score - std::max(runner_up, mean)) / (best.score - mean), 0.0, 1.0);
    return found;
}

bool sync_worth_offering(const SubtitleSync &found, double scale_in_use, double offset_in_use)
{
    if (found.confidence < SYNC_MIN_CONFIDENCE)
        return false;
    return std::abs(found.offset - offset_in_use) > SYNC_MIN_SHIFT
           || std::abs(found.scale - scale_in_use) > 1e-6;
}

SubtitleCues retime_cues(const SubtitleCues &cues, double scale, double offset)
{
    SubtitleCues out = cues;
    for (SubtitleCue &c : out) {
        c.start = std::max(0.0, c.start * scale + offset);
        c.end = std::max(0.0, c.end * scale + offset);
    }
    return out;
}
