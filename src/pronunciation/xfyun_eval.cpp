/*
 * Scores a recorded utterance against an English reference by streaming it to a speech service
 * over a signed WebSocket. assess validates the input, gets 16 kHz mono PCM and builds the signed
 * URL and every message before any connection is opened. connect_session then tries the direct and
 * proxy routes and hands back the Session that connected, which starts sending by itself as soon
 * as its event loop runs again. exchange waits on that Session's flags and turns the last answer
 * into the record through extract_result. The route that worked is kept in proxy_first for later
 * assessments, so one call influences the next.
 */
#include "pronunciation/xfyun_eval.h"

#include "audio/wav.h"
#include "learning/online_common.h"
#include "learning/translation/xfyun_auth.h"
#include "pronunciation/eval_common.h"
#include "utils/app_error.h"
#include "utils/endpoints.h"
#include "utils/ffmpeg_tool.h"
#include "utils/paths.h"
#include "utils/proxy_discovery.h"
#include "utils/service_clock.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

#include <atomic>
#include <functional>
#include <memory>

namespace xfyun_eval {
namespace {

using Json = nlohmann::ordered_json;

// Written by connect_session after a successful connection and shared by all assessments in the
// process; atomic so that calls on different threads need no lock.
std::atomic<bool> proxy_first{false};
// Read once, when the first assessment logs anything.
bool debug_on()
{
    static const bool on = qEnvironmentVariable("XFYUN_ISE_DEBUG") == QLatin1String("1");
    return on;
}

// Logging is best effort: a log that cannot be opened is skipped silently, so it cannot fail an
// assessment. Messages pass through scrub before they reach the disk.
void debug(const QString &message)
{
    if (!debug_on())
        return;
    QDir().mkpath(data_dir());
    QFile file(data_path(QStringLiteral("xfyun_debug.log")));
    // A log beyond 512 KiB is started afresh by the next message. A missing file has size 0, so it
    // takes the append branch and is created there.
    const bool fresh = file.size() > 524288;
    if (!file.open(fresh ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::Append))
        return;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    file.write(QStringLiteral("[%1] %2\n").arg(stamp, eval_common::scrub(message)).toUtf8());
}

// Builds one message after the parameter frame. The audio is base64 because JSON cannot carry raw
// bytes; the end frame passes empty audio and so gets an empty data string.
QString frame(const Json &business, int status, const QByteArray &audio)
{
    Json data = {{"status", status}, {"encoding", "raw"}, {"data", audio.toBase64().toStdString()}};
    return QString::fromStdString(Json{{"business", business}, {"data", data}}.dump());
}

// The converted copy of a recording that was not 16 kHz mono 16-bit, removed on every way out.
struct Converted {
    // Stays empty while the original recording is used, which is what keeps the destructor from
    // deleting anything then; only a path made by prepare_audio may be stored here.
    QString path;
    ~Converted()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

struct Credentials {
    QString app_id, api_key, api_secret, category;
};

// Settings passed by the caller win over the stored ones. All three credentials are required,
// while an empty category is not an error and becomes "auto", which category_for resolves later.
Credentials read_credentials(const std::optional<Settings> &given)
{
    const Settings settings = given ? *given : load_settings();
    Credentials c{trimmed_setting(settings, "xfyun_app_id"), trimmed_setting(settings, "xfyun_api_key"),
                  trimmed_setting(settings, "xfyun_api_secret"),
                  trimmed_setting(settings, "xfyun_ise_category")};
    if (c.app_id.isEmpty() || c.api_key.isEmpty() || c.api_secret.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置讯飞语音评测（App ID / API Key / API Secret）"),
                                  {"xfyun_api_key", "xfyun_api_secret"});
    if (c.category.isEmpty())
        c.category = QStringLiteral("auto");
    return c;
}

// The PCM to send: the recording's own samples when it already is what the service takes,
// else those of a copy ffmpeg converted. A damaged WAV, or one with a refused rate, is
// refused here as by the local engines.
QByteArray prepare_audio(const QString &audio_path, Converted &converted)
{
    std::optional<audio::Wav> wav;
    try {
        wav = audio::read_wav(audio_path);
    } catch (const audio::UnsupportedAudio &) {
        // another format: ffmpeg reads it below
    }
    // Also taken when read_wav refused the format and wav is still empty; the test for that must
    // come first, since the format check dereferences it.
    if (!wav || !wav->is_pcm16(16000, 1)) {
        // The path is stored before the conversion starts, so a partly written copy is removed
        // even if the conversion throws. The UUID keeps simultaneous assessments from sharing a
        // file.
        converted.path =
            QDir(QDir::tempPath())
                .filePath(QStringLiteral("xfyun_ise_%1.wav").arg(QUuid::createUuid().toString(QUuid::Id128)));
        convert_to_16k_mono(audio_path, converted.path);
        // This read is outside the try block: if the converted copy cannot be read either, the
        // exception ends the assessment.
        wav = audio::read_wav(converted.path);
    }
    debug(QStringLiteral("audio: channels=%1 rate=%2 width=%3 frames=%4 bytes=%5")
              .arg(wav->format.channels)
              .arg(wav->format.sample_rate)
              .arg(audio::bytes_per_sample(wav->format.encoding))
              .arg(wav->frame_count())
              .arg(wav->frames.size()));
    return wav->frames;
}

// One connection attempt and, once it opened, the whole exchange. Everything runs on the
// calling thread's event loop: the socket's callbacks and the paced sender are turns of that
// loop, so the state below needs no lock, and a socket of an abandoned attempt is gone before
// the next one starts, so none of its callbacks can reach the new state.
class Session {
public:
    // All handlers are connected before open() is called, so no early event is lost. Without a
    // proxy, NoProxy is set explicitly, which keeps an application-wide Qt proxy from being
    // applied to the direct route.
    Session(const QString &url, const QStringList &frames, std::optional<QNetworkProxy> proxy)
        : frames_(frames)
    {
        socket_.setProxy(proxy.value_or(QNetworkProxy(QNetworkProxy::NoProxy)));
        QObject::connect(&socket_, &QWebSocket::connected, &loop_, [this] {
            connected = true;
            // The zero timer moves the first send out of the connected callback and into a later
            // turn of the loop; quitting lets connect_session's wait see the flag.
            QTimer::singleShot(0, &loop_, [this] { send_next(); });
            loop_.quit();
        });
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, &loop_,
                         [this](const QString &text) { on_answer(text.toUtf8()); });
        QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, &loop_,
                         [this](const QByteArray &bytes) { on_answer(bytes); });
        QObject::connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &loop_,
                         [this](QAbstractSocket::SocketError e) {
                             dns_failed = dns_failed || e == QAbstractSocket::HostNotFoundError;
                             errors.append(socket_.errorString());
                             debug(QStringLiteral("error: %1").arg(socket_.errorString()));
                             // Raising all three flags makes the remaining waits in exchange
                             // return at once; the non-empty errors list then decides that the
                             // assessment failed.
                             first_answer = sending_done = result_done = true;
                             loop_.quit();
                         });
        // A connection that never opened reports its end before its reason; the reason is
        // given a turn of the loop to arrive.
        QObject::connect(&socket_, &QWebSocket::disconnected, &loop_, [this] {
            const QString reason = socket_.closeReason();
            debug(QStringLiteral("closed: %1 %2").arg(int(socket_.closeCode())).arg(reason));
            if (!reason.isEmpty())
                close_reasons.append(reason);
            QTimer::singleShot(0, &loop_, [this] {
                closed = sending_done = result_done = true;
                loop_.quit();
            });
        });
        keep_alive();
        socket_.open(QUrl(url));
    }
    // Drops the connection without a closing handshake. Signals raised by this still find loop_
    // and the timers alive, because members are destroyed only after the destructor body.
    ~Session() { socket_.abort(); }

