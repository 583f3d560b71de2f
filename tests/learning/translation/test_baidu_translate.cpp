/*
 * Runs the Baidu translation client against a loopback HTTP server that plays the service. init()
 * gives each row a fresh home, points the client's service id at server_ and stores a matching
 * pair of credentials. The handler notes what arrived, checks the signature on its own, and then
 * lets the text being translated choose a normal answer or a fault. The tests compare the returned
 * text or the AppError message, and look at the noted request where its form matters. Handler and
 * tests run on different threads, so the notes are shared under mutex_.
 */
#include "fakes/raw_tcp_server.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/translation/baidu_translate.h"

#include <QCryptographicHash>
#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

// Both sides use this pair: init() stores it as the client's settings and the handler checks
// requests against it.
const char *BAIDU_APP_ID = "20150630APPID77";
const char *SECRET = "S3cr3tKey";

// The service's own check, written out here rather than borrowed from the client.
std::string expected_sign(const std::string &app_id, const std::string &q, const std::string &salt,
                          const std::string &secret)
{
    // The four parts are joined with no separator, and q must be the decoded text, not its
    // percent-encoded form. toHex() gives lower-case digits and the handler compares strings
    // exactly, so an upper-case digest would be refused.
    return QCryptographicHash::hash(QByteArray::fromStdString(app_id + q + salt + secret), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// Works on the raw target because the parsed parameters are kept in a map that loses the order of
// sending. A target ending in "?q=a&from=en" gives {"q", "from"}.
std::vector<std::string> baidu_query_keys(const std::string &target)
{
    std::vector<std::string> keys;
    const auto q = target.find('?');
    if (q == std::string::npos)
        return keys;
    // Splitting before decoding keeps the pairs whole: an & inside a value has to arrive as %26
    // and so does not cut it.
    for (const QByteArray &pair : QByteArray::fromStdString(target.substr(q + 1)).split('&'))
        keys.push_back(pair.left(pair.indexOf('=')).toStdString());
    return keys;
}

} // namespace

class TestBaiduTranslate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void published_sign_example();
    void signed_request_round_trips_data();
    void signed_request_round_trips();
    void word_takes_the_first_line();
    void credentials_data();
    void credentials();
    void faults_data();
    void faults();

private:
    LoopbackServer server_;
    // Guards keys_ and requests_, which the server thread writes while the test thread reads or
    // resets them.
    std::mutex mutex_;
    std::vector<std::string> keys_;
    int requests_ = 0;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
    // Holds back the handler for "fault:silent" so that the client meets its read timeout.
    // Declared after server_, it is destroyed before it.
    Gate gate_;
};

void TestBaiduTranslate::initTestCase()
{
    server_.http.Get("/api/trans/vip/translate", [this](const httplib::Request &req, httplib::Response &res) {
        {
            // The notes are taken before the signature check, so a refused request counts too. The
            // block ends the lock early: if it were still held while gate_ waits, the next init()
            // would block on mutex_.
            std::lock_guard lock(mutex_);
            ++requests_;
            keys_ = baidu_query_keys(req.target);
        }
        const std::string q = req.get_param_value("q");
        const std::string salt = req.get_param_value("salt");
        // atoi() gives 0 for text that is not a number, which falls outside the accepted 10000 to
        // 99999 just as a missing salt does.
        const int salt_value = std::atoi(salt.c_str());
        // The signature is recomputed from the salt string as received, not from salt_value, so
        // both sides hash the same characters.
        if (req.get_param_value("appid") != BAIDU_APP_ID || salt_value < 10000 || salt_value > 99999
            || req.get_param_value("sign") != expected_sign(BAIDU_APP_ID, q, salt, SECRET)) {
            res.set_content(R"({"error_code":"54001","error_msg":"Invalid Sign"})", "application/json");
            return;
        }
        // Faults are chosen only after the signature has passed, so each fault row that reaches
        // this server also shows that its request was signed correctly.
        if (q == "fault:error") {
            res.set_content(R"({"error_code":"54003","error_msg":"Invalid Access Limit"})", "application/json");
        } else if (q == "fault:limit-503") {
            // An error status with a body in the service's own format: the client is expected to
            // report the code and text from the body rather than the bare HTTP status.
            res.status = 503;
            res.set_content(R"({"error_code":"54003","error_msg":"Invalid Access Limit"})", "application/json");
        } else if (q == "fault:echo-key") {
            // Puts the secret into the error text. The matching row expects *** in its place.
            res.set_content(Json{{"error_code", "54001"}, {"error_msg", std::string("Invalid Sign for ") + SECRET}}.dump(),
                            "application/json");
        } else if (q == "fault:error-no-text") {
            // The code is a number here and a string in the other errors, and there is no
            // error_msg. The client must accept both forms and leave the text after the colon
            // empty.
            res.set_content(R"({"error_code":52001})", "application/json");
        } else if (q == "fault:garbage") {
            res.set_content("<html>maintenance</html>", "text/html");
        } else if (q == "fault:empty") {
            res.set_content(R"({"from":"en","to":"zh","trans_result":[]})", "application/json");
        } else if (q == "fault:missing") {
            res.set_content(R"({"from":"en","to":"zh"})", "application/json");
        } else if (q == "fault:echo") {
            // The page repeats the whole request address, with app id, salt and sign in it, which
            // gives faults() something to find if the client quoted the body.
            res.status = 502;
            res.set_content("<h1>Bad gateway</h1><p>http://" + req.get_header_value("Host") + req.target + "</p>",
                            "text/html");
        } else if (q == "fault:silent") {
            gate_.wait();
        } else {
            // One entry per line of the text: "hello\nworld" becomes two entries, and the client
            // has to join their dst values with a line break again.
            Json lines = Json::array();
            for (const QString &line : QString::fromStdString(q).split(QLatin1Char('\n')))
                lines.push_back({{"src", line.toStdString()}, {"dst", "译:" + line.toStdString()}});
            res.set_content(Json{{"from", req.get_param_value("from")}, {"to", req.get_param_value("to")},
                                 {"trans_result", lines}}
                                .dump(),
                            "application/json");
        }
    });
    server_.start();
}

