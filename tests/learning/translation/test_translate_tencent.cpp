/*
 * Tests the Tencent client against a loopback server that recomputes the TC3-HMAC-SHA256 signature
 * from the headers and body it receives. The client's clock is fixed at NOW, so timestamp, date
 * and signature can be predicted. Once headers and signature pass, the handler answers according
 * to the source text, with either a translation or a fault. The tests compare the outcome and, for
 * normal requests, the exact body and headers noted under mutex_. main() sets an unusual time zone
 * and locale first, so that a dependence on either one shows.
 */
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/translation/translate_tencent.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QtTest>

#include <ctime>

using Json = nlohmann::ordered_json;

namespace {

const char *SECRET_ID = "AKIDtestSecretId0001";
// The key contains +, / and =, which go into the HMAC as they stand, with no base64 or URL
// decoding.
const char *SECRET_KEY = "TestSecretKey+/=0002";

// Late evening in UTC is already the next day in China: the date must be the UTC one.
const QDateTime NOW(QDate(2026, 12, 14), QTime(20, 30, 5), Qt::UTC);

// Takes the key first, while Qt's own function takes the message first. The result is raw bytes,
// as the next step of the key derivation needs.
QByteArray hmac256(const QByteArray &key, const QByteArray &msg)
{
    return QMessageAuthenticationCode::hash(msg, key, QCryptographicHash::Sha256);
}

// TC3-HMAC-SHA256 as the service checks it, from what actually arrived.
QByteArray service_signature(const std::string &host, const std::string &body, const std::string &timestamp,
                             const std::string &date)
{
    // The parts are the method, the path, an empty query line, the two signed headers, a blank
    // line, their names and the hash of the body. Each line break counts: one more or less changes
    // the digest.
    const QByteArray canonical = QByteArray("POST\n/\n\n") + "content-type:application/json\n" + "host:"
                                 + QByteArray::fromStdString(host) + "\n\n" + "content-type;host\n"
                                 + QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha256)
                                       .toHex();
    const QByteArray scope = QByteArray::fromStdString(date) + "/tmt/tc3_request";
    const QByteArray to_sign = "TC3-HMAC-SHA256\n" + QByteArray::fromStdString(timestamp) + "\n" + scope + "\n"
                               + QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex();
    // The signing key is derived in steps, each HMAC result being the key for the next: date, then
    // "tmt", then "tc3_request". The intermediate keys stay raw bytes, and only the final
    // signature is written in hex.
    QByteArray key = hmac256(QByteArray("TC3") + SECRET_KEY, QByteArray::fromStdString(date));
    key = hmac256(key, "tmt");
    key = hmac256(key, "tc3_request");
    return hmac256(key, to_sign).toHex();
}

std::string reject(const char *code, const std::string &why)
{
    // The service's errors sit inside the Response object and go out with the normal HTTP status,
    // so the client cannot recognise them by status.
    return Json{{"Response", {{"Error", {{"Code", code}, {"Message", why}}}, {"RequestId", "r-1"}}}}.dump();
}

} // namespace

class TestTranslateTencent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void signature_known_answer();
    void signed_request_data();
    void signed_request();
    void answers_data();
    void answers();

private:
    LoopbackServer server_;
    std::mutex mutex_;
    // Keeps repeated headers and ignores the case of names, which lets signed_request() count how
    // often Host was sent.
    httplib::Headers headers_;
    std::string body_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
};