    // Runs the loop until `done` holds or the (service-clock scaled) time is up.
    bool wait(const std::function<bool()> &done, int nominal_ms)
    {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop_, &QEventLoop::quit);
        limit.start(service_clock::timeout_ms(nominal_ms));
        // Any callback may quit the loop for a reason other than the one awaited, so the condition
        // is tested again after each exec. A condition that already holds returns without running
        // the loop, and an expired limit ends the waiting.
        while (!done() && limit.isActive())
            loop_.exec();
        return done();
    }

    // These flags carry the state between callbacks and waits, since quitting a loop that is not
    // running has no effect. sending_done and result_done mean "nothing more to wait for" and are
    // raised on failure too, so check errors before reading them as success.
    bool connected = false, first_answer = false, sending_done = false, result_done = false, closed = false;
    bool dns_failed = false;
    QList<QByteArray> answers;
    QStringList errors, close_reasons;

private:
    // Keeps every message, readable or not, because exchange evaluates the last one. Text that is
    // not a JSON object counts as a first answer but does not finish the result.
    void on_answer(const QByteArray &bytes)
    {
        answers.append(bytes);
        first_answer = true;
        const auto doc = parse_json(bytes);
        if (doc && doc->is_object()) {
            const auto code = doc->find("code");
            // A missing code is not a failure, but a code that is present must be the number 0;
            // even the text "0" counts as failed.
            const bool failed = code != doc->end() && !(code->is_number() && code->get<double>() == 0);
            const auto data = doc->find("data");
            const bool final = data != doc->end() && data->is_object() && data->value("status", -1) == 2;
            debug(QStringLiteral("answer: code=%1 status=%2")
                      .arg(code != doc->end() ? json_as_text(*code) : QString())
                      .arg(data != doc->end() && data->is_object()
                               ? json_as_text(data->value("status", Json()))
                               : QString()));
            // A failure ends the wait as surely as the final report does; extract_result later
            // decides which of the two the answer was.
            if (final || failed)
                result_done = true;
            if (final)
                debug(QStringLiteral("report: %1")
                          .arg(QString::fromUtf8(
                                   QByteArray::fromBase64(QByteArray::fromStdString(data->value("data", ""))))
                                   .left(2000)));
        } else {
            debug(QStringLiteral("raw answer: %1").arg(QString::fromUtf8(bytes).left(500)));
        }
        loop_.quit();
    }

    // One frame per turn of the loop, so answers are read while the audio goes out.
    void send_next()
    {
        // sending_done may already have been raised by an error, a close or a missed pong; the
        // remaining frames are then dropped.
        if (next_ >= frames_.size() || sending_done)
            return finish_sending();
        if (!socket_.isValid() || socket_.sendTextMessage(frames_[next_]) <= 0) {
            errors.append(QStringLiteral("发送音频失败：%1")
                              .arg(socket_.isValid() ? socket_.errorString() : QStringLiteral("连接已关闭")));
            return finish_sending();
        }
        ++next_;
        // next_ already points past the frame just sent, so there is no pause after the parameter
        // frame (next_ is 1) or after the end frame. One second of audio is 32000 bytes, hence 25
        // audio frames and 25 pauses of 8 ms, about 200 ms.
        if (next_ > 1 && next_ < frames_.size())
            service_clock::sleep_for(std::chrono::milliseconds(FRAME_PAUSE_MS));
        QTimer::singleShot(0, &loop_, [this] { send_next(); });
    }
    // Reached both after the last frame and after a failed send; only the errors list tells them
    // apart.
    void finish_sending()
    {
        debug(QStringLiteral("frames sent: %1").arg(next_));
        sending_done = true;
        loop_.quit();
    }

    // A ping every 15 s; a pong that has not come 10 s later ends the session as a failure.
    void keep_alive()
    {
        pinger_.setInterval(PING_INTERVAL_MS);
        pong_limit_.setSingleShot(true);
        pong_limit_.setInterval(PONG_TIMEOUT_MS);
        QObject::connect(&pinger_, &QTimer::timeout, &loop_, [this] {
            socket_.ping();
            // A deadline already running is not restarted, so a further ping cannot postpone it.
            // With no pong to the first ping at 15 s, the session fails at about 25 s.
            if (!pong_limit_.isActive())
                pong_limit_.start();
        });
        QObject::connect(&socket_, &QWebSocket::pong, &loop_, [this] { pong_limit_.stop(); });
        QObject::connect(&pong_limit_, &QTimer::timeout, &loop_, [this] {
            errors.append(QStringLiteral("心跳超时（%1 秒无响应）").arg(PONG_TIMEOUT_MS / 1000));
            first_answer = sending_done = result_done = true;
            loop_.quit();
        });
        // Pinging begins only once the connection is open, so a slow connection attempt is limited
        // by CONNECT_WAIT_MS alone.
        QObject::connect(&socket_, &QWebSocket::connected, &pinger_, [this] { pinger_.start(); });
    }

    // socket_ is declared last and therefore destroyed first, while the loop and timers its
    // handlers use still exist. Keep that order when adding members.
    QStringList frames_;
    qsizetype next_ = 0;
    QTimer pinger_, pong_limit_;
    QEventLoop loop_;
    QWebSocket socket_;
};