void TestBaiduTranslate::init()
{
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(baidu_translate::SERVICE_ID), server_);
    clock_ = std::make_unique<FastServiceClock>(0.05);
    put_settings({{"baidu_translate_app_id", BAIDU_APP_ID}, {"baidu_translate_secret", SECRET}});
    // server_ lives through all rows, so its request count has to be reset for each one.
    std::lock_guard lock(mutex_);
    requests_ = 0;
}

void TestBaiduTranslate::cleanup()
{
    // Torn down in the reverse order of init().
    clock_.reset();
    endpoints_.reset();
    home_.reset();
}

void TestBaiduTranslate::published_sign_example()
{
    // A fixed digest, compared without expected_sign(), so a mistake shared by the client and that
    // helper would still show up here.
    QCOMPARE(baidu_translate::_build_sign(QStringLiteral("2015063000000001"), QStringLiteral("apple"),
                                          QStringLiteral("1435660288"), QStringLiteral("12345678")),
             QStringLiteral("f89f9594663708c1605f3d736d01d2d4"));
}

void TestBaiduTranslate::signed_request_round_trips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "apple" << "译:apple";
    // An unencoded + would reach the server as a blank, which would change the text and break the
    // signature.
    QTest::newRow("plus, comma, colon") << "a+b, c:d" << "译:a+b, c:d";
    // A raw & would end the q parameter and a raw # would end the query, so this row passes only
    // if both are encoded.
    QTest::newRow("query characters") << "100% = sure?&#" << "译:100% = sure?&#";
    QTest::newRow("chinese and blanks") << "你好  world" << "译:你好  world";
    QTest::newRow("two lines") << "hello\nworld" << "译:hello\n译:world";
}

void TestBaiduTranslate::signed_request_round_trips()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(baidu_translate::translate(text, QStringLiteral("en"), QStringLiteral("zh")), expected);
    std::lock_guard lock(mutex_);
    // Compares order as well as names, so an added, missing or moved parameter fails. The handler
    // has already judged the values.
    QCOMPARE(keys_, (std::vector<std::string>{"q", "from", "to", "appid", "salt", "sign"}));
}

void TestBaiduTranslate::word_takes_the_first_line()
{
    // The server answers both lines, "译:first" and "译:second", and only the first entry may come
    // back.
    QCOMPARE(baidu_translate::translate_word(QStringLiteral("first\nsecond")), QStringLiteral("译:first"));
}