void TestTranslateTencent::initTestCase()
{
    server_.http.Post("/", [this](const httplib::Request &req, httplib::Response &res) {
        {
            std::lock_guard lock(mutex_);
            headers_ = req.headers;
            body_ = req.body;
        }
        const std::string timestamp = req.get_header_value("X-TC-Timestamp");
        // The date is worked out from the timestamp in the request, in UTC, and then compared with
        // the one in the Authorization header, so the two must agree.
        const std::time_t t = std::atoll(timestamp.c_str());
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&t));
        // Captures the secret id, the date and the signature. A SHA-256 result has 32 bytes, hence
        // exactly 64 lower-case hex digits.
        const QRegularExpression auth_pattern(QStringLiteral(
            "^TC3-HMAC-SHA256 Credential=([^/]+)/(\\d{4}-\\d{2}-\\d{2})/tmt/tc3_request, "
            "SignedHeaders=content-type;host, Signature=([0-9a-f]{64})$"));
        const auto auth = auth_pattern.match(QString::fromStdString(req.get_header_value("Authorization")));
        if (req.get_header_value("Content-Type") != "application/json"
            || req.get_header_value("X-TC-Action") != "TextTranslate"
            || req.get_header_value("X-TC-Version") != "2018-03-21"
            || req.get_header_value("X-TC-Region") != "ap-guangzhou") {
            res.set_content(reject("MissingParameter", "headers"), "application/json");
            return;
        }
        // hasMatch() is tested first, so the captures are read only when the header has the right
        // form. The signature uses the Host header as received, port included, so the client must
        // sign the same host that it sends.
        if (!auth.hasMatch() || auth.captured(1) != QLatin1String(SECRET_ID) || auth.captured(2) != QLatin1String(date)
            || auth.captured(3).toLatin1()
                   != service_signature(req.get_header_value("Host"), req.body, timestamp, date)) {
            res.set_content(reject("AuthFailure.SignatureFailure", "The provided credentials could not be validated."),
                            "application/json");
            return;
        }
        const Json payload = Json::parse(req.body);
        const std::string text = payload["SourceText"];
        // Sends the status with no body, so the client has only the status to report.
        if (text == "fault:500") {
            res.status = 500;
            return;
        }
        if (text == "fault:garbage") {
            res.set_content("<html>gateway</html>", "text/html");
            return;
        }
        if (text == "fault:limit") {
            res.set_content(reject("LimitExceeded", "quota used up"), "application/json");
            return;
        }
        if (text == "fault:no-message") {
            // An error with a code but no Message: the expected text simply ends after the colon.
            res.set_content(R"({"Response":{"Error":{"Code":"InternalError"}}})", "application/json");
            return;
        }
        if (text == "fault:no-text") {
            // Neither an error nor a TargetText. The client is expected to return an empty text
            // here, not to fail.
            res.set_content(R"({"Response":{"RequestId":"r-2"}})", "application/json");
            return;
        }
        // The blanks and the line break around the translation are there for the client to trim.
        res.set_content(Json{{"Response",
                              {{"TargetText", "  译:" + text + " \n"},
                               {"Source", payload["Source"]},
                               {"Target", payload["Target"]},
                               {"RequestId", "r-3"}}}}
                            .dump(),
                        "application/json");
    });
    server_.start();
}

void TestTranslateTencent::init()
{
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(translate_tencent::SERVICE_ID), server_);
    // The second argument fixes the service time, so each request carries the timestamp and date
    // of NOW.
    clock_ = std::make_unique<FastServiceClock>(0.05, NOW);
    put_settings({{"translation_tencent_secret_id", SECRET_ID}, {"translation_tencent_secret_key", SECRET_KEY}});
}

void TestTranslateTencent::cleanup()
{
    clock_.reset();
    endpoints_.reset();
    home_.reset();
}

// Known answer from tests/data/signatures/make_vectors.py (Python's hmac and hashlib following
// the service's published TC3-HMAC-SHA256 description, not this program's code).
void TestTranslateTencent::signature_known_answer()
{
    // The payload is written out as raw bytes with Chinese text in it, so the digest also depends
    // on hashing the UTF-8 form unchanged.
    const QByteArray payload =
        R"({"Action":"TextTranslate","Version":"2018-03-21","Region":"ap-guangzhou","Source":"en","Target":"zh",)"
        R"("ProjectId":0,"SourceText":"你好, world"})";
    // Calls the signing function directly with a host name, a time and a payload of its own, so no
    // server takes part. The expected signature is a literal and does not depend on
    // service_signature() above.
    QCOMPARE(translate_tencent::_sign(QString::fromLatin1(SECRET_ID), QString::fromLatin1(SECRET_KEY),
                                      QStringLiteral("tmt.tencentcloudapi.com"), payload, NOW.toSecsSinceEpoch()),
             QStringLiteral("TC3-HMAC-SHA256 Credential=AKIDtestSecretId0001/2026-12-14/tmt/tc3_request, "
                            "SignedHeaders=content-type;host, "
                            "Signature=6268229f9f013f5298963f2b7b4a7b3cc56ea7bff16e06c2c8ec356ddd767242"));
}