// host:port of a proxy text, or nothing when what follows its first ":" is not a port (a
// text with credentials in front); such an attempt goes without a proxy.
std::optional<QNetworkProxy> http_proxy(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (colon < 0 || !digits.match(text.mid(colon + 1)).hasMatch())
        return std::nullopt;
    return QNetworkProxy(QNetworkProxy::HttpProxy, text.left(colon), quint16(text.mid(colon + 1).toUInt()));
}

QString advice(bool dns_failed)
{
    return dns_failed ? QStringLiteral("本机域名解析（DNS）故障：已尝试直连与系统代理兜底均未成功。请检查系统"
                                       " DNS 设置或代理软件的 DNS 配置后重试。")
                      : QStringLiteral("请检查网络是否可达、防火墙/安全软件是否拦截 wss 连接，稍后重试");
}

// Tries the routes in the learnt order; returns the session that connected.
std::unique_ptr<Session> connect_session(const QString &url, const QStringList &frames,
                                         const QString &proxy_setting, const QStringList &secrets)
{
    // Read once, so that both passes follow the same order even if another assessment changes the
    // learnt route meanwhile.
    const bool proxy_before = proxy_first.load();
    QStringList failures;
    bool dns_failed = false;
    for (const bool via_proxy : {proxy_before, !proxy_before}) {
        std::optional<QNetworkProxy> proxy;
        if (via_proxy) {
            const auto found = get_system_proxy(proxy_setting);
            // Without a system proxy this route is skipped and leaves no entry in failures; only
            // the direct route is tried then.
            if (!found)
                continue;
            proxy = http_proxy(*found);
            const QString shown = proxy ? QStringLiteral("%1:%2").arg(proxy->hostName()).arg(proxy->port())
                                        : QStringLiteral("(invalid)");
            if (!proxy_before)
                debug(QStringLiteral("direct failed, retry via proxy %1").arg(shown));
        }
        auto session = std::make_unique<Session>(url, frames, proxy);
        session->wait([&] { return session->connected || !session->errors.isEmpty() || session->closed; },
                      CONNECT_WAIT_MS);
        if (session->connected) {
            // Learns from the proxy actually used, not from via_proxy: a proxy text that could not
            // be parsed led to a direct connection, so the direct route is remembered.
            proxy_first = proxy.has_value();
            return session;
        }
        failures.append(session->errors.isEmpty() ? QStringLiteral("连接超时（8 秒）")
                                                  : session->errors.first());
        // Once either attempt failed on name resolution the flag stays set, so the DNS advice is
        // given even if the other route failed differently.
        dns_failed =
            dns_failed || session->dns_failed || failures.last().contains(QLatin1String("getaddrinfo"));
    }
    throw AppError(eval_common::scrub(QStringLiteral("讯飞评测连接失败：%1\n%2")
                                          .arg(failures.join(QStringLiteral("；")), advice(dns_failed)),
                                      secrets));
}

