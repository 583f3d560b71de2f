/*
 * Turns a word into a cached MP3 through Baidu's two-step web interface: an OAuth request trades
 * the key pair for an access token, and a text2audio request sends that token with the word. speak
 * reads the settings and gives tts_common::cached a lambda that gets the token, downloads the
 * audio, checks it and writes the partial file. Tokens are shared by the whole process in one map;
 * its mutex is held around map access but not during network requests. Failures leave as AppError,
 * and texts that may quote the service pass through mask_secrets first.
 */
#include "learning/speech/baidu_tts.h"

#include "learning/speech/tts_common.h"
#include "services/online_common.h"
#include "storage/settings.h"
#include "utils/app_error.h"
#include "utils/endpoints.h"
#include "utils/http_client.h"

#include <QFile>
#include <QUrl>

#include <map>
#include <mutex>

namespace baidu_tts {

namespace {

// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// no start-up order matters.
std::mutex &tokens_mutex()
{
    static std::mutex m;
    return m;
}

// Callers must hold tokens_mutex() for as long as they use the reference or an iterator from it.
std::map<QString, QString> &tokens()
{
    static std::map<QString, QString> map;
    return map;
}

// Encoding keeps a value inside its own field: "a&b" becomes "a%26b", so the ampersand does not
// start a new parameter.
QByteArray form(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// Asks the OAuth endpoint; returns the token or throws with the bare reason.
QString request_token(const QString &api_key, const QString &secret_key)
{
    HttpRequest request;
    request.method = "POST";
    request.url = service_url(QString::fromLatin1(OAUTH_SERVICE_ID), QString::fromLatin1(OAUTH_DEFAULT_BASE),
                              QStringLiteral("/oauth/2.0/token"));
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "grant_type=client_credentials&client_id=" + form(api_key) + "&client_secret=" + form(secret_key);
    const int timeout = tts_common::timings().baidu_token_ms;
    request.connect_timeout_ms = timeout;
    request.read_timeout_ms = timeout;
    request.max_body_bytes = 1024 * 1024;
    const HttpResponse response = http_request(request);
    // With exceptions switched off, a body that is not JSON gives a discarded value, which fails
    // is_object() and falls through to the status check.
    const auto json = nlohmann::json::parse(response.body.constData(),
                                            response.body.constData() + response.body.size(), nullptr, false);
    // The body is read before the status, so a refused request can report the service's own
    // error_description and not just an HTTP code.
    if (json.is_object()) {
        const auto token = json.find("access_token");
        if (token != json.end() && token->is_string() && !token->get_ref<const std::string &>().empty())
            return QString::fromStdString(token->get<std::string>());
        const auto description = json.find("error_description");
        if (description != json.end() && description->is_string()
            && !description->get_ref<const std::string &>().empty())
            throw AppError(QString::fromStdString(description->get<std::string>()));
    }
    // Reached when the body held neither a token nor a reason. If the status raises nothing
    // either, the generic message is thrown, so an empty token is never returned.
    raise_for_status(response);
    throw AppError(QStringLiteral("获取 token 失败"));
}

// The text2audio answer: MP3 bytes, or the reason it is not one.
void check_audio(const HttpResponse &response, const QStringList &secrets)
{
    const QByteArray &body = response.body;
    // MP3 data starts with an ID3 tag or a 0xFF sync byte, so these beginnings mark a textual
    // error. Plain "err..." text is not JSON and ends in the generic message below.
    if (body.startsWith('{') || body.startsWith("err")) {
        // Ordered, so the message shows the fields as the service sent them.
        const auto json =
            nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
        if (json.is_discarded())
            throw AppError(QStringLiteral("百度 TTS 返回异常"));
        // Indent -1 keeps the dump on one line, and the false leaves non-ASCII text unescaped so
        // that it stays readable in the message.
        const std::string text = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        throw AppError(mask_secrets(QStringLiteral("百度 TTS 失败：%1").arg(QString::fromStdString(text)), secrets));
    }
    raise_for_status(response);
    // An empty or non-audio answer would otherwise stay in the cache for good.
    if (!tts_common::looks_like_mp3(body.left(4)))
        throw AppError(QStringLiteral("百度 TTS 返回异常"));
}

} // namespace

// Looks in the map, asks the service on a miss and stores the answer. The lock is released in
// between, so a slow request does not block other threads; two threads that miss together both
// ask, and the later store replaces the earlier. A failure stores nothing, so the next call tries
// again.
QString _get_access_token(const QString &api_key, const QString &secret_key)
{
    const QString key = api_key + QLatin1Char('_') + secret_key;
    {
        std::lock_guard lock(tokens_mutex());
        const auto it = tokens().find(key);
        if (it != tokens().end())
            return it->second;
    }
    QString token;
    try {
        token = request_token(api_key, secret_key);
    } catch (const AppError &e) {
        throw AppError(mask_secrets(QStringLiteral("百度 token 获取失败：%1").arg(e.message()),
                                    {api_key, secret_key}));
    }
    std::lock_guard lock(tokens_mutex());
    tokens()[key] = token;
    return token;
}

// A caller that already took its copy of a token goes on using that copy.
void _clear_token_cache()
{
    std::lock_guard lock(tokens_mutex());
    tokens().clear();
}

// The keys are checked before the cache is consulted, so a missing key is reported even for a word
// synthesized earlier.
QString speak(const QString &word)
{
    const Settings s = load_settings();
    const QString api_key = setting_string(s, "baidu_api_key");
    const QString secret_key = setting_string(s, "baidu_secret_key");
    const QString app_id = setting_string(s, "baidu_app_id");
    if (api_key.isEmpty() || secret_key.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置百度语音 API Key，请在设置中填写"),
                                  {"baidu_api_key", "baidu_secret_key"});

    // A word already synthesized needs neither a token nor the network.
    const QString path = tts_common::cache_path(QStringLiteral("baidu_"), word, QStringLiteral(".mp3"));
    // The lambda captures locals of speak by reference, so it has to run before this call returns.
    return tts_common::cached(
        path, 1,
        [&](const QString &partial) {
            const QString token = _get_access_token(api_key, secret_key);
            // The token is masked as well as the keys, because it is part of the request URL.
            const QStringList secrets = {token, api_key, secret_key};
            HttpRequest request;
            // The service wants tex encoded twice: once here, once more as a query value.
            const QByteArray tex = QUrl::toPercentEncoding(QString::fromLatin1(QUrl::toPercentEncoding(word)));
            const QString cuid = app_id.isEmpty() ? QString::fromLatin1(DEFAULT_CUID) : app_id;
            // tex is already encoded twice and goes in as it is: "ice cream" became "ice%20cream"
            // and then "ice%2520cream". The token and cuid are encoded once.
            request.url = service_url(QString::fromLatin1(TTS_SERVICE_ID), QString::fromLatin1(TTS_DEFAULT_BASE),
                                      QStringLiteral("/text2audio"))
                          + QStringLiteral("?tex=") + QString::fromLatin1(tex) + QStringLiteral("&tok=")
                          + QString::fromLatin1(form(token)) + QStringLiteral("&cuid=")
                          + QString::fromLatin1(form(cuid))
                          + QStringLiteral("&ctp=1&lan=en&spd=5&pit=5&vol=5&per=5&aue=3");
            const int timeout = tts_common::timings().baidu_synthesis_ms;
            request.connect_timeout_ms = timeout;
            request.read_timeout_ms = timeout;
            request.max_body_bytes = 16 * 1024 * 1024;
            // The token was fetched outside this try, so its failure keeps its own prefix and does
            // not get the synthesis one as well.
            try {
                const HttpResponse response = http_request(request);
                check_audio(response, secrets);
                // The file closes at the end of the try block, so its data is flushed before the
                // lambda returns.
                QFile out(partial);
                if (!out.open(QIODevice::WriteOnly) || out.write(response.body) != response.body.size())
                    throw AppError(QStringLiteral("无法写入发音文件"));
            } catch (const AppError &e) {
                throw AppError(mask_secrets(QStringLiteral("百度 TTS 请求失败：%1").arg(e.message()), secrets));
            }
        },
        QStringLiteral("百度 TTS 请求失败：百度 TTS 返回异常"));
}

} // namespace baidu_tts
