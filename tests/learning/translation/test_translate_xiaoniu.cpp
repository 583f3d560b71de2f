/*
 * Drives translate_xiaoniu::translate against a loopback server that stands in for a GET service
 * with the key in its query. The server compares the key first and then lets the source text
 * choose between a fault and a normal answer. Its error answers repeat the caller's key, so the
 * tests can show that the key is masked before a message reaches the user. The raw request target
 * is kept under a mutex, because the handler runs on a server thread, and is compared as text to
 * pin parameter order and escaping.
 */
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/translation/translate_xiaoniu.h"

#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

// The +, / and = signs all need escaping in a query; a bare + would be decoded as a space and fail
// the server's key comparison.
const char *XIAONIU_API_KEY = "nt+Key/42==";

} // namespace

// The server lives as long as the fixture, while home, endpoints, clock and settings are fresh for
// each data row, so changes made by one row do not leak into another.
class TestTranslateXiaoniu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void request_fields_data();
    void request_fields();
    void answers_data();
    void answers();

private:
    LoopbackServer server_;
    std::mutex mutex_;
    std::string target_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
    Gate gate_;
};

void TestTranslateXiaoniu::initTestCase()
{
    server_.http.Get("/NiuTransServer/translation", [this](const httplib::Request &req, httplib::Response &res) {
        {
            // Kept undecoded, since the parsed parameters no longer show how the client escaped
            // them.
            std::lock_guard lock(mutex_);
            target_ = req.target;
        }
        const std::string text = req.get_param_value("src_text");
        // The service echoes the request it got, key included, in its error answers.
        const Json echo = {{"from", req.get_param_value("from")}, {"to", req.get_param_value("to")},
                           {"apikey", req.get_param_value("apikey")}, {"src_text", text}};
        if (req.get_param_value("apikey") != XIAONIU_API_KEY) {
            Json e = echo;
            e["error_code"] = "13001";
            e["error_msg"] = "apikey is error";
            res.set_content(e.dump(), "application/json");
            return;
        }
        if (text == "fault:code") {
            Json e = echo;
            // There is no error_msg here, which makes the client fall back to quoting the whole
            // answer.
            e["error_code"] = "10001";
            res.set_content(e.dump(), "application/json");
        } else if (text == "fault:500") {
            res.status = 500;
        } else if (text == "fault:echo-key") {
            // The service repeats the key it was given inside its own error text.
            res.set_content(R"({"error_code":"13001","error_msg":"apikey )" + req.get_param_value("apikey")
                                + R"( is not valid"})",
                            "application/json");
        } else if (text == "fault:garbage") {
            res.set_content("not json", "text/plain");
        } else if (text == "fault:silent") {
            gate_.wait();
        } else {
            Json ok = echo;
            // A successful answer carries no key. The blank and the newline around the text are
            // there to be trimmed.
            ok.erase("apikey");
            ok["tgt_text"] = " 译:" + text + "\n";
            res.set_content(ok.dump(), "application/json");
        }
    });
    server_.start();
}

void TestTranslateXiaoniu::init()
{
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    // Sends the client to the loopback server; the refused row replaces this entry later.
    endpoints_->set(QString::fromLatin1(translate_xiaoniu::SERVICE_ID), server_);
    clock_ = std::make_unique<FastServiceClock>(0.05);
    put_settings({{"translation_xiaoniu_api_key", XIAONIU_API_KEY}});
}

void TestTranslateXiaoniu::cleanup()
{
    clock_.reset();
    endpoints_.reset();
    home_.reset();
}

void TestTranslateXiaoniu::request_fields_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "hello";
    // Each of these would break the query if sent raw: & would start a new parameter and + would
    // turn into a space.
    QTest::newRow("reserved characters") << "a+b=c&d, e:f 你好";
}

void TestTranslateXiaoniu::request_fields()
{
    QFETCH(QString, text);
    QCOMPARE(translate_xiaoniu::translate(text, QStringLiteral("en"), QStringLiteral("zh")), "译:" + text);
    std::lock_guard lock(mutex_);
    // The whole target is compared, so a changed parameter order fails too. The key nt+Key/42==
    // must appear as nt%2BKey%2F42%3D%3D.
    QCOMPARE(QString::fromStdString(target_),
             "/NiuTransServer/translation?from=en&to=zh&src_text=" + QString::fromLatin1(QUrl::toPercentEncoding(text))
                 + "&apikey=nt%2BKey%2F42%3D%3D");
}

void TestTranslateXiaoniu::answers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::newRow("service error") << "wrong-key" << "小牛翻译失败：apikey is error";
    // The quoted answer keeps the member order the server built, and only the value of apikey is
    // replaced by ***.
    QTest::newRow("service error without text")
        << "fault:code" << R"(小牛翻译失败：{"from":"en","to":"zh","apikey":"***","src_text":"fault:code","error_code":"10001"})";
    QTest::newRow("HTTP error") << "fault:500" << "小牛翻译 HTTP 500";
    // Here the key sits in the middle of free text rather than in a field of its own, so masking
    // by field name would not be enough.
    QTest::newRow("key echoed in the error text") << "fault:echo-key" << "小牛翻译失败：apikey *** is not valid";
    QTest::newRow("not JSON") << "fault:garbage" << "小牛翻译返回异常：无法识别的应答（HTTP 200）";
    QTest::newRow("no answer") << "fault:silent" << "小牛翻译网络请求失败：请求超时";
    QTest::newRow("refused") << "refused" << "小牛翻译网络请求失败：连接失败";
    QTest::newRow("no key") << "no-key" << "未配置小牛翻译 API Key";
}

void TestTranslateXiaoniu::answers()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    if (text == QLatin1String("refused"))
        endpoints_->set(QString::fromLatin1(translate_xiaoniu::SERVICE_ID), closed_base());
    // The server echoes this key in the apikey field next to error_msg, but the expected message
    // holds just the error text.
    if (text == QLatin1String("wrong-key"))
        put_settings({{"translation_xiaoniu_api_key", "wrong+key"}});
    // Blanks count as no key at all.
    if (text == QLatin1String("no-key"))
        put_settings({{"translation_xiaoniu_api_key", "  "}});
    QString outcome;
    try {
        outcome = translate_xiaoniu::translate(text, QStringLiteral("en"), QStringLiteral("zh"));
    } catch (const AppError &e) {
        outcome = e.message();
    }
    QCOMPARE(outcome, result);
    // The last entry looks for a piece of the request address. It has an equals sign, so the word
    // apikey in a service message does not trip it.
    for (const char *secret : {XIAONIU_API_KEY, "wrong+key", "127.0.0.1", "apikey="})
        QVERIFY2(!outcome.contains(QLatin1String(secret)), qPrintable(outcome));
}

QTEST_GUILESS_MAIN(TestTranslateXiaoniu)
#include "test_translate_xiaoniu.moc"
