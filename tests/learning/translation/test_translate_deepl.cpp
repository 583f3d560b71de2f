/*
 * Tests the DeepL client against three loopback servers: the free endpoint, the paid endpoint and
 * a forward proxy. The two endpoints share one handler that notes the request in seen_, checks the
 * key and answers according to the text. The proxy gives a differently marked answer and counts
 * its requests in proxied_, so a test can tell which way a translation came. init() restores the
 * endpoints, the key and the counter before each row, and a test then changes only the settings or
 * addresses it is about.
 */
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/translation/translate_deepl.h"

#include "utils/proxy_discovery.h"

#include <QtTest>

#include <atomic>

using Json = nlohmann::ordered_json;

namespace {

// The tests for both endpoints use this same key, so it is the setting, not the form of the key,
// that moves a request from one to the other.
const char *DEEPL_API_KEY = "deepl-key-0001:fx";

} // namespace

class TestTranslateDeepl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void request_fields_data();
    void request_fields();
    void free_or_pro_endpoint();
    void answers_data();
    void answers();
    void transport_failure_retries_once_through_the_proxy_data();
    void transport_failure_retries_once_through_the_proxy();

private:
    // Returns a copy made under the lock, since the server threads write seen_. A field that was
    // not noted reads as an empty string because operator[] adds it.
    std::string last(const char *what)
    {
        std::lock_guard lock(mutex_);
        return seen_[what];
    }

    LoopbackServer free_, pro_, proxy_;
    std::mutex mutex_;
    // Fields of the latest request to either endpoint. init() does not clear them, so a test must
    // translate first and call last() afterwards.
    std::map<std::string, std::string> seen_;
    // Atomic because the proxy's thread raises it while the test thread reads it.
    std::atomic<int> proxied_{0};
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
};

void TestTranslateDeepl::initTestCase()
{
    // Builds the same handler for both endpoints, differing only in the name it notes. The inner
    // lambda copies the pointer to a string literal, so it stays valid after this factory is gone.
    const auto service = [this](const char *which) {
        return [this, which](const httplib::Request &req, httplib::Response &res) {
            {
                std::lock_guard lock(mutex_);
                seen_["endpoint"] = which;
                seen_["authorization"] = req.get_header_value("Authorization");
                seen_["content_type"] = req.get_header_value("Content-Type");
                seen_["body"] = req.body;
                seen_["source_lang"] = req.get_param_value("source_lang");
                seen_["target_lang"] = req.get_param_value("target_lang");
            }
            // The whole header is compared, scheme included. It is checked after the notes are
            // taken, so a refused request can still be inspected.
            if (req.get_header_value("Authorization") != std::string("DeepL-Auth-Key ") + DEEPL_API_KEY) {
                res.status = 403;
                res.set_content(R"({"message":"Wrong endpoint"})", "application/json");
                return;
            }
            const std::string text = req.get_param_value("text");
            if (text == "fault:456") {
                res.status = 456;
                res.set_content(R"({"message":"Quota exceeded"})", "application/json");
            } else if (text == "fault:empty") {
                res.set_content(R"({"translations":[]})", "application/json");
            } else if (text == "fault:garbage") {
                res.set_content("<html>oops</html>", "text/html");
            } else {
                Json items = Json::array();
                // Each item has a blank on both sides, so the client must trim item by item. For
                // "one\ntwo" it gets " 译:one " and " 译:two " and has to return "译:one\n译:two";
                // trimming only the joined text would leave blanks around the line break.
                for (const QString &line : QString::fromStdString(text).split(QLatin1Char('\n')))
                    items.push_back({{"detected_source_language", "EN"}, {"text", " 译:" + line.toStdString() + " "}});
                res.set_content(Json{{"translations", items}}.dump(), "application/json");
            }
        };
    };
    free_.http.Post("/v2/translate", service("free"));
    pro_.http.Post("/v2/translate", service("pro"));
    free_.start();
    pro_.start();

    // A forward proxy: a request for an absolute address is answered as the service would.
    proxy_.http.Post(R"(http://[^/]+/v2/translate)", [this](const httplib::Request &req, httplib::Response &res) {
        // Counted before the key check, so a retry that lost its Authorization header would still
        // show up in the number.
        ++proxied_;
        if (req.get_header_value("Authorization") != std::string("DeepL-Auth-Key ") + DEEPL_API_KEY) {
            res.status = 400;
            return;
        }
        // The prefix differs from the endpoints' "译:", which proves that the answer came through
        // the proxy.
        res.set_content(Json{{"translations", Json::array({{{"text", "经代理:" + req.get_param_value("text")}}})}}.dump(),
                        "application/json");
    });
    // Discovery takes only a proxy that answers CONNECT like one.
    proxy_.http.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        // Leaves everything but CONNECT to the POST route above. The CONNECT probes end here, so
        // they do not add to proxied_.
        if (req.method != "CONNECT")
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 200;
        return httplib::Server::HandlerResponse::Handled;
    });
    proxy_.start();
}

