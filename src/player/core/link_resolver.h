#pragma once

#include "utils/http_client.h"

#include <QString>

#include <functional>
#include <optional>

// Turns a pasted link into what playback needs: the video stream address with its request
// headers, a separate audio stream or an audio-only stream for live subtitles, the site's
// caption tracks as files, and the proxy the streams were reached through. The newest
// successful resolution is published as one snapshot that the relay, the video surface and
// the caption loading read afterwards. Resolution is slow network work: call it from a
// background task, never from the GUI thread.

struct ResolveSnapshot {
    QString video_url;
    HttpHeaders headers;
    QString audio_url; // separate audio stream (video-only + audio-only formats)
    HttpHeaders audio_headers;
    QString asr_url; // audio-only stream for live subtitles (one merged stream)
    HttpHeaders asr_headers;
    QString caption_path;              // English caption track file
    QString caption_zh_path;           // Chinese caption track file
    std::optional<QString> used_proxy; // "host:port"; nothing for the direct route
};

// The address the player should open. Throws AppError with the user-facing message. A direct
// media link is returned unchanged without any fetch. When a newer resolution has started
// meanwhile the answer is still returned (the caller drops it as stale) but nothing is
// published, so an old page can never overwrite the state of the video now playing.
QString resolve_video_url(const QString &link);

// A fresh snapshot for the page being played, or nothing when the page is no longer the
// published one (the learner moved on). Throws AppError on failure. For the stream relay.
std::optional<ResolveSnapshot> refresh_resolve(const QString &page_url);

std::optional<QString> get_last_used_proxy();
HttpHeaders get_last_http_headers();
std::optional<QString> get_last_audio_url();
HttpHeaders get_last_audio_headers();
std::optional<QString> get_last_asr_url();
HttpHeaders get_last_asr_headers();
std::optional<QString> get_last_caption_path();
std::optional<QString> get_last_zh_caption_path();
std::optional<QString> get_last_page_url(); // nothing after a direct link

// Deletes the current caption files and forgets them (registered as an exit clean-up hook).
void cleanup_temp_captions();

// Pieces of the resolution, for tests and the command-line tool.
bool _is_direct_link(const QString &link);
std::optional<int> _parse_quality_cap(const QString &setting); // nothing = no cap
QString _format_selector(std::optional<int> cap);
QString _site_key(const QString &link); // "host[:port]", lower-cased, no credentials
bool _is_youtube_host(const QString &host);
int _pick_part(const QString &link, int count); // 1-based part number named by "p="

// Forgets the published state (the caption files stay) and everything learned about routes.
void _reset_link_resolver();
