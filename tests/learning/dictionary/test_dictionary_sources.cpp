/*
 * Drives dictionary look-ups against loopback servers: one plays the English service, one serves
 * page fixtures under two routes, and one plays the translation service. The servers start once,
 * while init() rebuilds the home, endpoints, clock, caches and offline dictionary that cleanup()
 * then drops. A typical test writes settings, looks a word up and compares fields of the resulting
 * record; certain words make the fakes delay, stall or fail. Two tests use no server and hand
 * records straight to the merge and to the failure check.
 */
#include "fakes/offline_dict_fixture.h"
#include "fakes/page_fixtures.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/dictionary/dict_iciba.h"
#include "learning/dictionary/dict_offline.h"
#include "learning/dictionary/dict_youdao.h"
#include "learning/dictionary/dictionary.h"
#include "learning/dictionary/dictionary_sources.h"
#include "learning/translation/baidu_translate.h"
#include "learning/translation/translation_engine.h"

#include <QtTest>

#include <thread>

using Json = nlohmann::ordered_json;

namespace {

// The handler replaces only the first "hello", so that one must stay the value of "word". The
// example keeps "hello there" whatever word was asked. "/en/" differs from the phonetics expected
// from the pages, which lets a test tell the two halves apart.
const char *ENGLISH = R"([{"word":"hello","phonetic":"/en/","phonetics":[{"text":"/en/"}],
  "meanings":[{"partOfSpeech":"exclamation","definitions":[{"definition":"used as a greeting","example":"hello there"}]}]}])";

// The ordered JSON type keeps insertion order, so comparing this list checks the order of the
// fields as well as their presence.
std::vector<std::string> keys(const Json &object)
{
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.push_back(it.key());
    return out;
}

// Field order of a record merged from two halves. It is compared as a vector, so moving a field in
// the merge fails the tests as surely as dropping one.
const std::vector<std::string> COMBINED_KEYS = {"word",    "phonetic",    "phonetics",
                                                "pos",     "definition",  "definition_en",
                                                "example", "translation", "source"};

} // namespace

class TestDictionarySources : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs initTestCase() once, and init() and cleanup() around each test function, again
    // for each data row. A slot ending in _data supplies the rows for the slot of the same name.
    void initTestCase();
    void init();
    void cleanup();
    void english_only_data();
    void english_only();
    void combined_with_a_page_data();
    void combined_with_a_page();
    void english_half_unreachable();
    void chinese_half_failure_is_carried();
    void online_translation_half();
    void halves_run_in_parallel();
    void unreachable_network_does_not_hang_data();
    void unreachable_network_does_not_hang();
    void combining_takes_missing_fields_from_the_other_half();
    void offline_source_asks_no_service();
    void english_only_source_takes_offline_chinese_data();
    void english_only_source_takes_offline_chinese();
    void failures_recognised_data();
    void failures_recognised();

private:
    // Tests rely on a later put_settings() call for the translation keys leaving this choice in
    // force.
    void use_source(const char *source) { put_settings({{"dictionary_source", source}}); }

    // pages_ plays both page services; the request path tells them apart.
    LoopbackServer english_, pages_, baidu_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
    std::unique_ptr<OfflineDictFixture> offline_;
    // Handlers for the word "stall" wait here and then return without content, so the look-up has
    // to end by its own time-out.
    Gate gate_;
};