void TestTranslateDeepl::init()
{
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(translate_deepl::FREE_SERVICE_ID), free_);
    endpoints_->set(QString::fromLatin1(translate_deepl::PRO_SERVICE_ID), pro_);
    clock_ = std::make_unique<FastServiceClock>(0.05);
    put_settings({{"translation_deepl_api_key", DEEPL_API_KEY}});
    // The proxy server runs for the whole test case, so its count has to start again for each
    // test.
    proxied_ = 0;
}

void TestTranslateDeepl::cleanup()
{
    clock_.reset();
    endpoints_.reset();
    home_.reset();
}

void TestTranslateDeepl::request_fields_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("target_lang");
    // The Chinese codes lose their region and become ZH, while en-gb keeps it and is only put in
    // capitals.
    QTest::newRow("zh") << "zh" << "ZH";
    QTest::newRow("zh-CN in capitals") << "ZH-CN" << "ZH";
    QTest::newRow("zh-cn") << "zh-cn" << "ZH";
    QTest::newRow("ja") << "ja" << "JA";
    QTest::newRow("en-gb") << "en-gb" << "EN-GB";
}

void TestTranslateDeepl::request_fields()
{
    QFETCH(QString, to);
    QFETCH(QString, target_lang);
    QCOMPARE(translate_deepl::translate(QStringLiteral("a+b, c:d"), QStringLiteral("en"), to),
             QStringLiteral("译:a+b, c:d"));
    QCOMPARE(last("authorization"), std::string("DeepL-Auth-Key ") + DEEPL_API_KEY);
    QCOMPARE(last("content_type"), std::string("application/x-www-form-urlencoded"));
    // The raw body is compared because the parsed fields would hide the encoding: + must become
    // %2B, the comma %2C and the colon %3A, while the blank becomes +. The order of the fields is
    // fixed by this as well.
    QCOMPARE(last("body"), "text=a%2Bb%2C+c%3Ad&source_lang=EN&target_lang=" + target_lang.toStdString());
    QCOMPARE(last("target_lang"), target_lang.toStdString());
}

void TestTranslateDeepl::free_or_pro_endpoint()
{
    // No setting for the kind of account has been stored yet, so this also shows that the free
    // endpoint is the default.
    QCOMPARE(translate_deepl::translate(QStringLiteral("one\ntwo"), QStringLiteral("en"), QStringLiteral("zh")),
             QStringLiteral("译:one\n译:two"));
    QCOMPARE(last("endpoint"), std::string("free"));
    // Both lines are translated by the server; the client keeps the first.
    QCOMPARE(translate_deepl::translate_word(QStringLiteral("one\ntwo")), QStringLiteral("译:one"));
    put_settings({{"translation_deepl_is_free", false}});
    translate_deepl::translate(QStringLiteral("x"), QStringLiteral("en"), QStringLiteral("zh"));
    QCOMPARE(last("endpoint"), std::string("pro"));
}