AssessmentResult exchange(Session &s, const QString &reference, const QStringList &secrets)
{
    // The waits run in sequence, at most 8, 30 and 15 s nominal. A wait that runs out does not
    // throw; the checks below judge by what has arrived.
    s.wait([&] { return s.first_answer; }, FIRST_ANSWER_WAIT_MS);
    s.wait([&] { return s.sending_done; }, SENDING_WAIT_MS);
    s.wait([&] { return s.result_done; }, RESULT_WAIT_MS);
    // Any recorded error fails the assessment, even when some answers had come in before it.
    if (!s.errors.isEmpty())
        throw AppError(
            eval_common::scrub(QStringLiteral("讯飞评测连接失败：%1").arg(s.errors.first()), secrets));
    if (s.answers.isEmpty()) {
        for (const QString &reason : s.close_reasons)
            if (reason.contains(QLatin1String("timeout"), Qt::CaseInsensitive))
                throw AppError(
                    eval_common::scrub(QStringLiteral("讯飞评测连接被服务端关闭：%1").arg(reason), secrets));
        throw AppError(QStringLiteral("讯飞评测未返回结果"));
    }
    AssessmentResult r = extract_result(s.answers.last(), reference);
    debug(QStringLiteral("result: %1")
              .arg(QString::fromUtf8(QJsonDocument(r.to_json()).toJson(QJsonDocument::Compact)).left(500)));
    // A zero score alone is a valid result. Only together with no text and no word entries is it
    // taken as silence and reported as such.
    if (r.pronunciation == 0 && r.text.isEmpty() && (!r.word_details || r.word_details->isEmpty()))
        throw AppError(
            QStringLiteral("未识别到有效语音（总分 0、无识别文本）：请靠近麦克风、录完整句子后再评分；"
                           "反复出现请检查系统麦克风权限"));
    return r;
}

} // namespace

