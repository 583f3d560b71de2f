#include "fakes/offline_dict_fixture.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/dictionary/dictionary.h"
#include "learning/translation/baidu_translate.h"

#include "fakes/cli_runner.h"

#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

struct WordsRun {
    int code = -1;
    QByteArray out;
    QString err;
};

WordsRun run_cli(const QStringList &args)
{
    const CliRun r = cli(args);
    return {r.code, r.out, QString::fromUtf8(r.err)};
}

} // namespace

class TestCliWords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void lookup_prints_the_entry();
    void translate_variants_data();
    void translate_variants();
    void usage_and_failures_data();
    void usage_and_failures();
    void lookup_without_network_answers_at_once();
    void lookup_offline();
    void offline_index_built_by_two_processes_at_once();

private:
    LoopbackServer server_;
    std::atomic<int> baidu_requests_{0};
    TempHome home_;
    EndpointOverrides endpoints_;
};

void TestCliWords::initTestCase()
{
    server_.http.Get(R"(/api/v2/entries/en/(.*))", [](const httplib::Request &req, httplib::Response &res) {
        const Json body = Json::array(
            {{{"word", req.matches[1]},
              {"phonetic", "/wɜːd/"},
              {"meanings",
               Json::array({{{"partOfSpeech", "noun"},
                             {"definitions", Json::array({{{"definition", "单词的释义"}}})}}})}}});
        res.set_content(body.dump(), "application/json");
    });
    server_.http.Get("/api/trans/vip/translate", [this](const httplib::Request &req, httplib::Response &res) {
        ++baidu_requests_;
        if (req.get_param_value("q") == "refused everywhere") {
            res.set_content(R"({"error_code":"54004","error_msg":"Please recharge"})", "application/json");
            return;
        }
        Json lines = Json::array();
        for (const QString &line : QString::fromStdString(req.get_param_value("q")).split(QLatin1Char('\n')))
            lines.push_back({{"dst", "译:" + line.toStdString()}});
        res.set_content(Json{{"trans_result", lines}}.dump(), "application/json");
    });
    server_.start();
    endpoints_.set(QString::fromLatin1(dictionary::SERVICE_ID), server_);
    endpoints_.set(QString::fromLatin1(baidu_translate::SERVICE_ID), server_);
    put_settings({{"baidu_translate_app_id", "cli-app"}, {"baidu_translate_secret", "cli-secret"}});
}

void TestCliWords::lookup_prints_the_entry()
{
    const WordsRun r = run_cli({QStringLiteral("lookup"), QStringLiteral("Word")});
    QCOMPARE(r.code, 0);
    const Json entry = Json::parse(r.out.toStdString());
    QCOMPARE(entry["word"], "word");
    QCOMPARE(entry["definition"], "单词的释义");
    QCOMPARE(entry["source"], "free_dictionary");
    QVERIFY(r.out.contains("单词的释义")); // UTF-8 as it is, not escaped
    // The tool shares the program's cache.
    QVERIFY(QFile::exists(home_.data(QStringLiteral("cache/dict_cache.json"))));
}

void TestCliWords::translate_variants_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("text");
    QTest::newRow("sentence") << QStringList{"translate", "good", "morning"} << "译:good morning";
    QTest::newRow("named engine") << QStringList{"translate", "--engine", "Baidu", "hi"} << "译:hi";
    QTest::newRow("word: first line") << QStringList{"translate", "--word", "one\ntwo"} << "译:one";
    QTest::newRow("options after --") << QStringList{"translate", "--", "--word"} << "译:--word";
    QTest::newRow("fallback after a failing engine")
        << QStringList{"translate", "--fallback", "--engine", "xfyun", "hi"} << "译:hi";
}

void TestCliWords::translate_variants()
{
    QFETCH(QStringList, args);
    QFETCH(QString, text);
    const WordsRun r = run_cli(args);
    QCOMPARE(r.code, 0);
    QCOMPARE(Json::parse(r.out.toStdString()), (Json{{"text", text.toStdString()}}));
}

void TestCliWords::usage_and_failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("lookup without a word") << QStringList{"lookup"} << 2 << "lookup 需要一个单词";
    QTest::newRow("source without a name")
        << QStringList{"lookup", "x", "--source"} << 2 << "--source 需要一个词典来源";
    QTest::newRow("translate without text")
        << QStringList{"translate", "--word"} << 2 << "translate 需要要翻译的文本";
    QTest::newRow("engine without a name")
        << QStringList{"translate", "x", "--engine"} << 2 << "--engine 需要一个引擎名";
    QTest::newRow("unknown option") << QStringList{"translate", "--fast", "x"} << 2 << "未知选项: --fast";
    QTest::newRow("word and fallback")
        << QStringList{"translate", "--word", "--fallback", "x"} << 2 << "--word 与 --fallback 不能同时使用";
    QTest::newRow("unknown engine") << QStringList{"translate", "--engine", "google", "x"} << 1
                                    << "未知的在线翻译引擎：google";
    // Empty text on stdout with exit 0 would report the failure as a translation.
    QTest::newRow("fallback with every engine failing")
        << QStringList{"translate", "--fallback", "--engine", "xfyun", "refused everywhere"} << 1
        << "所有翻译引擎均失败：百度翻译错误 54004: Please recharge";
}

void TestCliWords::usage_and_failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const WordsRun r = run_cli(args);
    QCOMPARE(r.code, code);
    // Diagnostic lines may come before the message, usage help after it.
    const QStringList lines = r.err.split(QLatin1Char('\n'));
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(message); }),
             qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