void TestDictionarySources::initTestCase()
{
    english_.http.Get(R"(/api/v2/entries/en/(.*))",
                      [this](const httplib::Request &req, httplib::Response &res) {
                          const std::string word = req.matches[1];
                          // After the delay the normal answer follows, so a slow word still yields
                          // a full record.
                          if (word == "slow")
                              std::this_thread::sleep_for(std::chrono::seconds(1));
                          if (word == "stall") {
                              gate_.wait();
                              return;
                          }
                          if (word == "cat") { // a word the service does not know
                              res.status = 404;
                              res.set_content(R"({"title":"No Definitions Found"})", "application/json");
                              return;
                          }
                          std::string body = ENGLISH;
                          // 5 is the length of "hello". Asked for "busy", the body starts with
                          // "word":"busy" and is otherwise unchanged. The work is done on a copy
                          // because the constant serves later requests too.
                          body.replace(body.find("hello"), 5, word);
                          res.set_content(body, "application/json");
                      });
    // Started only after its routes are registered, so the handler table does not change while
    // requests are being served.
    english_.start();

    // Whatever the word, a normal answer is the page for "hello". Tests asking for "slow"
    // therefore expect the meaning of "hello".
    pages_.http.Get(R"(/w/eng/(.*))", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string word = req.matches[1];
        if (word == "slow")
            std::this_thread::sleep_for(std::chrono::seconds(1));
        if (word == "stall") {
            gate_.wait();
            return;
        }
        // Only this fake treats "busy" as special. The English one answers it normally, which
        // gives a look-up where just the Chinese half fails.
        if (word == "busy") {
            res.status = 503;
            return;
        }
        res.set_content(dict_page_fixture(QStringLiteral("youdao_hello.html")), "text/html");
    });
    pages_.http.Get("/word", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(dict_page_fixture(QStringLiteral("iciba_hello.html")), "text/html");
    });
    pages_.start();

    baidu_.http.Get("/api/trans/vip/translate", [](const httplib::Request &req, httplib::Response &res) {
        // The nested braces build an array holding one object: each inner pair becomes a key with
        // its value. "src" echoes the query, while "dst" is the same for any text.
        const Json body = {
            {"from", "en"},
            {"to", "zh"},
            {"trans_result", Json::array({{{"src", req.get_param_value("q")}, {"dst", "你好"}}})}};
        res.set_content(body.dump(), "application/json");
    });
    baidu_.start();
}

void TestDictionarySources::init()
{
    // The home comes first, ahead of everything that may read settings or write files.
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(dictionary::SERVICE_ID), english_);
    endpoints_->set(QString::fromLatin1(dict_youdao::SERVICE_ID), pages_);
    endpoints_->set(QString::fromLatin1(dict_iciba::SERVICE_ID), pages_);
    endpoints_->set(QString::fromLatin1(baidu_translate::SERVICE_ID), baidu_);
    // 1.0 stands for the real time-outs, so 0.05 cuts them to a twentieth and a stalled request
    // gives up quickly.
    clock_ = std::make_unique<FastServiceClock>(0.05);
    // Many tests ask for "hello" under different settings and endpoints. An answer kept from an
    // earlier one would hide the behaviour under test.
    dictionary::_reset_cache();
    translation_engine::_clear_word_cache();
    // The English-only source takes Chinese from the local dictionary: a tiny one, never the
    // real one (which would be built in the temporary home).
    offline_ = std::make_unique<OfflineDictFixture>();
    dict_offline::set_location(offline_->sources(), offline_->index_path());
}

void TestDictionarySources::cleanup()
{
    // The location is reset while the fixture still exists, so the dictionary is not left pointing
    // at paths whose owner is gone. The rest goes in the reverse order of init().
    dict_offline::reset_location();
    offline_.reset();
    clock_.reset();
    endpoints_.reset();
    home_.reset();
}

void TestDictionarySources::english_only_data()
{
    QTest::addColumn<QString>("source");
    // The empty string means that no source is written to the settings at all. An unknown name
    // must act like the default, not fail.
    QTest::newRow("default") << "";
    QTest::newRow("free_dict") << "free_dict";
    QTest::newRow("unrecognised") << "wordnet";
}