// Each non-ASCII run becomes a blank rather than vanishing, so words on either side stay apart:
// "Hello，world" gives "Hello world". A curly apostrophe also splits its word. A text with no ASCII
// characters comes out empty, which assess refuses.
QString clean_reference(const QString &text)
{
    static const QRegularExpression non_ascii(QStringLiteral("[^\\x{0}-\\x{7f}]+"));
    QString out = text;
    out.replace(non_ascii, QStringLiteral(" "));
    return out.simplified();
}

// With "auto", 1 word is read_word, 2 to 10 are read_sentence and 11 or more read_chapter. Any
// other configured value is returned unchecked.
QString category_for(const QString &cleaned, const QString &configured)
{
    if (configured != QLatin1String("auto"))
        return configured;
    const qsizetype words =
        cleaned.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size();
    if (words == 1)
        return QStringLiteral("read_word");
    return words <= 10 ? QStringLiteral("read_sentence") : QStringLiteral("read_chapter");
}

QStringList stream_frames(const QString &app_id, const QString &category, const QString &text,
                          const QByteArray &pcm)
{
    const Json parameters = {
        {"common", {{"app_id", app_id.toStdString()}}},
        {"business",
         {{"category", category.toStdString()},
          {"sub", "ise"},
          {"ent", "en_vip"},
          {"text", text.toStdString()},
          {"tte", "utf-8"},
          {"cmd", "ssb"},
          {"auf", "audio/L16;rate=16000"},
          {"aue", "raw"},
          {"extra_ability", "multi_dimension"}}},
        {"data", {{"status", 0}, {"encoding", "raw"}, {"data", ""}}},
    };
    QStringList frames{QString::fromStdString(parameters.dump())};
    const Json audio = {{"cmd", "auw"}, {"aus", 1}};
    // For 3000 bytes the pieces start at 0, 1280 and 2560; the last holds 440 bytes and gets 840
    // zeros, which are silence in 16-bit PCM. With the parameter and end frames that makes five
    // messages. Empty PCM yields just those two.
    for (qsizetype at = 0; at < pcm.size(); at += FRAME_BYTES) {
        QByteArray piece = pcm.mid(at, FRAME_BYTES);
        piece.append(FRAME_BYTES - piece.size(), '\0');
        frames.append(frame(audio, 1, piece));
    }
    frames.append(frame(Json{{"cmd", "auw"}, {"aus", 4}}, 2, {}));
    return frames;
}

// The cheap checks come first, so a missing file, absent credentials or an unusable reference fail
// before any conversion or network traffic.
AssessmentResult assess(const QString &audio_path, const QString &reference,
                        const std::optional<Settings> &settings)
{
    if (!QFileInfo(audio_path).isFile())
        throw AppError(QStringLiteral("音频文件不存在"));
    const Credentials c = read_credentials(settings);
    const QString cleaned = clean_reference(reference);
    if (cleaned.isEmpty())
        throw AppError(QStringLiteral("参考文本为空或不包含英文，无法评测"));
    const QString category = category_for(cleaned, c.category);
    // Must be declared in this scope: its destructor removes the converted copy when assess
    // returns or throws.
    Converted converted;
    const QByteArray pcm = prepare_audio(audio_path, converted);
    debug(QStringLiteral("assess: audio=%1 converted=%2 reference=%3 category=%4")
              .arg(audio_path, converted.path, cleaned, category));

    const QUrl base(service_base(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE)));
    // QUrl reports -1 when the address names no port, so the port is added to the host only if it
    // was given explicitly.
    const QString host =
        base.port() > 0 ? QStringLiteral("%1:%2").arg(base.host()).arg(base.port()) : base.host();
    // Signed after the audio has been prepared, so a slow conversion does not age the timestamp.
    // Both routes use this same URL.
    const QString url =
        xfyun_auth::generate_url(QStringLiteral("GET"), base.scheme(), host, QString::fromLatin1(PATH),
                                 c.api_key, c.api_secret, service_clock::now_utc());
    const QStringList secrets{c.api_key, c.api_secret};
    const QStringList frames = stream_frames(c.app_id, category, cleaned, pcm);
    const QString proxy_setting = trimmed_setting(settings ? *settings : load_settings(), "network_proxy");
    const auto session = connect_session(url, frames, proxy_setting, secrets);
    // The cleaned text is passed on, so the words are aligned against exactly what the service was
    // sent.
    return exchange(*session, cleaned, secrets);
}

// Access to the learnt route from outside; setting it changes the order for the next
// connect_session call, not for one already under way.
bool _proxy_first() { return proxy_first.load(); }
void _set_proxy_first(bool value) { proxy_first = value; }

} // namespace xfyun_eval