void TestTranslateTencent::signed_request_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "hello";
    // Quotes have to be escaped in the JSON, while the Chinese characters have to stay unescaped.
    QTest::newRow("chinese and punctuation") << "你好, world: \"quoted\" + more";
}

void TestTranslateTencent::signed_request()
{
    QFETCH(QString, text);
    QCOMPARE(translate_tencent::translate(text, QStringLiteral("en"), QStringLiteral("zh")), "译:" + text);
    std::lock_guard lock(mutex_);
    // Compact, in this key order, UTF-8 as it is: the signed bytes are the sent bytes.
    const std::string expected = R"({"Action":"TextTranslate","Version":"2018-03-21","Region":"ap-guangzhou",)"
                                 R"("Source":"en","Target":"zh","ProjectId":0,"SourceText":)"
                                 + Json(text.toStdString()).dump(-1, ' ', false) + "}";
    QCOMPARE(body_, expected);
    // The found entry is read at once, so the name must be one of the headers that arrived.
    const auto header = [&](const char *name) { return headers_.find(name)->second; };
    QCOMPARE(header("X-TC-Timestamp"), std::to_string(NOW.toSecsSinceEpoch()));
    QCOMPARE(header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
    // NOW is 20:30:05 UTC on the 14th, which is 04:30:05 on the 15th in the time zone set by
    // main(). A date taken from local time would read 2026-12-15 here.
    QVERIFY(header("Authorization").find("/2026-12-14/tmt/tc3_request") != std::string::npos);
    // Host is part of the signature, so there must be just one value that it can refer to.
    QCOMPARE(headers_.count("Host"), size_t(1));
}

void TestTranslateTencent::answers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    // The text chooses the fault in the handler, except for the last two rows, which answers()
    // sets up by itself.
    QTest::newRow("service error") << "fault:limit" << "腾讯翻译失败 LimitExceeded: quota used up";
    QTest::newRow("service error without message") << "fault:no-message" << "腾讯翻译失败 InternalError: ";
    QTest::newRow("no target text") << "fault:no-text" << "";
    QTest::newRow("HTTP error") << "fault:500" << "腾讯翻译请求失败：服务器返回错误（HTTP 500）";
    QTest::newRow("not JSON") << "fault:garbage" << "腾讯翻译返回异常：无法识别的应答（HTTP 200）";
    QTest::newRow("refused") << "refused" << "腾讯翻译请求失败：无法连接到服务器，请检查网络连接";
    QTest::newRow("no credentials") << "no-credentials" << "未配置腾讯翻译 Secret ID / Secret Key";
}

void TestTranslateTencent::answers()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    if (text == QLatin1String("refused"))
        endpoints_->set(QString::fromLatin1(translate_tencent::SERVICE_ID), closed_base());
    // Only the key is replaced, and by a blank: the id from init() is still there, and a blank key
    // has to count as missing.
    if (text == QLatin1String("no-credentials"))
        put_settings({{"translation_tencent_secret_key", " "}});
    QString outcome;
    try {
        outcome = translate_tencent::translate(text, QStringLiteral("en"), QStringLiteral("zh"));
    } catch (const AppError &e) {
        outcome = e.message();
    }
    QCOMPARE(outcome, result);
    // Checked for each outcome, including the connection error, where the address would be most
    // likely to slip in.
    for (const char *secret : {SECRET_ID, SECRET_KEY, "127.0.0.1"})
        QVERIFY(!outcome.contains(QLatin1String(secret)));
}

// Written out in place of the usual test macro because the time zone and locale have to be set
// before the application object and the tests exist.
int main(int argc, char **argv)
{
    // A local time zone and a locale whose names and digits differ from English ones.
    qputenv("TZ", "Asia/Shanghai");
    // Makes the C library read TZ again after the change.
    tzset();
    // Numbers formatted through the default locale could now come out with other digits, which
    // would spoil the timestamp or the date in the signed request.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    QCoreApplication app(argc, argv);
    TestTranslateTencent t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_translate_tencent.moc"
