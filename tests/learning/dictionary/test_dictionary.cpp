/*
 * Tests the English online dictionary together with its cache, using a loopback server that picks
 * its reply by the word asked. Answers, "not found" among them, are kept in memory and in a JSON
 * file, while failures are asked again. init gives each row a new home, a fresh endpoint and an
 * empty cache and clears the counters, so the request counts tell whether the cache or the service
 * answered. The handler runs on the server's thread and shares count_ and last_target_ with the
 * tests under mutex_.
 */
#include "fakes/raw_tcp_server.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/dictionary/dictionary.h"

#include <QtTest>

#include <map>

namespace {

// Two phonetics and two meanings, so the tests can show which is chosen: the entry takes its part
// of speech, definition and example from the first meaning, the noun.
const char *HELLO = R"([{"word":"hello","phonetic":"/həˈləʊ/","phonetics":[{"text":"/həˈləʊ/","audio":"a.mp3"},{"text":"/həˈloʊ/"}],
 "meanings":[{"partOfSpeech":"noun","definitions":[{"definition":"A greeting (salutation) said when meeting someone.","example":"She said hello."}]},
             {"partOfSpeech":"verb","definitions":[{"definition":"To greet."}]}]}])";

// Wraps the message for a failed connection or an unusable body. An HTTP error status has its own
// wording and doesn't go through here.
QString network_text(const QString &message)
{
    return QStringLiteral("查询失败：%1（请检查网络，或配置 AI 释义）").arg(message);
}

} // namespace

class TestDictionary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void word_is_one_path_segment_data();
    void word_is_one_path_segment();
    void cache_keeps_answers_but_not_failures();
    void cache_file_survives_a_new_run();
    void unreadable_or_unwritable_cache();
    void transport_faults_data();
    void transport_faults();

private:
    int requests(const std::string &word)
    {
        std::lock_guard lock(mutex_);
        // operator[] adds a missing word with a count of 0, so a word that was not requested gives
        // 0.
        return count_[word];
    }

    LoopbackServer server_;
    std::mutex mutex_;
    std::map<std::string, int> count_;
    std::map<std::string, std::pair<int, std::string>> replies_;   // word -> status, body
    std::string last_target_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
    Gate gate_;
};

void TestDictionary::initTestCase()
{
    // Filled before the server starts and not changed afterwards, which is why the handler may
    // read it without the lock.
    replies_ = {
        {"hello", {200, HELLO}},
        {"unknown", {404, R"({"title":"No Definitions Found"})"}},
        {"busy", {500, "oops"}},
        {"bare", {200, R"([{"word":"bare","phonetic":"","phonetics":[{"text":""},{"text":"/bɛə/"}],"meanings":[]}])"}},
        {"nodefs", {200, R"([{"word":"nodefs","meanings":[{"partOfSpeech":"adjective","definitions":[]}]}])"}},
        {"garbage", {200, "<html>not json</html>"}},
        {"object", {200, R"({"word":"object"})"}},
        {"empty", {200, "[]"}},
    };
    server_.http.Get(R"(/api/v2/entries/en/(.*))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string word = req.matches[1];
        {
            // Released before the wait for "slow", so that the test thread can take the mutex
            // while that request hangs.
            std::lock_guard lock(mutex_);
            ++count_[word];
            last_target_ = req.target;
        }
        if (word == "slow") {
            gate_.wait();
            return;
        }
        const auto it = replies_.find(word);
        if (it == replies_.end()) {
            res.status = 404;
            return;
        }
        res.status = it->second.first;
        res.set_content(it->second.second, "application/json");
    });
    server_.start();
}

void TestDictionary::init()
{
    // Both the new home and the cache reset below are needed: a reset alone would leave an earlier
    // row's entries in the file, and a new home alone would leave them in memory.
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(dictionary::SERVICE_ID), server_);
    clock_ = std::make_unique<FastServiceClock>(0.05);
    dictionary::_reset_cache();
    std::lock_guard lock(mutex_);
    count_.clear();
}

void TestDictionary::cleanup()
{
    clock_.reset();
    endpoints_.reset();
    home_.reset();
}