void TestTranslateDeepl::answers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    // The body says "Quota exceeded", but only the status is expected in the message.
    QTest::newRow("HTTP error") << "fault:456" << "DeepL 翻译请求失败：服务器返回错误（HTTP 456）";
    QTest::newRow("empty translations") << "fault:empty" << "DeepL 翻译结果为空";
    QTest::newRow("not JSON") << "fault:garbage" << "DeepL 翻译返回异常：无法识别的应答（HTTP 200）";
    QTest::newRow("no key") << "no-key" << "未配置 DeepL API Key";
}

void TestTranslateDeepl::answers()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    // A proxy is configured, but only failures in transit may use it.
    put_settings({{"network_proxy", QStringLiteral("127.0.0.1:%1").arg(proxy_.port()).toStdString()}});
    // "no-key" picks a setting rather than an answer from the server: the stored key is emptied
    // before the call.
    if (text == QLatin1String("no-key"))
        put_settings({{"translation_deepl_api_key", ""}});
    try {
        translate_deepl::translate(text, QStringLiteral("en"), QStringLiteral("zh"));
        QFAIL("expected a failure");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), result);
        QVERIFY(!e.message().contains(QLatin1String(DEEPL_API_KEY)));
    }
    // The proxy works and would have answered, so 0 shows that an HTTP error, an empty list or an
    // unreadable body is not treated as a failure in transit.
    QCOMPARE(proxied_.load(), 0);
}

void TestTranslateDeepl::transport_failure_retries_once_through_the_proxy_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("result");
    // The number of translation requests expected at the proxy, where 1 means a single retry.
    QTest::addColumn<int>("proxied");
    QTest::newRow("no proxy configured: the direct failure") << "" << "DeepL 翻译请求失败：无法连接到服务器，请检查网络连接" << 0;
    QTest::newRow("through the proxy") << "proxy" << "经代理:hello" << 1;
    // A configured proxy that does not answer is not offered for the retry at all.
    QTest::newRow("proxy down too") << "dead" << "DeepL 翻译请求失败：无法连接到服务器，请检查网络连接" << 0;
}

void TestTranslateDeepl::transport_failure_retries_once_through_the_proxy()
{
    QFETCH(QString, proxy);
    QFETCH(QString, result);
    QFETCH(int, proxied);
    // The direct way fails in each row, so a translation can only have come through the proxy.
    // Overriding the free endpoint is enough because no row selects the paid one.
    endpoints_->set(QString::fromLatin1(translate_deepl::FREE_SERVICE_ID), closed_base());
    clear_proxy_cache();   // discovery caches its answer; each row configures its own proxy
    // The blanks around the address and the missing scheme are part of the test: discovery has to
    // accept the setting in this form.
    if (proxy == QLatin1String("proxy"))
        put_settings({{"network_proxy", QStringLiteral(" 127.0.0.1:%1 ").arg(proxy_.port()).toStdString()}});
    else if (proxy == QLatin1String("dead"))
        put_settings({{"network_proxy", QStringLiteral("http://127.0.0.1:%1").arg(closed_port()).toStdString()}});
    // Collects a translation or an error message in one string, so that rows with either outcome
    // share the checks below.
    QString outcome;
    try {
        outcome = translate_deepl::translate(QStringLiteral("hello"), QStringLiteral("en"), QStringLiteral("zh"));
    } catch (const AppError &e) {
        outcome = e.message();
    }
    QCOMPARE(outcome, result);
    QCOMPARE(proxied_.load(), proxied);
    // The direct address and the proxy are both on this host, so neither may appear in the
    // message.
    QVERIFY(!outcome.contains(QStringLiteral("127.0.0.1")));
}

QTEST_GUILESS_MAIN(TestTranslateDeepl)
#include "test_translate_deepl.moc"
