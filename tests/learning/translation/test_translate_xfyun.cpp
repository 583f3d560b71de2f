/*
 * Runs translate_xfyun::translate against a loopback HTTP server that recomputes the HMAC
 * signature from what arrived and answers 401 on a mismatch. The source text doubles as the
 * script: the handler decodes it from the body and picks the matching fault or canned answer, or
 * sends ordinary text back as a made-up translation. The handler runs on a server thread, so it
 * copies what it saw into fields under a mutex for the test to compare afterwards. Home, endpoint
 * and clock are rebuilt for each data row, while the server stays up for the whole run.
 */
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/translation/translate_xfyun.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

const char *APP_ID = "5f00aa01";
// Key and secret carry punctuation such as +, =, comma and colon, so a client that altered them on
// the way would fail the signature check.
const char *API_KEY = "xfKey+0123/abc=";
const char *API_SECRET = "xfSecret,9876:zz";
// A fixed moment makes the signed date predictable: it must arrive as Mon, 14 Dec 2026 09:00:00
// GMT.
const QDateTime NOW(QDate(2026, 12, 14), QTime(9, 0, 0), Qt::UTC);

// Lists the parameter names in the order they were sent. It reads the raw target because httplib
// keeps parsed parameters in a multimap, which sorts them by name. For
// /v2/ots?authorization=x&date=y&host=z it gives authorization, date, host.
std::vector<std::string> query_keys(const std::string &target)
{
    std::vector<std::string> keys;
    const auto q = target.find('?');
    for (const QByteArray &pair : QByteArray::fromStdString(target.substr(q + 1)).split('&'))
        keys.push_back(pair.left(pair.indexOf('=')).toStdString());
    return keys;
}

// The gateway's check of the signed address, from what actually arrived.
bool signature_valid(const httplib::Request &req)
{
    // httplib has already undone the percent-encoding, so plain base64 is left to decode here.
    const QString origin =
        QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(req.get_param_value("authorization"))));
    // Anchored at both ends, so an extra field, another order or other spacing does not match.
    // Capture 1 is the key, capture 2 the base64 signature.
    const QRegularExpression pattern(QStringLiteral("^api_key=\"([^\"]*)\", algorithm=\"hmac-sha256\", "
                                                    "headers=\"host date request-line\", signature=\"([^\"]*)\"$"));
    const auto m = pattern.match(origin);
    // The signed host has to equal the Host header, which ties the signature to the server that
    // was really contacted.
    const std::string host = req.get_param_value("host");
    if (!m.hasMatch() || m.captured(1) != QLatin1String(API_KEY) || host != req.get_header_value("Host"))
        return false;
    // Three lines joined by newlines, with none at the end. The request line uses the path without
    // its query, since the query carries the signature itself: POST /v2/ots HTTP/1.1 for the
    // default path.
    const QByteArray signing = QByteArray::fromStdString("host: " + host + "\ndate: " + req.get_param_value("date")
                                                         + "\nPOST " + req.path + " HTTP/1.1");
    const QByteArray expected =
        QMessageAuthenticationCode::hash(signing, API_SECRET, QCryptographicHash::Sha256).toBase64();
    return m.captured(2).toLatin1() == expected;
}

} // namespace

// Qt calls initTestCase once but init and cleanup around each data row, so a row may change
// settings or the endpoint without affecting the next.
class TestTranslateXfyun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void signed_request_data();
    void signed_request();
    void answers_data();
    void answers();

private:
    LoopbackServer server_;
    // Guards the request copies below, written on a server thread and read by the test.
    std::mutex mutex_;
    std::vector<std::string> keys_;
    Json body_;
    std::string date_, content_type_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
    Gate gate_;
};

void TestTranslateXfyun::initTestCase()
{
    const auto handler = [this](const httplib::Request &req, httplib::Response &res) {
        // Checked before anything is recorded, so a refused request leaves the copies untouched.
        if (!signature_valid(req)) {
            res.status = 401;
            res.set_content(R"({"message":"HMAC signature does not match"})", "application/json");
            return;
        }
        // The last argument turns parse exceptions off: a malformed body becomes a discarded value
        // instead of a throw at this point.
        const Json body = Json::parse(req.body, nullptr, false);
        {
            // The inner block releases the lock before the gate wait further down, which would
            // otherwise keep it for as long as the request hangs.
            std::lock_guard lock(mutex_);
            keys_ = query_keys(req.target);
            body_ = body;
            date_ = req.get_param_value("date");
            content_type_ = req.get_header_value("Content-Type");
        }
        const std::string text = QByteArray::fromBase64(QByteArray::fromStdString(
                                                            body.value("/data/text"_json_pointer, std::string())))
                                     .toStdString();
        // Holds the request open, so that the client's own time-out ends the call.
        if (text == "fault:silent") {
            gate_.wait();
            return;
        }
        if (text == "fault:403") {
            res.status = 403;
            return;
        }
        // Apart from the first two, these are variations of a successful answer. The blanks around
        // the dst and data texts must be trimmed by the client, as the expected results have none.
        static const std::map<std::string, std::string> canned = {
            {"fault:code", R"({"code":10313,"message":"appid cannot be empty","sid":"x"})"},
            {"fault:garbage", "Service Unavailable"},
            {"flat", R"({"code":0,"data":{"dst":" 平的 "}})"},
            {"text-data", R"({"code":0,"data":"  直接文本 "})"},
            {"no-data", R"({"code":0,"message":"success"})"},
        };
        const auto it = canned.find(text);
        if (it != canned.end()) {
            res.set_content(it->second, "application/json");
            return;
        }
        // The usual nested shape, data.result.trans_result.dst, again padded with blanks to be
        // trimmed.
        res.set_content(Json{{"code", 0},
                             {"message", "success"},
                             {"data", {{"result", {{"from", "en"}, {"to", "cn"},
                                                   {"trans_result", {{"src", text}, {"dst", " 译:" + text + " "}}}}}}}}
                            .dump(),
                        "application/json");
    };
    server_.http.Post("/v2/ots", handler);
    // Reached when the path setting is custom/route; the setting has no leading slash, so the
    // client has to add it.
    server_.http.Post("/custom/route", handler);
    server_.start();
}

