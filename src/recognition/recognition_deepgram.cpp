#include "recognition/recognition_deepgram.h"

#include "audio/wav.h"
#include "learning/online_common.h"
#include "learning/translation/translation_request.h"
#include "utils/endpoints.h"

namespace deepgram_asr {
namespace {

QString transcript(const nlohmann::ordered_json &answer)
{
    const auto alternatives =
        answer.value("/results/channels/0/alternatives"_json_pointer, nlohmann::ordered_json());
    if (!alternatives.is_array() || alternatives.empty() || !alternatives[0].is_object())
        return {};
    return json_text(alternatives[0], "transcript").trimmed();
}

} // namespace

QString recognize_array(const audio_samples::Samples &samples, int sample_rate)
{
    const QString api_key = trimmed_setting(load_settings(), "speech_deepgram_api_key");
    if (api_key.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置 Deepgram API Key"), {"speech_deepgram_api_key"});
    if (audio_samples::too_short(samples.size(), sample_rate))
        return {};

    const QString url = service_url(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE),
                                    QStringLiteral("/v1/listen"))
                        + QStringLiteral("?language=en&punctuate=true&diarize=false");
    HttpRequest request = translation_request::request(url, TIMEOUT_MS);
    request.method = "POST";
    request.headers = {{"Authorization", "Token " + api_key.toUtf8()}, {"Content-Type", "audio/wav"}};
    request.body = audio::wav_bytes(samples, sample_rate);

    translation_request::Service service;
    service.name = QStringLiteral("Deepgram 识别");
    service.transport_failed = QStringLiteral("Deepgram 识别请求失败：%1");
    service.status_failed = [](int status) { return QStringLiteral("Deepgram 识别 HTTP %1").arg(status); };
    service.secrets = {api_key};
    const HttpResponse response = translation_request::send_with_proxy_retry(
        service, request, PROXIED_TIMEOUT_MS, QStringLiteral("Deepgram 识别请求失败（经代理重试）：%1"));
    return transcript(translation_request::read_answer(service, response));
}

QString recognize(const QByteArray &pcm, int sample_rate)
{
    return recognize_array(audio::from_pcm16(pcm), sample_rate);
}

} // namespace deepgram_asr
