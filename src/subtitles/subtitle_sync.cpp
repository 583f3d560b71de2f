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
// Cues longer than the speech by more than this are not centred on it any further.
constexpr double MAX_PLATEAU_SECONDS = 2.0;
// A few cues over a short stretch fit a squeezed or stretched timing about as well as the true
// one (shorter cues hug the speech better), so a frame-rate change is weighed only with enough
// cues and when it moves the last cue against the first by clearly more than one answer's width.
constexpr std::size_t MIN_DRIFT_CUES = 20;
constexpr double MIN_DRIFT_SECONDS = 2 * SAME_ANSWER_SECONDS;
// … and then it must beat the file's own speed by this share of the score, not by a hair.
constexpr double DRIFT_MARGIN = 0.1;

// Speech-minus-its-share summed over the cues, minus the same over the gaps between cues, each
// side weighed by its total length so that both count alike. A cue holds pauses (people stop
// mid-sentence, cues linger), so silence under a cue says little; speech in a gap says the cues
// are misplaced. With cues covering most of the track, cue frames alone barely tell one offset
// from the next. A mapping that puts cues at random places scores about nothing.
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
        std::sort(spans_.begin(), spans_.end());
        double covered = 0, reach = spans_.empty() ? 0 : spans_.front().first;
        for (const auto &[a, b] : spans_) {
            if (a > reach)
                gaps_.push_back({reach, a});
            covered += b - a;
            reach = std::max(reach, b);
        }
        double open = 0;
        for (const auto &[a, b] : gaps_)
            open += b - a;
        gap_weight_ = open > 0 ? covered / open : 0;
    }

    bool empty() const { return spans_.empty() || frames_ == 0; }
    std::size_t cues() const { return spans_.size(); }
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
        return sum(spans_, scale, offset) - gap_weight_ * sum(gaps_, scale, offset);
    }

private:
    double sum(const std::vector<std::pair<double, double>> &spans, double scale, double offset) const
    {
        const double shift = offset * FPS;
        double total = 0;
        for (const auto &[a, b] : spans) {
            const long fa = std::clamp(std::lround(a * scale + shift), 0L, frames_);
            const long fb = std::clamp(std::lround(b * scale + shift), 0L, frames_);
            if (fb > fa)
                total += prefix_[fb] - prefix_[fa];
        }
        return total;
    }

    long frames_;
    std::vector<double> prefix_;
    std::vector<std::pair<double, double>> spans_, gaps_;
    double gap_weight_ = 0;
};

struct Candidate {
    double scale = 1, offset = 0, score = 0;
};

// The middle of the run of best offsets at 10 ms steps near `around`: when the cues are longer
// than the speech, every offset that keeps the speech inside them scores the same, and the run
// can be wider than the coarse step that found one end of it.
Candidate refine(const Scorer &scorer, const Candidate &around)
{
    const auto at = [&](int i) { return scorer.score(around.scale, around.offset + i * FINE_STEP); };
    const int half = int(std::lround(2 * COARSE_STEP / FINE_STEP));
    int top = -half;
    double best = at(top);
    for (int i = -half + 1; i <= half; ++i)
        if (const double s = at(i); s > best + 1e-9)
            best = s, top = i;
    const int reach = int(std::lround(MAX_PLATEAU_SECONDS / FINE_STEP));
    int first = top, last = top;
    while (top - first < reach && at(first - 1) >= best - 1e-9)
        --first;
    while (last - top < reach && at(last + 1) >= best - 1e-9)
        ++last;
    return {around.scale, around.offset + (first + last) / 2.0 * FINE_STEP, best};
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
    const double span = scorer.last_cue() - scorer.first_cue();
    // The file's own speed always, and first: the others must beat it.
    std::vector<double> scales = {1.0};
    for (double scale : search.scales)
        if (scale != 1.0 && scorer.cues() >= MIN_DRIFT_CUES
            && std::abs(scale - 1) * span >= MIN_DRIFT_SECONDS)
            scales.push_back(scale);
    std::vector<Candidate> coarse;
    const int steps = int(std::ceil(search.max_offset / COARSE_STEP));
    for (double scale : scales)
        for (int i = -steps; i <= steps; ++i)
            coarse.push_back({scale, i * COARSE_STEP, scorer.score(scale, i * COARSE_STEP)});

    // The best of each scale, refined.
    Candidate best{1, 0, -1e300};
    double margin = 0;
    for (double scale : scales) {
        Candidate top{scale, 0, -1e300};
        for (const Candidate &c : coarse)
            if (c.scale == scale && c.score > top.score)
                top = c;
        const Candidate fine = refine(scorer, top);
        if (fine.score > best.score + margin)
            best = fine;
        if (scale == 1.0)
            margin = DRIFT_MARGIN * std::abs(fine.score);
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
