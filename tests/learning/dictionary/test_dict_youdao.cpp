/*
 * Tests the look-up that reads a word's meaning from a Youdao web page, without leaving the
 * machine. One test feeds saved pages straight to the parser; the others call lookup, whose
 * endpoint is redirected to a loopback server. The server's handler picks its reply by the word in
 * the path and records the request, with mutex_ guarding the records because the handler runs on
 * the server's thread. Failures come back as ordinary entries with a message in the definition.
 */
#include "fakes/page_fixtures.h"
#include "fakes/service_env.h"
#include "learning/dictionary/dict_youdao.h"

#include <QtTest>

namespace {

// An ordered_json keeps its keys as inserted, text before accent, so its dump can be compared byte
// by byte with the one from the parser.
nlohmann::ordered_json phonetics(const char *uk, const char *us)
{
    return nlohmann::ordered_json::array({{{"text", uk}, {"accent", "uk"}}, {{"text", us}, {"accent", "us"}}});
}

} // namespace

class TestDictYoudao : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void reads_the_page_data();
    void reads_the_page();
    void asks_like_a_browser();
    void failures_data();
    void failures();

private:
    LoopbackServer server_;
    std::mutex mutex_;
    httplib::Headers last_headers_;
    std::string last_target_;
    int requests_ = 0;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
    Gate gate_;
};

void TestDictYoudao::initTestCase()
{
    server_.http.Get(R"(/w/eng/(.*))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string word = req.matches[1];
        {
            // The lock covers only the records. If it were still held at gate_.wait(), the test
            // would block when it reads requests_ after the time-out.
            std::lock_guard lock(mutex_);
            ++requests_;
            last_headers_ = req.headers;
            last_target_ = req.target;
        }
        if (word == "slow") {
            gate_.wait();
            return;
        }
        if (word == "busy") {
            res.status = 503;
            res.set_content("<html>busy</html>", "text/html");
            return;
        }
        res.set_content(dict_page_fixture(QStringLiteral("youdao_hello.html")), "text/html; charset=utf-8");
    });
    server_.start();
}

void TestDictYoudao::init()
{
    // Runs before each data row, so an endpoint replaced in one row doesn't carry over to the
    // next.
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(dict_youdao::SERVICE_ID), server_);
    clock_ = std::make_unique<FastServiceClock>(0.05);
    std::lock_guard lock(mutex_);
    requests_ = 0;
}

void TestDictYoudao::cleanup()
{
    clock_.reset();
    endpoints_.reset();
}

void TestDictYoudao::reads_the_page_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("definition");
    QTest::addColumn<QString>("phonetic");
    QTest::addColumn<QByteArray>("phonetics");
    // Tags go, entities stay as the page has them, blank items and later lists are skipped,
    // and a later phonetic for the same accent wins.
    QTest::newRow("both accents") << "youdao_hello.html" << "int. 喂；哈罗，你好\nn. 表示问候 &amp; 惊奇\nv. 打招呼"
                                  << "[həˈləʊ]" << QByteArray::fromStdString(phonetics("[həˈləʊ]", "[həˈloʊ]").dump());
    // phonetic holds the British sound alone, so it is empty here, yet the list keeps a British
    // item with empty text beside the American one.
    QTest::newRow("American only") << "youdao_us_only.html" << "n. 番茄，西红柿"
                                   << "" << QByteArray::fromStdString(phonetics("", "/ˈtɑːmɪˌtoʊ/").dump());
    QTest::newRow("no basic meanings") << "youdao_no_meanings.html" << "查询失败：未找到释义" << ""
                                       << QByteArray("[]");
}

void TestDictYoudao::reads_the_page()
{
    QFETCH(QString, fixture);
    QFETCH(QString, definition);
    QFETCH(QString, phonetic);
    QFETCH(QByteArray, phonetics);
    const std::string html = dict_page_fixture(fixture);
    QVERIFY(!html.empty());
    const DictionaryEntry e = dict_youdao::_parse_page(QStringLiteral("word"), QString::fromStdString(html));
    QCOMPARE(e.value("definition"), definition);
    QCOMPARE(e.value("phonetic"), phonetic);
    QCOMPARE(QByteArray::fromStdString(e.json()["phonetics"].dump()), phonetics);
    QCOMPARE(e.value("source"), QStringLiteral("youdao"));
    QCOMPARE(e.value("pos"), QString());
    QCOMPARE(e.value("example"), QString());
    // An empty value alone doesn't prove that the key is there; both keys must be present.
    QVERIFY(e.has("pos") && e.has("example"));
}

void TestDictYoudao::asks_like_a_browser()
{
    const DictionaryEntry e = dict_youdao::lookup(QStringLiteral("  Hello World/2 "));
    QCOMPARE(e.value("word"), QStringLiteral("hello world/2"));
    QCOMPARE(e.value("source"), QStringLiteral("youdao"));
    QVERIFY(e.value("definition").startsWith(QStringLiteral("int. 喂")));
    // Taken only after lookup has returned, since the handler needs the same mutex to answer.
    std::lock_guard lock(mutex_);
    // The outer blanks are gone and the capitals lowered. The slash has to be sent as %2F, or "2"
    // would become a path segment of its own.
    QCOMPARE(last_target_, std::string("/w/eng/hello%20world%2F2"));
    const auto header = [&](const char *name) {
        const auto it = last_headers_.find(name);
        return it == last_headers_.end() ? std::string() : it->second;
    };
    QCOMPARE(header("User-Agent"), std::string("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, "
                                               "like Gecko) Chrome/120.0.0.0 Safari/537.36"));
    QCOMPARE(header("Accept"), std::string("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"));
    QCOMPARE(header("Accept-Language"), std::string("zh-CN,zh;q=0.9,en;q=0.8"));
}

void TestDictYoudao::failures_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("definition");
    // Requests that reach the server: 0 for a blank word, which is turned down before any request,
    // and 0 for a refused connection. The count of 1 for the other two also shows that a failure
    // isn't retried.
    QTest::addColumn<int>("requests");
    QTest::newRow("empty word") << " " << "查询失败：请输入单词" << 0;
    QTest::newRow("error status") << "busy" << "查询失败：网络请求失败：服务器返回错误（HTTP 503）" << 1;
    QTest::newRow("no answer") << "slow" << "查询失败：网络请求失败：网络请求超时（读取数据超时）" << 1;
    QTest::newRow("refused") << "refused" << "查询失败：网络请求失败：无法连接到服务器，请检查网络连接" << 0;
}

void TestDictYoudao::failures()
{
    QFETCH(QString, word);
    QFETCH(QString, definition);
    QFETCH(int, requests);
    // The word is only the sign to swap the endpoint; init has already set the normal one.
    if (word == QLatin1String("refused"))
        endpoints_->set(QString::fromLatin1(dict_youdao::SERVICE_ID), closed_base());
    const DictionaryEntry e = dict_youdao::lookup(word);
    QCOMPARE(e.value("definition"), definition);
    QCOMPARE(e.value("source"), QStringLiteral("youdao"));
    QCOMPARE(e.json()["phonetics"], nlohmann::ordered_json::array());
    QCOMPARE(e.value("phonetic"), QString());
    std::lock_guard lock(mutex_);
    QCOMPARE(requests_, requests);
}

QTEST_GUILESS_MAIN(TestDictYoudao)
#include "test_dict_youdao.moc"