void TestDictionary::answers_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("phonetic");
    QTest::addColumn<QString>("pos");
    QTest::addColumn<QString>("definition");
    QTest::addColumn<QString>("example");
    QTest::addColumn<QString>("source");
    QTest::newRow("entry") << "hello" << "/həˈləʊ/" << "noun" << "A greeting (salutation) said when meeting someone."
                           << "She said hello." << "free_dictionary";
    // The top-level phonetic is empty and so is the first item of the list, so the first item with
    // text, "/bɛə/", is used.
    QTest::newRow("phonetic from the list, no meanings") << "bare" << "/bɛə/" << "" << "暂无释义" << ""
                                                         << "free_dictionary";
    // The part of speech is kept though there is no definition; the "no meanings" text above
    // belongs to an empty meanings list.
    QTest::newRow("meaning without definitions") << "nodefs" << "" << "adjective" << "" << "" << "free_dictionary";
    // A 404 is a real answer, so its source is the dictionary; "error" marks results that are
    // worth asking for again.
    QTest::newRow("not found") << "unknown" << "" << "" << "在线词典未找到该词" << "" << "free_dictionary";
    QTest::newRow("server error") << "busy" << "" << "" << "查询失败（HTTP 500），稍后重试" << "" << "error";
    QTest::newRow("not JSON") << "garbage" << "" << "" << network_text("返回内容不是有效的 JSON") << "" << "error";
    QTest::newRow("not a list") << "object" << "" << "" << network_text("返回数据格式异常") << "" << "error";
    QTest::newRow("empty list") << "empty" << "" << "" << network_text("返回数据格式异常") << "" << "error";
}

void TestDictionary::answers()
{
    QFETCH(QString, word);
    QFETCH(QString, phonetic);
    QFETCH(QString, pos);
    QFETCH(QString, definition);
    QFETCH(QString, example);
    QFETCH(QString, source);
    const DictionaryEntry e = dictionary::lookup(word);
    QCOMPARE(e.value("word"), word);
    QCOMPARE(e.value("phonetic"), phonetic);
    QCOMPARE(e.value("pos"), pos);
    QCOMPARE(e.value("definition"), definition);
    QCOMPARE(e.value("example"), example);
    QCOMPARE(e.value("source"), source);
    // English-only records never carry the combined fields.
    QVERIFY(!e.has("definition_en") && !e.has("translation"));
    QVERIFY(e.json()["phonetics"].is_array());
    if (word == QLatin1String("hello")) {
        // The service's phonetics list is kept as it came, extra fields included.
        QCOMPARE(e.json()["phonetics"].size(), size_t(2));
        QCOMPARE(e.json()["phonetics"][0]["audio"], "a.mp3");
        QCOMPARE(e.phonetic_texts(), (QStringList{"/həˈləʊ/", "/həˈloʊ/"}));
    }
}

void TestDictionary::word_is_one_path_segment_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("target");
    QTest::newRow("plain") << "hello" << "/api/v2/entries/en/hello";
    // Sent as they are, the slash would split the word into two segments, "?" would begin a query
    // and "#" a fragment.
    QTest::newRow("slash and query") << "a/b?c#d" << "/api/v2/entries/en/a%2Fb%3Fc%23d";
    QTest::newRow("blank and apostrophe") << "rock 'n' roll" << "/api/v2/entries/en/rock%20%27n%27%20roll";
    // Percent-encoding normally leaves dots alone, but ".." as a segment means the parent path, so
    // here they have to be encoded too.
    QTest::newRow("dots only") << ".." << "/api/v2/entries/en/%2E%2E";
    // Lower case first, then UTF-8: "é" is the two bytes C3 A9.
    QTest::newRow("accents") << "Café" << "/api/v2/entries/en/caf%C3%A9";
}

void TestDictionary::word_is_one_path_segment()
{
    QFETCH(QString, word);
    QFETCH(QString, target);
    dictionary::lookup(word);
    std::lock_guard lock(mutex_);
    // init doesn't clear last_target_, but each row expects a different one, so a target left from
    // the row before can't match.
    QCOMPARE(QString::fromStdString(last_target_), target);
}

void TestDictionary::cache_keeps_answers_but_not_failures()
{
    // Same key for "Hello " and "hello": one request, the same record, the word in lower case.
    const DictionaryEntry first = dictionary::lookup(QStringLiteral("Hello "));
    const DictionaryEntry second = dictionary::lookup(QStringLiteral("hello"));
    QCOMPARE(requests("hello"), 1);
    QCOMPARE(first, second);
    QCOMPARE(second.value("word"), QStringLiteral("hello"));

    // "Not found" and "no meanings" are answers: never asked again.
    dictionary::lookup(QStringLiteral("unknown"));
    dictionary::lookup(QStringLiteral("unknown"));
    QCOMPARE(requests("unknown"), 1);
    dictionary::lookup(QStringLiteral("bare"));
    dictionary::lookup(QStringLiteral("bare"));
    QCOMPARE(requests("bare"), 1);

    // A server error or a broken answer is asked again next time.
    dictionary::lookup(QStringLiteral("busy"));
    dictionary::lookup(QStringLiteral("busy"));
    QCOMPARE(requests("busy"), 2);
    dictionary::lookup(QStringLiteral("garbage"));
    dictionary::lookup(QStringLiteral("garbage"));
    QCOMPARE(requests("garbage"), 2);

    // An empty word is answered without the service and without the cache.
    const DictionaryEntry blank = dictionary::lookup(QStringLiteral("   "));
    // The whole record is compared, so it may hold these two keys and no others, not even a
    // source.
    QCOMPARE(blank.json(), (nlohmann::ordered_json{{"word", ""}, {"definition", "请输入单词"}}));
}

