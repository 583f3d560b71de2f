#pragma once

#include "utils/http_client.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// The site's own caption tracks, saved as subtitle files so the learner gets the site's text
// and timing without any recognition: the uploaded English track (else the automatic English
// one, but only in its JSON form), and only an uploaded Chinese track. Automatic tracks in
// their plain form scroll karaoke-style, every cue dragging the previous line along, which is
// worse than no captions at all.

struct CaptionFiles {
    QString english; // empty: none
    QString chinese;
};

// Chooses and saves the tracks of one extracted video. Downloads go over the route that
// resolved it, with the page's headers and the learner's cookies. Never throws.
CaptionFiles _fetch_captions(const nlohmann::ordered_json &info, const std::optional<QString> &proxy,
                             const HttpHeaders &headers);

// JSON timed text (the "json3" caption format) as WebVTT; each line ends where the next
// begins.
QString _json3_to_vtt(const nlohmann::ordered_json &timed_text);

// Writes a caption file (UTF-8) named corvane_cap_<random><suffix> in the app temporary
// folder, readable by this user only. Empty on failure.
QString _write_caption_file(const QString &content, const QString &suffix);
