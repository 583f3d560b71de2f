#pragma once

#include <QString>

// What the video surface opens for a network address (one returned by resolve_video_url):
// through the relay whenever the resolved streams need a proxy, headers or a separate audio
// stream, else the address itself.
struct NetworkPlayback {
    QString media_url;   // the address libVLC opens
    QString audio_slave; // separate audio stream (":input-slave="), empty when none
    QString asr_source;  // the audio live subtitles listen to
};

// Reads the link resolver's published snapshot and registers the relay routes it needs
// ("video", "audio", "asr"). Call on the GUI thread right before opening the media, then
// set_asr_source(asr_source) once playback has started.
NetworkPlayback prepare_network_playback(const QString &url);