void TestDictionary::cache_file_survives_a_new_run()
{
    dictionary::lookup(QStringLiteral("hello"));
    dictionary::lookup(QStringLiteral("unknown"));
    dictionary::lookup(QStringLiteral("busy"));

    QFile file(home_->data(QStringLiteral("cache/dict_cache.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // UTF-8 as it is, indented by two blanks; failures are not in it.
    QVERIFY(bytes.contains("\n  \"hello\": {"));
    QVERIFY(bytes.contains("/həˈləʊ/"));
    QVERIFY(!bytes.contains("\\u"));
    const auto stored = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    QCOMPARE(stored.size(), size_t(2));
    QVERIFY(!stored.contains("busy"));
    // Nothing of the temporary file is left beside it.
    QCOMPARE(QDir(home_->data(QStringLiteral("cache"))).entryList(QDir::Files), QStringList{"dict_cache.json"});

    // Stands for a new process: memory is emptied and the file stays. The count of 1 below then
    // shows that the second answer came from the file.
    dictionary::_reset_cache();
    const DictionaryEntry again = dictionary::lookup(QStringLiteral("hello"));
    QCOMPARE(again.value("definition"), QStringLiteral("A greeting (salutation) said when meeting someone."));
    QCOMPARE(requests("hello"), 1);
}

void TestDictionary::unreadable_or_unwritable_cache()
{
    const QString path = home_->data(QStringLiteral("cache/dict_cache.json"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The end of this block destroys the QFile, which flushes and closes it, so the look-up
        // finds the cut-off JSON on disk.
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"hello\": {\"word\": \"hel");
    }
    // Treated as empty, then replaced by the next answer.
    QCOMPARE(dictionary::lookup(QStringLiteral("hello")).value("pos"), QStringLiteral("noun"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(nlohmann::json::accept(bytes.constData(), bytes.constData() + bytes.size()));

    // A cache that cannot be written does not spoil the answer.
    QFile::remove(path);
    // A folder now has the name of the cache file, so the file can't be opened for writing.
    QVERIFY(QDir().mkpath(path));
    // With memory emptied, the next look-up can't answer from it and has to deal with the folder.
    dictionary::_reset_cache();
    QCOMPARE(dictionary::lookup(QStringLiteral("unknown")).value("definition"), QStringLiteral("在线词典未找到该词"));
    QCOMPARE(dictionary::lookup(QStringLiteral("unknown")).value("source"), QStringLiteral("free_dictionary"));
    QCOMPARE(requests("unknown"), 1);   // still kept in memory for the run
}

void TestDictionary::transport_faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("refused") << "refused" << "无法连接到服务器，请检查网络连接";
    QTest::newRow("reset") << "reset" << "网络连接中断";
    QTest::newRow("no answer") << "stall" << "网络请求超时（读取数据超时）";
}

void TestDictionary::transport_faults()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    // Made for every row, though only "reset" points the endpoint at it; it has to live until the
    // look-up is over.
    RawTcpServer reset_server;
    QString word = QStringLiteral("hello");
    // The first two faults replace the endpoint, while "stall" keeps the normal server and asks
    // for the word whose reply waits at the gate.
    if (fault == QLatin1String("refused"))
        endpoints_->set(QString::fromLatin1(dictionary::SERVICE_ID), closed_base());
    else if (fault == QLatin1String("reset"))
        endpoints_->set(QString::fromLatin1(dictionary::SERVICE_ID), QString::fromStdString(reset_server.base()));
    else
        word = QStringLiteral("slow");
    QElapsedTimer timer;
    timer.start();
    const DictionaryEntry e = dictionary::lookup(word);
    QVERIFY2(timer.elapsed() < 3000, "a dead service must not hold the look-up");
    QCOMPARE(e.value("definition"), network_text(message));
    QCOMPARE(e.value("source"), QStringLiteral("error"));
    // The message is meant for the user, so the server's address stays out of it.
    QVERIFY(!e.value("definition").contains(QStringLiteral("127.0.0.1")));
    // A failure must not even create the file, or a later run could take it for an answer.
    QVERIFY(!QFile::exists(home_->data(QStringLiteral("cache/dict_cache.json"))));
}

QTEST_GUILESS_MAIN(TestDictionary)
#include "test_dictionary.moc"