void TestDictionarySources::english_only()
{
    QFETCH(QString, source);
    if (!source.isEmpty())
        use_source(source.toUtf8().constData());
    const DictionaryEntry e = dictionary_sources::lookup(QStringLiteral(" Hello "));
    // The exact list also proves that no translation field was added: with no translation keys
    // set, "hello" gets none from the offline fixture either.
    QCOMPARE(keys(e.json()), (std::vector<std::string>{"word", "phonetic", "phonetics", "pos", "definition",
                                                       "example", "source"}));
    // " Hello " comes back trimmed and in lower case.
    QCOMPARE(e.value("word"), QStringLiteral("hello"));
    QCOMPARE(e.value("definition"), QStringLiteral("used as a greeting"));
    QCOMPARE(e.value("source"), QStringLiteral("free_dictionary"));

    const DictionaryEntry blank = dictionary_sources::lookup(QStringLiteral("  "));
    // The whole record is compared, so blank input must give just the prompt, without a source or
    // phonetics.
    QCOMPARE(blank.json(), (Json{{"word", ""}, {"definition", "请输入单词"}}));
}

void TestDictionarySources::combined_with_a_page_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QString>("uk");
    // Each sense stands on a line of its own, part of speech first. The pages differ in
    // punctuation and in phonetic notation, and both are expected to survive as they are.
    QTest::newRow("youdao") << "youdao"
                            << "int. 喂；哈罗，你好\nn. 表示问候 &amp; 惊奇\nv. 打招呼"
                            << "[həˈləʊ]";
    QTest::newRow("iciba") << "iciba"
                           << "int. 喂, 哈罗\nn. 表示问候"
                           << "hə'ləʊ";
}

// Shows which half supplies what: the page gives the phonetics and the meaning, the English
// service gives pos, definition_en and example. The meaning is stored twice, as definition and as
// translation.
void TestDictionarySources::combined_with_a_page()
{
    QFETCH(QString, source);
    QFETCH(QString, meaning);
    QFETCH(QString, uk);
    use_source(source.toUtf8().constData());
    const DictionaryEntry e = dictionary_sources::lookup(QStringLiteral("Hello"));
    QCOMPARE(keys(e.json()), COMBINED_KEYS);
    QCOMPARE(e.value("word"), QStringLiteral("hello"));
    QCOMPARE(e.value("phonetic"), uk);
    // The page's two phonetics replace the English one; appending them would make three.
    QCOMPARE(e.phonetics().size(), size_t(2));
    QCOMPARE(e.phonetics()[1]["accent"], "us");
    QCOMPARE(e.value("pos"), QStringLiteral("exclamation"));
    QCOMPARE(e.value("definition"), meaning);
    QCOMPARE(e.value("translation"), meaning);
    QCOMPARE(e.value("definition_en"), QStringLiteral("used as a greeting"));
    QCOMPARE(e.value("example"), QStringLiteral("hello there"));
    QCOMPARE(e.value("source"), source);
}

void TestDictionarySources::english_half_unreachable()
{
    use_source("youdao");
    // Only the English address changes, so the page half still works.
    endpoints_->set(QString::fromLatin1(dictionary::SERVICE_ID), closed_base());
    const DictionaryEntry e = dictionary_sources::lookup(QStringLiteral("hello"));
    // The English record's failure text lands in definition_en, where its definition would have
    // gone, and leaves the Chinese fields alone.
    QCOMPARE(e.value("definition_en"),
             QStringLiteral("查询失败：无法连接到服务器，请检查网络连接（请检查网络，或配置 AI 释义）"));
    QVERIFY(e.value("definition").startsWith(QStringLiteral("int. 喂")));
    QCOMPARE(e.value("translation"), e.value("definition"));
    QCOMPARE(e.value("phonetic"), QStringLiteral("[həˈləʊ]"));
    QCOMPARE(e.phonetic_texts(), (QStringList{"[həˈləʊ]", "[həˈloʊ]"}));
    QCOMPARE(e.value("source"), QStringLiteral("youdao"));
}

