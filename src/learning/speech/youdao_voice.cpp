/*
 * Fetches a word's pronunciation as MP3 over HTTP and keeps it in the shared speech cache. speak
 * names the file by accent and word, and the request is made inside the callback given to cached,
 * so a valid cached file needs no network. The body goes to a partial file, which is kept only if
 * it has at least 1024 bytes and begins like an MP3.
 */
#include "learning/speech/youdao_voice.h"

#include "learning/speech/tts_common.h"
#include "utils/app_error.h"
#include "utils/endpoints.h"
#include "utils/http_client.h"

#include <QFile>
#include <QUrl>

namespace youdao_voice {

QString speak(const QString &word, const QString &accent)
{
    const QString path = tts_common::cache_path(QStringLiteral("youdao_%1_").arg(accent), word, QStringLiteral(".mp3"));
    return tts_common::cached(
        path, 1024,
        [&](const QString &partial) {
            const QString base = QString::fromLatin1(DEFAULT_BASE);
            const int timeout = tts_common::timings().youdao_ms;
            HttpRequest request;
            // Encoding keeps the word inside its parameter: "a&b" is sent as a%26b. Both values go
            // into one arg call, which fills the markers in a single pass, so a percent sign from
            // the encoded word is not taken for another marker. Any accent but "uk" sends type 0.
            request.url = service_url(QString::fromLatin1(SERVICE_ID), base, QStringLiteral("/dictvoice"))
                          + QStringLiteral("?type=%1&audio=%2")
                                .arg(accent == QLatin1String("uk") ? QStringLiteral("1") : QStringLiteral("0"),
                                     QString::fromLatin1(QUrl::toPercentEncoding(word)));
            request.headers = {
                {"User-Agent", tts_common::BROWSER_USER_AGENT},
                {"Referer", service_url(QString::fromLatin1(SERVICE_ID), base, QStringLiteral("/")).toUtf8()},
            };
            request.connect_timeout_ms = timeout;
            request.read_timeout_ms = timeout;
            request.max_body_bytes = 8 * 1024 * 1024;
            try {
                const HttpResponse response = http_request(request);
                raise_for_status(response);
                QFile out(partial);
                if (!out.open(QIODevice::WriteOnly) || out.write(response.body) != response.body.size())
                    throw AppError(QStringLiteral("无法写入发音文件"));
            } catch (const AppError &e) {
                // Network, status and write errors all get this prefix. A file that is too small
                // or not MP3 is rejected by cached after the callback, so it keeps its own
                // message.
                throw AppError(QStringLiteral("有道发音下载失败：%1").arg(e.message()));
            }
        },
        QStringLiteral("有道发音返回文件异常"),
        // An error page served with status 200 would otherwise be kept and played forever.
        [](const QString &p) { return tts_common::looks_like_mp3(tts_common::file_head(p)); });
}

} // namespace youdao_voice