void TestTranslateXfyun::init()
{
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(translate_xfyun::SERVICE_ID), server_);
    clock_ = std::make_unique<FastServiceClock>(0.05, NOW);
    put_settings({{"translation_xfyun_app_id", APP_ID},
                  {"translation_xfyun_api_key", API_KEY},
                  {"translation_xfyun_api_secret", API_SECRET}});
}

void TestTranslateXfyun::cleanup()
{
    // Torn down in the reverse order of init, so the temporary home goes last.
    clock_.reset();
    endpoints_.reset();
    home_.reset();
}

void TestTranslateXfyun::signed_request_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    // An empty path leaves the setting untouched, which exercises the built-in route.
    QTest::newRow("default path") << "" << "Hello, world: a+b";
    QTest::newRow("path from the settings") << "custom/route" << "你好 world";
}

void TestTranslateXfyun::signed_request()
{
    QFETCH(QString, path);
    QFETCH(QString, text);
    if (!path.isEmpty())
        put_settings({{"translation_xfyun_path", path.toStdString()}});
    // Both halves of the exchange matter here: the caller's zh must be sent as cn, and the padded
    // answer must come back trimmed.
    QCOMPARE(translate_xfyun::translate(text, QStringLiteral("en"), QStringLiteral("zh")), "译:" + text);
    std::lock_guard lock(mutex_);
    QCOMPARE(keys_, (std::vector<std::string>{"authorization", "date", "host"}));
    QCOMPARE(date_, std::string("Mon, 14 Dec 2026 09:00:00 GMT"));
    QCOMPARE(content_type_, std::string("application/json"));
    // ordered_json keeps insertion order, so this also pins the order of the members. The text
    // travels as base64 of its UTF-8 bytes.
    const Json expected = {{"common", {{"app_id", APP_ID}}},
                           {"business", {{"from", "en"}, {"to", "cn"}}},
                           {"data", {{"text", text.toUtf8().toBase64().toStdString()}}}};
    QCOMPARE(body_, expected);
}

void TestTranslateXfyun::answers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::newRow("dst directly in data") << "flat" << "平的";
    QTest::newRow("data as text") << "text-data" << "直接文本";
    // Success without data counts as an empty translation, not as an error.
    QTest::newRow("no data") << "no-data" << "";
    QTest::newRow("service error") << "fault:code" << "讯飞翻译失败 10313: appid cannot be empty";
    QTest::newRow("HTTP error") << "fault:403" << "讯飞翻译 HTTP 403";
    QTest::newRow("bad signature") << "bad-signature" << "讯飞翻译 HTTP 401";
    QTest::newRow("not JSON") << "fault:garbage" << "讯飞翻译返回异常：无法识别的应答（HTTP 200）";
    QTest::newRow("no answer") << "fault:silent" << "讯飞翻译网络请求失败：请求超时";
    QTest::newRow("refused") << "refused" << "讯飞翻译网络请求失败：连接失败";
    QTest::newRow("no credentials") << "no-credentials" << "未配置讯飞机器翻译 App ID / API Key / API Secret";
}

void TestTranslateXfyun::answers()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    if (text == QLatin1String("refused"))
        endpoints_->set(QString::fromLatin1(translate_xfyun::SERVICE_ID), closed_base());
    // The key still matches, so the handler gets as far as comparing signatures and it is the HMAC
    // that differs.
    if (text == QLatin1String("bad-signature"))
        put_settings({{"translation_xfyun_api_secret", "another-secret"}});
    if (text == QLatin1String("no-credentials"))
        put_settings({{"translation_xfyun_app_id", ""}});
    // Holds either the translation or the error message, so one result column serves both kinds of
    // row.
    QString outcome;
    try {
        outcome = translate_xfyun::translate(text, QStringLiteral("en"), QStringLiteral("zh"));
    } catch (const AppError &e) {
        outcome = e.message();
    }
    QCOMPARE(outcome, result);
    // Only the kind of a transport failure is named: never the signed address or a key.
    for (const char *secret : {API_KEY, API_SECRET, "127.0.0.1", "authorization", "GMT"})
        QVERIFY2(!outcome.contains(QLatin1String(secret)), qPrintable(outcome));
}

QTEST_GUILESS_MAIN(TestTranslateXfyun)
#include "test_translate_xfyun.moc"