void TestCliWords::lookup_without_network_answers_at_once()
{
    // Nothing answers: the entry says why instead of the tool hanging; a word the offline
    // dictionary knows comes from there, with the reason beside it.
    OfflineDictFixture fixture;
    qputenv("CORVANE_WORDNET_DIR", QFile::encodeName(fixture.sources().wordnet_dir));
    qputenv("CORVANE_CEDICT_DIR", QFile::encodeName(fixture.sources().cedict_dir));
    endpoints_.set(QStringLiteral("free_dictionary"), closed_base());
    QElapsedTimer timer;
    timer.start();
    const WordsRun r = run_cli({QStringLiteral("lookup"), QStringLiteral("hello")});
    QCOMPARE(r.code, 0);
    const Json entry = Json::parse(r.out.constData(), nullptr, false);
    QVERIFY(entry.is_object());
    QVERIFY2(QString::fromStdString(entry.value("definition", "")).startsWith(QStringLiteral("查询失败：")),
             r.out.constData());
    QVERIFY(timer.elapsed() < 10000);
    const WordsRun known = run_cli({QStringLiteral("lookup"), QStringLiteral("cat")});
    const Json offline = Json::parse(known.out.constData(), nullptr, false);
    QCOMPARE(offline.value("source", ""), "offline");
    QCOMPARE(offline.value("translation", ""), "n. 猫");
    QVERIFY(
        QString::fromStdString(offline.value("online_failure", "")).startsWith(QStringLiteral("查询失败：")));
    qunsetenv("CORVANE_WORDNET_DIR");
    qunsetenv("CORVANE_CEDICT_DIR");
    endpoints_.set(QStringLiteral("free_dictionary"), server_); // back to the fake for later rows
}

void TestCliWords::lookup_offline()
{
    OfflineDictFixture fixture;
    qputenv("CORVANE_WORDNET_DIR", QFile::encodeName(fixture.sources().wordnet_dir));
    qputenv("CORVANE_CEDICT_DIR", QFile::encodeName(fixture.sources().cedict_dir));
    // The first use builds the index in the data folder and says so on stderr.
    const WordsRun first = run_cli({QStringLiteral("lookup"), QStringLiteral("--source"),
                                    QStringLiteral("offline"), QStringLiteral("Ran")});
    const WordsRun again = run_cli({QStringLiteral("lookup"), QStringLiteral("--source"),
                                    QStringLiteral("offline"), QStringLiteral("cat")});
    const WordsRun unknown = run_cli({QStringLiteral("lookup"), QStringLiteral("--source"),
                                      QStringLiteral("offline"), QStringLiteral("dog")});
    qunsetenv("CORVANE_WORDNET_DIR");
    qunsetenv("CORVANE_CEDICT_DIR");

    QCOMPARE(first.code, 0);
    const Json entry = Json::parse(first.out.toStdString());
    QCOMPARE(entry["word"], "Ran");
    QCOMPARE(entry["lemma"], "run");
    QCOMPARE(entry["source"], "offline");
    QCOMPARE(entry["definition_en"], "v. move fast on foot");
    QCOMPARE(entry["example"], "don't run");
    QVERIFY2(first.err.contains(QStringLiteral("离线词典已就绪 100%")), qPrintable(first.err));
    QVERIFY(QFile::exists(home_.data(QStringLiteral("dict/offline_dict.sqlite"))));

    QCOMPARE(again.code, 0);
    QCOMPARE(Json::parse(again.out.toStdString())["translation"], "n. 猫");
    QVERIFY2(again.err.isEmpty(), qPrintable(again.err)); // built once

    QCOMPARE(unknown.code, 1);
    QVERIFY(unknown.out.isEmpty());
    QVERIFY(unknown.err.startsWith(QStringLiteral("离线词典未收录该词：dog")));
}

void TestCliWords::offline_index_built_by_two_processes_at_once()
{
    TempHome home; // a data folder with no index yet
    OfflineDictFixture fixture;
    fixture.add_nouns(40000);
    qputenv("CORVANE_WORDNET_DIR", QFile::encodeName(fixture.sources().wordnet_dir));
    qputenv("CORVANE_CEDICT_DIR", QFile::encodeName(fixture.sources().cedict_dir));
    // Both start building before either has finished; each must answer from a whole index.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const char *word : {"cat", "noun123"}) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(CORVANE_BIN_DIR "/corvane-cli"),
                           {QStringLiteral("lookup"), QStringLiteral("--source"), QStringLiteral("offline"),
                            QString::fromLatin1(word)});
    }
    QList<Json> answers;
    for (auto &p : runs) {
        QVERIFY(p->waitForFinished(60000));
        const QString err = QString::fromUtf8(p->readAllStandardError());
        QVERIFY2(p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0, qPrintable(err));
        answers << Json::parse(p->readAllStandardOutput().toStdString());
    }
    qunsetenv("CORVANE_WORDNET_DIR");
    qunsetenv("CORVANE_CEDICT_DIR");
    QCOMPARE(answers[0]["translation"], "n. 猫");
    QCOMPARE(answers[1]["definition_en"], "n. a thing numbered 123");
    // One index in place, no builder's file left behind.
    const QDir dict(home.data(QStringLiteral("dict")));
    QCOMPARE(dict.entryList(QDir::Files), QStringList{QStringLiteral("offline_dict.sqlite")});
}

QTEST_GUILESS_MAIN(TestCliWords)
#include "test_cli_words.moc"