void TestDictionarySources::chinese_half_failure_is_carried()
{
    use_source("youdao");
    const DictionaryEntry e = dictionary_sources::lookup(QStringLiteral("busy"));
    // The message is built in layers: the look-up prefix, the network prefix, then the reason. It
    // fills both Chinese fields.
    const QString failure = QStringLiteral("查询失败：网络请求失败：服务器返回错误（HTTP 503）");
    QCOMPARE(e.value("definition"), failure);
    QCOMPARE(e.value("translation"), failure);
    // The failed page brings no phonetics: the English ones stay.
    QCOMPARE(e.value("phonetic"), QStringLiteral("/en/"));
    QCOMPARE(e.phonetic_texts(), QStringList{"/en/"});
    QCOMPARE(e.value("definition_en"), QStringLiteral("used as a greeting"));
}

// Without keys the translation half fails by itself, while the English half still fills the rest.
// A translation brings no phonetics, so the English ones remain.
void TestDictionarySources::online_translation_half()
{
    use_source("online_translation");
    DictionaryEntry e = dictionary_sources::lookup(QStringLiteral("hello"));
    QCOMPARE(keys(e.json()), COMBINED_KEYS);
    QCOMPARE(e.value("translation"), QStringLiteral("在线翻译失败：未配置百度翻译 App ID / Secret"));
    QCOMPARE(e.value("definition"), e.value("translation"));
    QCOMPARE(e.value("definition_en"), QStringLiteral("used as a greeting"));
    QCOMPARE(e.value("pos"), QStringLiteral("exclamation"));
    QCOMPARE(e.value("phonetic"), QStringLiteral("/en/"));
    QCOMPARE(e.value("source"), QStringLiteral("online_translation"));

    put_settings({{"baidu_translate_app_id", "app"}, {"baidu_translate_secret", "secret"}});
    // Repeating the same word within one test shows that the earlier failure was not kept as its
    // answer.
    e = dictionary_sources::lookup(QStringLiteral("hello"));
    QCOMPARE(e.value("translation"), QStringLiteral("你好"));
    QCOMPARE(e.value("definition"), QStringLiteral("你好"));
}

void TestDictionarySources::halves_run_in_parallel()
{
    // Both fakes take a second: together they must take about one, not two.
    use_source("youdao");
    // Dropping the old clock first means two never exist at once; plain assignment would build the
    // new one before destroying the old.
    clock_.reset();
    clock_ = std::make_unique<FastServiceClock>(1.0); // the services' real time-outs
    QElapsedTimer timer;
    timer.start();
    const DictionaryEntry e = dictionary_sources::lookup(QStringLiteral("slow"));
    const qint64 elapsed = timer.elapsed();
    // The lower bound shows that the delayed answers were really waited for. One after the other,
    // the two halves would need about 2000 ms, which the upper bound of 1600 excludes.
    QVERIFY2(elapsed >= 950, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 1600, qPrintable(QString::number(elapsed)));
    QCOMPARE(e.value("definition_en"), QStringLiteral("used as a greeting"));
    QVERIFY(e.value("definition").startsWith(QStringLiteral("int. 喂")));
}

void TestDictionarySources::unreachable_network_does_not_hang_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("chinese");
    const QString refused = QStringLiteral("无法连接到服务器，请检查网络连接");
    const QString silent = QStringLiteral("网络请求超时（读取数据超时）");
    // An empty "chinese" column marks the source with no second half; its failure is then expected
    // in definition instead of definition_en.
    QTest::newRow("free_dict, refused") << "free_dict"
                                        << "refused"
                                        << "";
    QTest::newRow("youdao, refused") << "youdao"
                                     << "refused"
                                     << "查询失败：网络请求失败：" + refused;
    QTest::newRow("iciba, refused") << "iciba"
                                    << "refused"
                                    << "查询失败：网络请求失败：" + refused;
    QTest::newRow("online translation, refused") << "online_translation"
                                                 << "refused"
                                                 << "在线翻译失败：百度翻译网络请求失败：" + refused;
    QTest::newRow("youdao, silent") << "youdao"
                                    << "silent"
                                    << "查询失败：网络请求失败：" + silent;
}

