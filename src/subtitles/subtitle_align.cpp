#include "subtitles/subtitle_align.h"

#include <algorithm>
#include <numeric>
#include <vector>

SubtitleCues align_subtitles(const SubtitleCues &en, const SubtitleCues &zh, bool concat_overlaps)
{
    // Chinese cues by start; a stable sort keeps file order among equal starts.
    std::vector<qsizetype> order(size_t(zh.size()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
                     [&zh](qsizetype a, qsizetype b) { return zh[a].start < zh[b].start; });
    std::vector<double> starts;
    starts.reserve(order.size());
    for (const qsizetype i : order)
        starts.push_back(zh[i].start);

    SubtitleCues out;
    out.reserve(en.size());
    std::vector<const SubtitleCue *> kept;
    for (const SubtitleCue &e : en) {
        SubtitleCue result = e;
        result.translation.clear();
        // Last Chinese cue that starts before the English cue ends.
        qsizetype k = std::lower_bound(starts.begin(), starts.end(), e.end) - starts.begin() - 1;
        const SubtitleCue *best = nullptr;
        double best_overlap = 0.0;
        kept.clear();
        for (; k >= 0; --k) {
            const SubtitleCue &z = zh[order[size_t(k)]];
            if (z.end <= e.start)
                break;
            const double overlap = std::min(e.end, z.end) - std::max(e.start, z.start);
            if (overlap <= 0.0)
                continue;
            if (concat_overlaps) {
                // Cues that only graze the sentence at its edges belong to its neighbours; a
                // very short cue still counts when it lies wholly inside.
                if (overlap >= std::min(0.3, (z.end - z.start) / 2.0))
                    kept.push_back(&z);
            } else if (overlap > best_overlap) {
                // The walk meets later starts first, so on a tie the later cue stays.
                best = &z;
                best_overlap = overlap;
            }
        }
        if (concat_overlaps) {
            // Kept in walk order (latest start first): join them the other way round.
            for (auto it = kept.rbegin(); it != kept.rend(); ++it)
                result.translation = join_cue_texts(result.translation, (*it)->text);
        } else if (best) {
            result.translation = best->text;
        }
        out.append(result);
    }
    return out;
}