void TestBaiduTranslate::credentials_data()
{
    QTest::addColumn<QString>("app_id");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("newer_app_id");   // translation_baidu_app_id
    QTest::addColumn<QString>("newer_secret");   // translation_baidu_secret
    QTest::addColumn<QString>("result");
    const QString missing = QStringLiteral("未配置百度翻译 App ID / Secret");
    QTest::newRow("no app id") << "" << SECRET << "" << "" << missing;
    QTest::newRow("blank secret") << BAIDU_APP_ID << "   " << "" << "" << missing;
    // The handler compares the app id and signature exactly, so a blank left on either key would
    // give error 54001 instead of a translation.
    QTest::newRow("surrounding blanks are not part of the keys")
        << QStringLiteral(" %1 ").arg(QLatin1String(BAIDU_APP_ID)) << QStringLiteral("\t%1\n").arg(QLatin1String(SECRET))
        << "" << "" << "译:ok";
    QTest::newRow("only the newer pair") << "" << "" << BAIDU_APP_ID << SECRET << "译:ok";
    // The pairs are not mixed: a first pair without its secret is passed over as a whole in favour
    // of the second pair.
    QTest::newRow("documented pair incomplete, newer pair whole") << BAIDU_APP_ID << "" << BAIDU_APP_ID << SECRET << "译:ok";
    // "other" and "wrong" would fail the handler's check, so success shows that they were not
    // used.
    QTest::newRow("documented pair wins") << BAIDU_APP_ID << SECRET << "other" << "wrong" << "译:ok";
    QTest::newRow("newer pair incomplete") << "" << "" << BAIDU_APP_ID << "" << missing;
}

void TestBaiduTranslate::credentials()
{
    QFETCH(QString, app_id);
    QFETCH(QString, secret);
    QFETCH(QString, newer_app_id);
    QFETCH(QString, newer_secret);
    QFETCH(QString, result);
    // Writes all four settings in each row, replacing the valid pair that init() stored.
    put_settings({{"baidu_translate_app_id", app_id.toStdString()},
                  {"baidu_translate_secret", secret.toStdString()},
                  {"translation_baidu_app_id", newer_app_id.toStdString()},
                  {"translation_baidu_secret", newer_secret.toStdString()}});
    // The result column holds either a translation or an error message, so the same value is
    // compared on both paths. On the error path the request count must still be 0: missing
    // credentials are noticed before anything is sent.
    try {
        QCOMPARE(baidu_translate::translate(QStringLiteral("ok"), QStringLiteral("en"), QStringLiteral("zh")), result);
    } catch (const AppError &e) {
        QCOMPARE(e.message(), result);
        std::lock_guard lock(mutex_);
        QCOMPARE(requests_, 0);
    }
}

void TestBaiduTranslate::faults_data()
{
    // The fault name is also the text to translate, which is how it reaches the handler. "refused"
    // and "reset" are instead acted on in faults(), which points the client at another address.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("service error") << "fault:error" << "百度翻译错误 54003: Invalid Access Limit";
    QTest::newRow("service error without text") << "fault:error-no-text" << "百度翻译错误 52001: ";
    QTest::newRow("not JSON") << "fault:garbage" << "百度翻译返回异常：无法识别的应答（HTTP 200）";
    QTest::newRow("empty result") << "fault:empty" << "百度翻译结果为空";
    QTest::newRow("no result") << "fault:missing" << "百度翻译结果为空";
    QTest::newRow("gateway page echoing the request") << "fault:echo" << "百度翻译返回异常：服务暂时不可用（HTTP 502）";
    QTest::newRow("gateway answering the service's own format")
        << "fault:limit-503" << "百度翻译错误 54003: Invalid Access Limit";
    QTest::newRow("key echoed in the error text") << "fault:echo-key" << "百度翻译错误 54001: Invalid Sign for ***";
    QTest::newRow("no answer") << "fault:silent" << "百度翻译网络请求失败：网络请求超时（读取数据超时）";
    QTest::newRow("refused") << "refused" << "百度翻译网络请求失败：无法连接到服务器，请检查网络连接";
    QTest::newRow("reset") << "reset" << "百度翻译网络请求失败：网络连接中断";
}

void TestBaiduTranslate::faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    RawTcpServer reset;
    if (fault == QLatin1String("refused"))
        endpoints_->set(QString::fromLatin1(baidu_translate::SERVICE_ID), closed_base());
    else if (fault == QLatin1String("reset"))
        endpoints_->set(QString::fromLatin1(baidu_translate::SERVICE_ID), QString::fromStdString(reset.base()));
    try {
        baidu_translate::translate(fault, QStringLiteral("en"), QStringLiteral("zh"));
        // QFAIL marks the failure and leaves the function without throwing an AppError, so the
        // catch below cannot hide a call that succeeded.
        QFAIL("expected a failure");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), message);
        // The message is shown to users, so it may not carry the server address, either
        // credential, or pieces of the signed query.
        for (const QString &secret : {QStringLiteral("127.0.0.1"), QString::fromLatin1(BAIDU_APP_ID),
                                      QString::fromLatin1(SECRET), QStringLiteral("sign="), QStringLiteral("salt=")})
            QVERIFY2(!e.message().contains(secret), qPrintable(e.message()));
    }
}

// The moc output is included after this because the Q_OBJECT class is defined in a source file,
// not a header.
QTEST_GUILESS_MAIN(TestBaiduTranslate)
#include "test_baidu_translate.moc"