void TestDictionarySources::unreachable_network_does_not_hang()
{
    QFETCH(QString, source);
    QFETCH(QString, how);
    QFETCH(QString, chinese);
    use_source(source.toUtf8().constData());
    // The keys are set for all rows so that the translation row reaches the network instead of
    // stopping at the missing-key message.
    put_settings({{"baidu_translate_app_id", "app"}, {"baidu_translate_secret", "secret"}});
    QString word = QStringLiteral("hello");
    if (how == QLatin1String("refused")) {
        const QString dead = closed_base();
        for (const char *id : {dictionary::SERVICE_ID, dict_youdao::SERVICE_ID, dict_iciba::SERVICE_ID,
                               baidu_translate::SERVICE_ID})
            endpoints_->set(QString::fromLatin1(id), dead);
    } else {
        // Both the English and the page fake stall on this word, so the two halves have to time
        // out.
        word = QStringLiteral("stall");
    }
    QElapsedTimer timer;
    timer.start();
    const DictionaryEntry e = dictionary_sources::lookup(word);
    QVERIFY2(timer.elapsed() < 3000, "the look-up must give up, not hang");
    const QString english =
        QStringLiteral("查询失败：%1（请检查网络，或配置 AI 释义）")
            .arg(how == QLatin1String("refused") ? QStringLiteral("无法连接到服务器，请检查网络连接")
                                                 : QStringLiteral("网络请求超时（读取数据超时）"));
    if (chinese.isEmpty()) {
        QCOMPARE(e.value("definition"), english);
        return;
    }
    QCOMPARE(e.value("definition_en"), english);
    QCOMPARE(e.value("translation"), chinese);
    // The error text reaches the user, so it must not reveal the address that was contacted.
    QVERIFY(!e.value("translation").contains(QStringLiteral("127.0.0.1")));
}

void TestDictionarySources::combining_takes_missing_fields_from_the_other_half()
{
    DictionaryEntry english; // a record with neither word nor example
    english.set("definition", QStringLiteral("请输入单词"));
    DictionaryEntry chinese;
    chinese.set("word", QStringLiteral("zh-word"));
    chinese.set("example", QStringLiteral("中文例句"));
    // Present but empty is a different case from absent: this record has the fields, without
    // content.
    chinese.set("pos", QString());
    chinese.set("definition", QString());
    DictionaryEntry e = dictionary_sources::_combine(english, chinese, QStringLiteral("youdao"));
    QCOMPARE(e.value("word"), QStringLiteral("zh-word"));
    QCOMPARE(e.value("example"), QStringLiteral("中文例句"));
    // An empty Chinese definition is not filled from the English half, whose text goes to
    // definition_en only. has() confirms that the field exists and does not merely read as empty.
    QCOMPARE(e.value("definition"), QString());
    QVERIFY(e.has("definition"));
    QCOMPARE(e.value("definition_en"), QStringLiteral("请输入单词"));

    // A present but empty English example wins over the Chinese one.
    english.set("word", QStringLiteral("en-word"));
    english.set("example", QString());
    e = dictionary_sources::_combine(english, chinese, QStringLiteral("youdao"));
    QCOMPARE(e.value("word"), QStringLiteral("en-word"));
    QCOMPARE(e.value("example"), QString());
}

