/*
 * Scores a recording against its reference sentence through an online service and turns the JSON
 * answer into an AssessmentResult. assess() reads the account, trades its signed credentials for a
 * warrant id, uploads the audio with a JSON description under that warrant, and maps the answer.
 * The requests go through send_with_retries, which leaves other HTTP statuses to its callers.
 * Failures surface as AppError, with the app secret handed to the masking helpers wherever
 * transport errors or response text are quoted; only the public address lookup swallows its
 * failure and carries on with a placeholder.
 */
#include "pronunciation/ssapi_eval.h"

#include "pronunciation/eval_common.h"
#include "services/online_common.h"
#include "services/service_request.h"
#include "utils/app_error.h"
#include "utils/endpoints.h"
#include "utils/service_clock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ssapi_eval {
namespace {

using SsJson = nlohmann::ordered_json;

// Credentials and the resolved service base for one assessment. secrets() lists what must be
// masked when error text is built; a further confidential field would have to be added there.
struct Account {
    QString app_id, app_secret, user_id, base;
    QStringList secrets() const { return {app_secret}; }
};

// Settings passed in replace the stored ones entirely; the two are not merged. All three
// credentials are required before a base is chosen.
Account read_account(const std::optional<Settings> &given)
{
    const Settings s = given ? *given : load_settings();
    Account a{trimmed_setting(s, "aliyun_app_id"),
              trimmed_setting(s, "aliyun_app_secret"),
              trimmed_setting(s, "aliyun_user_id"),
              {}};
    if (a.app_id.isEmpty() || a.app_secret.isEmpty() || a.user_id.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置阿里云口语评测（App ID / App Secret / User ID）"),
                                  {"aliyun_app_secret"});
    // Only the exact value "trial" selects the trial service; an empty or different value means
    // production.
    const bool trial = trimmed_setting(s, "aliyun_endpoint") == QLatin1String("trial");
    a.base = trial ? service_base(QString::fromLatin1(TRIAL_ID), QString::fromLatin1(TRIAL_BASE))
                   : service_base(QString::fromLatin1(PRODUCTION_ID), QString::fromLatin1(PRODUCTION_BASE));
    return a;
}

// Tells which transport failures are worth repeating: an oversized response or an aborted request
// ends the attempts at once.
bool retryable(const HttpError &e)
{
    return e.kind() != HttpError::Kind::TooLarge && e.kind() != HttpError::Kind::Aborted;
}

// Every call of this client: retried on transport failures and on 500, 502, 503 and 504, up to
// RETRIES more times, pausing 0 s, 2 s, 4 s. Throws the transport's (or the last status's)
// failure as its message only; callers word it.
HttpResponse send_with_retries(const HttpRequest &request)
{
    // The loop has no end condition because the last attempt either returns or throws. Attempts 0
    // and 1 start without a pause, attempt 2 waits 1 << 1 = 2 s and attempt 3 waits 1 << 2 = 4 s.
    for (int attempt = 0;; ++attempt) {
        if (attempt >= 2)
            service_clock::sleep_for(std::chrono::seconds(1 << (attempt - 1)));
        try {
            HttpResponse r = http_request(request);
            const bool busy = r.status == 500 || r.status == 502 || r.status == 503 || r.status == 504;
            // Statuses such as 401 or 404 are returned like a success, so callers must check the
            // status themselves.
            if (!busy)
                return r;
            if (attempt == RETRIES)
                throw AppError(QStringLiteral("重试 %1 次后仍返回 HTTP %2").arg(RETRIES).arg(r.status));
        } catch (const HttpError &e) {
            if (!retryable(e) || attempt == RETRIES)
                throw;
        }
    }
}

// An AppError carries its text in message(); other exceptions are read through what(). Either way
// the text passes through scrub with the given secrets before it is shown.
QString failure_text(const std::exception &e, const QStringList &secrets)
{
    const auto *app = dynamic_cast<const AppError *>(&e);
    return eval_common::scrub(app ? app->message() : QString::fromUtf8(e.what()), secrets);
}

QString public_ip()
{
    try {
        HttpRequest req =
            service_request::request(service_url(QString::fromLatin1(PUBLIC_IP_ID),
                                                     QString::fromLatin1(PUBLIC_IP_BASE), QStringLiteral("/"))
                                             + QStringLiteral("?format=json"),
                                         PUBLIC_IP_TIMEOUT_MS);
        const HttpResponse r = send_with_retries(req);
        raise_for_status(r);
        const auto doc = parse_json(r.body);
        if (!doc || !doc->is_object())
            throw AppError(QStringLiteral("应答不是 JSON"));
        const QString ip = json_text(*doc, "ip");
        return ip.isEmpty() ? QStringLiteral("0.0.0.0") : ip;
    } catch (const std::exception &e) {
        const QString line = QStringLiteral("[Aliyun] 获取公网 IP 失败：%1\n").arg(failure_text(e, {}));
        std::fputs(line.toUtf8().constData(), stdout);
        std::fflush(stdout);
        return QStringLiteral("0.0.0.0");
    }
}

QString unix_seconds() { return QString::number(service_clock::now_utc().toSecsSinceEpoch()); }

// Obtains the warrant id that the evaluation request must carry. Throws AppError on a transport
// failure, a status other than 200, a non-zero code or a missing id.
QString warrant(const Account &a)
{
    // Timestamp and address are read once and used both in the form and in its signature; reading
    // either again could yield a value that no longer matches the signature.
    const QString timestamp = unix_seconds();
    const QString ip = public_ip();
    const QueryItems form{
        {QStringLiteral("appid"), a.app_id},
        {QStringLiteral("timestamp"), timestamp},
        {QStringLiteral("user_id"), a.user_id},
        {QStringLiteral("user_client_ip"), ip},
        {QStringLiteral("request_sign"), request_signature(a.app_id, a.app_secret, timestamp, ip, a.user_id)},
        {QStringLiteral("warrant_available"), QStringLiteral("7200")}};
    QUrl url(a.base);
    // Replaces any path the base has, unlike eval_url, which appends to it.
    url.setPath(QStringLiteral("/auth/authorize"));
    url.setQuery(QString());
    HttpRequest req = service_request::request(url.toString(), WARRANT_TIMEOUT_MS);
    req.method = "POST";
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = encode_query(form, true);
    HttpResponse r;
    try {
        r = send_with_retries(req);
    } catch (const std::exception &e) {
        throw AppError(QStringLiteral("无法连接阿里云授权服务：%1").arg(failure_text(e, a.secrets())));
    }
    if (r.status != 200)
        throw AppError(QStringLiteral("授权服务返回 HTTP %1: %2")
                           .arg(r.status)
                           .arg(response_excerpt(r.body, a.secrets())));
    const auto doc = parse_json(r.body);
    if (!doc || !doc->is_object())
        throw AppError(QStringLiteral("授权服务返回非 JSON：%1").arg(response_excerpt(r.body, a.secrets())));
    // A missing code, the number 0 and the string "0" all count as success. Any other value, null
    // included, is a refusal, worded from "message" or else "msg".
    const auto code = doc->find("code");
    if (code != doc->end() && !(code->is_number() && code->get<double>() == 0)
        && !(code->is_string() && code->get<std::string>() == "0")) {
        QString message = json_text(*doc, "message");
        if (message.isEmpty())
            message = json_text(*doc, "msg");
        throw AppError(
            QStringLiteral("授权失败：%1")
                .arg(message.isEmpty() ? QStringLiteral("未知错误") : masked_excerpt(message, a.secrets())));
    }
    const auto data = doc->find("data");
    if (data != doc->end() && data->is_object() && data->contains("warrant_id")
        && !data->at("warrant_id").is_null()) {
        // An empty id is treated like an absent one and falls through to the error below, so
        // callers never get an empty warrant.
        const QString id = json_as_text(data->at("warrant_id"));
        if (!id.isEmpty())
            return id;
    }
    throw AppError(QStringLiteral("授权服务未返回 warrant_id"));
}

// The account's base (already resolved through the endpoint ids) and the core type's path.
QString eval_url(QString base, const QString &core)
{
    // Strips all trailing slashes, so a base ending in "//" still gives exactly one slash before
    // the core type.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + core;
}

// Id128 gives 32 hex digits without braces or dashes, so the result can go into a URL or a
// multipart boundary as it is.
QString new_id() { return QUuid::createUuid().toString(QUuid::Id128); }

// Builds the JSON part of the upload: a "connect" and a "start" command that share one app block,
// so both carry the same warrant, timestamp and connection id. The ordered JSON type keeps the
// keys in the order written here. The declared audio format is fixed at 16 kHz, one channel and 2
// bytes per sample; only audioType depends on the file.
SsJson description(const Account &a, const QString &warrant_id, const QString &connect_id,
                   const QString &request_id, const QString &core, const QString &type,
                   const QString &reference)
{
    const SsJson app = {{"applicationId", a.app_id.toStdString()},
                        {"userId", a.user_id.toStdString()},
                        {"warrantId", warrant_id.toStdString()},
                        {"timestamp", unix_seconds().toStdString()},
                        {"sig", "default"},
                        {"signature", "default"},
                        {"connect_id", connect_id.toStdString()}};
    return {
        {"connect",
         {{"cmd", "connect"},
          {"param", {{"app", app}, {"sdk", {{"source", 7}, {"version", 1}, {"protocol", 2}}}}}}},
        {"start",
         {{"cmd", "start"},
          {"param",
           {{"app", app},
            {"audio",
             {{"sampleRate", 16000}, {"channel", 1}, {"sampleBytes", 2}, {"audioType", type.toStdString()}}},
            {"request",
             {{"coreType", core.toStdString()},
              {"refText", reference.toStdString()},
              {"tokenId", request_id.toStdString()},
              {"request_id", request_id.toStdString()},
              {"precision", 0.5},
              {"rank", 100}}}}}}}};
}

// Opens one multipart part and ends with the blank line after which the content must follow
// directly.
QByteArray part_header(const QByteArray &boundary, const char *name, const QString &file_name,
                       const QByteArray &type)
{
    QByteArray quoted = file_name.toUtf8();
    // A quote or line break in the file name would end the quoted value or the header early, so
    // they are percent-encoded: a"b.wav is sent as a%22b.wav.
    quoted.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + quoted
           + "\"\r\nContent-Type: " + type + "\r\n\r\n";
}

// Uploads the recording with its description and returns the parsed JSON. Only the status and the
// JSON syntax are checked here; map_answer judges the content.
SsJson evaluate(const Account &a, const QString &audio_path, const QString &reference,
                const QString &warrant_id)
{
    // Both ids appear in the description and again in the query string, so they are created once
    // and passed to both.
    const QString connect_id = new_id();
    const QString request_id = new_id();
    const QString core = core_type(reference);
    const QString type = audio_type(audio_path);
    QFile file(audio_path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("音频文件不存在"));
    // The boundary must not occur inside the audio or the text; a fresh random id makes that
    // practically impossible.
    const QByteArray boundary = "----corvane" + new_id().toLatin1();
    const QByteArray text = QByteArray::fromStdString(
        description(a, warrant_id, connect_id, request_id, core, type, reference).dump());
    // Text part first, then the audio, then the closing boundary with its two extra dashes. The
    // whole file is held in memory, which lets a retry send the same body again.
    const QByteArray body =
        part_header(boundary, "text", QStringLiteral("text.json"), "application/json") + text + "\r\n"
        + part_header(boundary, "audio", QFileInfo(audio_path).fileName(), "audio/" + type.toLatin1())
        + file.readAll() + "\r\n--" + boundary + "--\r\n";

    const QueryItems query{{QStringLiteral("appkey"), a.app_id},
                           {QStringLiteral("connect_id"), connect_id},
                           {QStringLiteral("request_id"), request_id},
                           {QStringLiteral("warrant_id"), warrant_id}};
    HttpRequest req = service_request::request(eval_url(a.base, core) + QLatin1Char('?')
                                                       + QString::fromLatin1(encode_query(query)),
                                                   EVALUATION_TIMEOUT_MS);
    req.method = "POST";
    req.headers = {{"Request-Index", "0"}, {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    req.body = body;
    HttpResponse r;
    try {
        r = send_with_retries(req);
    } catch (const std::exception &e) {
        throw AppError(QStringLiteral("无法连接阿里云评测服务：%1").arg(failure_text(e, a.secrets())));
    }
    if (r.status != 200)
        throw AppError(QStringLiteral("评测服务返回 HTTP %1: %2")
                           .arg(r.status)
                           .arg(response_excerpt(r.body, a.secrets())));
    const auto doc = parse_json(r.body);
    if (!doc)
        throw AppError(QStringLiteral("评测服务返回非 JSON：%1").arg(response_excerpt(r.body, a.secrets())));
    return *doc;
}

// Gives 0 for a missing key and for a value that is not a JSON number, so a score sent as a string
// also reads as 0.
double number(const SsJson &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// To one decimal: 87.46 becomes 874.6, rounds to 875 and gives 87.5.
double round1(double v) { return std::round(v * 10.0) / 10.0; }

} // namespace

// MD5 in lowercase hex over the "key=value" pairs joined with "&". The values go in as they are,
// not URL-encoded, and the secret takes part in the hash although the form does not send it.
QString request_signature(const QString &app_id, const QString &app_secret, const QString &timestamp,
                          const QString &client_ip, const QString &user_id)
{
    QList<QPair<QString, QString>> pairs{{QStringLiteral("appid"), app_id},
                                         {QStringLiteral("app_secret"), app_secret},
                                         {QStringLiteral("timestamp"), timestamp},
                                         {QStringLiteral("user_client_ip"), client_ip},
                                         {QStringLiteral("user_id"), user_id}};
    // Sorting by key puts app_secret before appid, because "_" precedes "i", followed by
    // timestamp, user_client_ip and user_id. The hash depends on this order.
    std::sort(pairs.begin(), pairs.end());
    QStringList joined;
    for (const auto &[key, value] : pairs)
        joined.append(key + QLatin1Char('=') + value);
    return QString::fromLatin1(
        QCryptographicHash::hash(joined.join(QLatin1Char('&')).toUtf8(), QCryptographicHash::Md5).toHex());
}

// Picks the scoring mode, which is also the last part of the evaluation URL. "don't" is a word and
// "good morning" a sentence, while eleven words or any sentence mark select en.pred.score. So
// "Hello." is en.pred.score because of its full stop, but "Hello," is en.sent.score. Empty text
// counts as a word.
QString core_type(const QString &reference)
{
    const QString text = reference.trimmed();
    static const QRegularExpression word_only(QStringLiteral("^[A-Za-z'-]+$"));
    static const QRegularExpression marks(QStringLiteral("[.!?。！？]"));
    if (text.isEmpty() || word_only.match(text).hasMatch())
        return QStringLiteral("en.word.score");
    const qsizetype words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size();
    if (words <= 10 && !marks.match(text).hasMatch())
        return QStringLiteral("en.sent.score");
    return QStringLiteral("en.pred.score");
}

// Goes by the file name alone: anything not ending in .mp3, in either case, is declared as wav.
// The result is used for audioType and for the part's content type.
QString audio_type(const QString &path)
{
    return path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive) ? QStringLiteral("mp3")
                                                                      : QStringLiteral("wav");
}

// Turns the service's answer into a result record. An answer without "result" is an error, worded
// from "error", then "err_msg", then the whole answer as text.
AssessmentResult map_answer(const SsJson &answer)
{
    if (!answer.is_object())
        throw AppError(QStringLiteral("评测返回格式异常"));
    const auto result_it = answer.find("result");
    if (result_it == answer.end()) {
        QString text = json_text(answer, "error");
        if (text.isEmpty())
            text = json_text(answer, "err_msg");
        // The replace handler substitutes invalid UTF-8; the default one would throw and hide the
        // service's message.
        if (text.isEmpty())
            text = QString::fromStdString(answer.dump(-1, ' ', false, SsJson::error_handler_t::replace));
        throw AppError(QStringLiteral("评测失败：%1").arg(text));
    }
    // A result that is not an object is read as an empty one, which leaves all scores at 0 instead
    // of throwing.
    const SsJson result = result_it->is_object() ? *result_it : SsJson::object();
    double accuracy = number(result, "accuracy");
    // A zero here may mean that "accuracy" is absent, so "pron" is tried next.
    if (accuracy == 0)
        accuracy = number(result, "pron");
    // Fluency may come as an object with an "overall" score or as a plain number; both forms are
    // accepted.
    const auto fluency_it = result.find("fluency");
    const double fluency = fluency_it != result.end() && fluency_it->is_object()
                               ? number(*fluency_it, "overall")
                               : number(result, "fluency");
    AssessmentResult r;
    r.source = QStringLiteral("aliyun");
    r.text = !json_text(result, "rec").isEmpty() ? json_text(result, "rec") : json_text(result, "refText");
    r.pronunciation = round1(number(result, "overall"));
    r.accuracy = round1(accuracy);
    r.fluency = round1(fluency);
    r.completeness = round1(number(result, "integrity"));
    // Keeps the full result with its unrounded values, passing through text to get from one JSON
    // library to the other.
    r.detail = QJsonDocument::fromJson(QByteArray::fromStdString(result.dump())).object();
    return r;
}

// The file is checked first, then the credentials, so that neither problem costs a network call. A
// new warrant is requested on every call and must be in hand before the upload.
AssessmentResult assess(const QString &audio_path, const QString &reference,
                        const std::optional<Settings> &settings)
{
    if (!QFileInfo(audio_path).isFile())
        throw AppError(QStringLiteral("音频文件不存在"));
    const Account account = read_account(settings);
    const QString warrant_id = warrant(account);
    return map_answer(evaluate(account, audio_path, reference, warrant_id));
}

} // namespace ssapi_eval
