#include "fakes/page_fixtures.h"
#include "fakes/service_env.h"
#include "learning/dictionary/dict_iciba.h"

#include <QtTest>

class TestDictIciba : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void reads_embedded_page_data();
    void reads_embedded_page();
    void asks_over_plain_http();
    void failures_data();
    void failures();

private:
    LoopbackServer server_;
    std::mutex mutex_;
    std::string last_target_;
    std::string last_user_agent_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
};

void TestDictIciba::initTestCase()
{
    server_.http.Get("/word", [this](const httplib::Request &req, httplib::Response &res) {
        {
            std::lock_guard lock(mutex_);
            last_target_ = req.target;
            last_user_agent_ = req.get_header_value("User-Agent");
        }
        const std::string word = req.get_param_value("w");
        if (word == "gone") {
            res.status = 404;
            return;
        }
        res.set_content(dict_page_fixture(QStringLiteral("iciba_hello.html")), "text/html; charset=utf-8");
    });
    server_.start();
}

void TestDictIciba::init()
{
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(dict_iciba::SERVICE_ID), server_);
    clock_ = std::make_unique<FastServiceClock>(0.05);
}

void TestDictIciba::cleanup()
{
    clock_.reset();
    endpoints_.reset();
}

void TestDictIciba::reads_embedded_page_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("definition");
    QTest::addColumn<QString>("uk");
    QTest::addColumn<QString>("us");
    QTest::newRow("basic meanings") << "iciba_hello.html" << "int. 喂, 哈罗\nn. 表示问候" << "hə'ləʊ" << "həˈloʊ";
    QTest::newRow("bilingual meanings when the basic ones give no line")
        << "iciba_bidec.html" << "vi. 跑, 运转\nn. 奔跑" << "rʌn" << "rʌn";
    QTest::newRow("no meanings") << "iciba_nothing.html" << "查询失败：未找到释义" << "" << "";
    QTest::newRow("no data script") << "iciba_no_data.html" << "查询失败：页面未包含词典数据" << "" << "";
    QTest::newRow("broken data") << "iciba_broken.html" << "查询失败：解析页面数据失败：数据不是有效的 JSON" << ""
                                 << "";
    QTest::newRow("missing key") << "iciba_missing_key.html"
                                 << "查询失败：解析页面数据失败：缺少字段 initialReduxState" << "" << "";
}

void TestDictIciba::reads_embedded_page()
{
    QFETCH(QString, fixture);
    QFETCH(QString, definition);
    QFETCH(QString, uk);
    QFETCH(QString, us);
    const std::string html = dict_page_fixture(fixture);
    QVERIFY(!html.empty());
    const DictionaryEntry e = dict_iciba::_parse_page(QStringLiteral("hello"), QString::fromStdString(html));
    QCOMPARE(e.value("definition"), definition);
    QCOMPARE(e.value("source"), QStringLiteral("iciba"));
    QCOMPARE(e.value("phonetic"), uk);
    const auto list = e.phonetics();
    if (definition.startsWith(QStringLiteral("查询失败"))) {
        QCOMPARE(list, nlohmann::ordered_json::array());
        return;
    }
    QCOMPARE(list.size(), size_t(2));
    QCOMPARE(list[0], (nlohmann::ordered_json{{"text", uk.toStdString()}, {"accent", "uk"}}));
    QCOMPARE(list[1], (nlohmann::ordered_json{{"text", us.toStdString()}, {"accent", "us"}}));
}

void TestDictIciba::asks_over_plain_http()
{
    const DictionaryEntry e = dict_iciba::lookup(QStringLiteral(" Rock&Roll=1 "));
    QCOMPARE(e.value("word"), QStringLiteral("rock&roll=1"));
    QCOMPARE(e.value("definition"), QStringLiteral("int. 喂, 哈罗\nn. 表示问候"));
    std::lock_guard lock(mutex_);
    QCOMPARE(last_target_, std::string("/word?w=rock%26roll%3D1"));
    QVERIFY(last_user_agent_.find("Chrome/120.0.0.0") != std::string::npos);
    // The built-in address is plain HTTP; only the host is left to the program.
    QVERIFY(QString::fromLatin1(dict_iciba::DEFAULT_BASE).startsWith(QStringLiteral("http://")));
}

void TestDictIciba::failures_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("definition");
    QTest::newRow("empty word") << "" << "查询失败：请输入单词";
    QTest::newRow("error status") << "gone" << "查询失败：网络请求失败：服务器返回错误（HTTP 404）";
    QTest::newRow("refused") << "refused" << "查询失败：网络请求失败：无法连接到服务器，请检查网络连接";
}

void TestDictIciba::failures()
{
    QFETCH(QString, word);
    QFETCH(QString, definition);
    if (word == QLatin1String("refused"))
        endpoints_->set(QString::fromLatin1(dict_iciba::SERVICE_ID), closed_base());
    const DictionaryEntry e = dict_iciba::lookup(word);
    QCOMPARE(e.value("definition"), definition);
    QCOMPARE(e.value("source"), QStringLiteral("iciba"));
    QCOMPARE(e.phonetics(), nlohmann::ordered_json::array());
}

QTEST_GUILESS_MAIN(TestDictIciba)
#include "test_dict_iciba.moc"