void TestDictionarySources::offline_source_asks_no_service()
{
    OfflineDictFixture fixture;
    dict_offline::set_location(fixture.sources(), fixture.index_path());
    use_source("offline");
    // Every online service is unreachable: the answer can only come from the local index.
    endpoints_ = std::make_unique<EndpointOverrides>(
        QMap<QString, QString>{{QString::fromLatin1(dictionary::SERVICE_ID), closed_base()},
                               {QString::fromLatin1(dict_youdao::SERVICE_ID), closed_base()},
                               {QString::fromLatin1(dict_iciba::SERVICE_ID), closed_base()}});
    // "Cats" has to find the entry for "cat", so both the capital and the plural are resolved
    // locally.
    const DictionaryEntry e = dictionary_sources::lookup(QStringLiteral("Cats"));
    const DictionaryEntry named =
        dictionary_sources::lookup(QStringLiteral("cat"), QStringLiteral("offline"));
    // Done before the comparisons, because a failing QCOMPARE returns at once and the local
    // fixture is destroyed with the function.
    dict_offline::reset_location();
    QCOMPARE(e.value("source"), QStringLiteral("offline"));
    QCOMPARE(e.value("translation"), QStringLiteral("n. 猫"));
    QCOMPARE(named.value("definition_en"), QStringLiteral("n. a small domesticated feline"));
}

void TestDictionarySources::english_only_source_takes_offline_chinese_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("engine_key");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("note");
    // "cat" gets a 404 from the English fake, "run" a normal answer. With a 404 the offline record
    // is used even if an engine has keys; otherwise an engine's translation goes before the
    // offline gloss, and only the gloss carries a note.
    QTest::newRow("404: the offline record") << "cat" << false << "offline"
                                             << "n. 猫"
                                             << "";
    QTest::newRow("404 even with an engine") << "cat" << true << "offline"
                                             << "n. 猫"
                                             << "";
    QTest::newRow("no Chinese, no key: offline gloss") << "run" << false << "free_dictionary"
                                                       << "v. 跑；奔跑"
                                                       << "离线释义";
    QTest::newRow("no Chinese, engine answers: it wins") << "run" << true << "free_dictionary"
                                                         << "你好"
                                                         << "";
}

void TestDictionarySources::english_only_source_takes_offline_chinese()
{
    QFETCH(QString, word);
    QFETCH(bool, engine_key);
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QFETCH(QString, note);
    if (engine_key)
        put_settings({{"baidu_translate_app_id", "app"}, {"baidu_translate_secret", "secret"}});
    // No source is chosen, so this runs on the default. init() has cleared the caches, which
    // matters because "run" and "cat" each appear in two rows.
    const DictionaryEntry e = dictionary_sources::lookup(word);
    QCOMPARE(e.value("source"), source);
    QCOMPARE(e.value("translation"), translation);
    QCOMPARE(e.value("translation_note"), note);
    // When the offline record stands in, the reason the online look-up gave nothing is kept in
    // online_failure.
    if (source == QLatin1String("offline"))
        QCOMPARE(e.value("online_failure"), QString::fromUtf8(dictionary::NOT_FOUND_TEXT));
    else
        QCOMPARE(e.value("definition"), QStringLiteral("used as a greeting"));
}

void TestDictionarySources::failures_recognised_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("failed");
    // A failure may carry the source "error" or the name of a working source, so the source alone
    // does not decide. A word the dictionary does not know is a valid answer, not a failure.
    QTest::newRow("English service error")
        << QByteArray(R"({"definition": "查询失败（HTTP 500），稍后重试", "source": "error"})") << true;
    QTest::newRow("Chinese half failed")
        << QByteArray(R"({"definition": "查询失败：连接超时", "definition_en": "x", "source": "youdao"})")
        << true;
    QTest::newRow("translation half failed")
        << QByteArray(R"({"definition": "在线翻译失败：无密钥", "source": "online_translation"})") << true;
    QTest::newRow("word unknown is an answer")
        << QByteArray(R"({"definition": "在线词典未找到该词", "source": "free_dictionary"})") << false;
    QTest::newRow("a meaning") << QByteArray(R"({"definition": "书", "source": "youdao"})") << false;
}

void TestDictionarySources::failures_recognised()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, failed);
    // parse() can take the bare pointer because a QByteArray's data ends with a null byte.
    QCOMPARE(dictionary_sources::is_failure(DictionaryEntry(nlohmann::ordered_json::parse(json.constData()))),
             failed);
}

// Runs on a core application without a GUI. The moc output is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestDictionarySources)
#include "test_dictionary_sources.moc"
