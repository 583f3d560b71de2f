#include "player/core/network_playback.h"

#include "player/core/link_resolver.h"
#include "player/core/stream_relay.h"

NetworkPlayback prepare_network_playback(const QString &url)
{
    NetworkPlayback p;
    const std::optional<QString> proxy = get_last_used_proxy();
    const HttpHeaders headers = get_last_http_headers();
    const std::optional<QString> audio = get_last_audio_url();
    if (proxy || !headers.isEmpty() || audio) {
        p.media_url = relay_url(url, headers, proxy, QStringLiteral("video"));
        if (audio)
            p.audio_slave = relay_url(*audio, get_last_audio_headers(), proxy, QStringLiteral("audio"));
    } else {
        p.media_url = url;
    }
    if (!p.audio_slave.isEmpty()) {
        p.asr_source = p.audio_slave;
    } else if (const auto asr = get_last_asr_url()) {
        p.asr_source = relay_url(*asr, get_last_asr_headers(), proxy, QStringLiteral("asr"));
    } else {
        p.asr_source = p.media_url;
    }
    return p;
}
