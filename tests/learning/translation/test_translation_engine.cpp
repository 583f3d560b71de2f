/*
 * Exercises translation_engine with fake Baidu, Xiaoniu and Tencent servers: which engine a
 * setting selects, what the word cache remembers, how a failing engine is retried and then
 * replaced by Baidu, and how an engine that timed out is left alone for a while. The servers count
 * requests, and those counts show whether an answer came from the cache or the network. Test
 * methods steer the servers through atomics, since handlers run on other threads. The engine's
 * word cache and rests outlive a single test, so init clears them together with the counters.
 */
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/translation/baidu_translate.h"
#include "models/model_registry.h"
#include "learning/translation/translate_tencent.h"
#include "learning/translation/translate_xiaoniu.h"
#include "learning/translation/translation_engine.h"

#include <QtTest>

#include <atomic>

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Easy to recognise, so that the fallback test can search the log for them.
const char *BAIDU_ID = "baidu-app-77";
const char *BAIDU_SECRET = "baidu-secret-88";

} // namespace

// Servers start once and serve the whole run. The rest of the state is rebuilt or zeroed in init,
// which Qt calls before each test method and each data row.
class TestTranslationEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void engine_choice_data();
    void engine_choice();
    void word_cache_per_engine();
    void empty_and_failed_words_are_asked_again();
    void fallback_data();
    void fallback();
    void timed_out_engine_rests();

private:
    int baidu_requests() const { return baidu_requests_; }

    LoopbackServer baidu_, xiaoniu_, tencent_;
    std::atomic<int> baidu_requests_{0}, xiaoniu_requests_{0};
    // How many more Baidu requests get a 502 before normal answers resume; each failure uses up
    // one.
    std::atomic<int> baidu_failures_left_{0};
    // While set, Xiaoniu requests block on the gate below, long enough for the client to time out.
    std::atomic<bool> xiaoniu_hangs_{false};
    Gate xiaoniu_gate_;
    std::mutex mutex_;
    // Guarded by mutex_, as a string cannot be atomic like the counters.
    std::string last_baidu_q_;
    std::unique_ptr<TempHome> home_;
    // Stays empty, so the opus engine finds no model in it.
    std::unique_ptr<QTemporaryDir> models_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
};

void TestTranslationEngine::initTestCase()
{
    baidu_.http.Get("/api/trans/vip/translate", [this](const httplib::Request &req, httplib::Response &res) {
        // Counted before the failure check, so failed requests are included in the totals the
        // tests expect.
        ++baidu_requests_;
        const std::string q = req.get_param_value("q");
        {
            std::lock_guard lock(mutex_);
            last_baidu_q_ = q;
        }
        if (baidu_failures_left_ > 0) {
            --baidu_failures_left_;
            res.status = 502;
            res.set_content("<html>bad gateway</html>", "text/html");
            return;
        }
        // An entry with an empty dst: a valid answer that holds no translation.
        if (q == "nothing")
            res.set_content(R"({"trans_result":[{"src":"nothing","dst":""}]})", "application/json");
        else
            res.set_content(Json{{"trans_result", Json::array({{{"src", q}, {"dst", "百度:" + q}}})}}.dump(),
                            "application/json");
    });
    baidu_.start();
    xiaoniu_.http.Get("/NiuTransServer/translation", [this](const httplib::Request &req, httplib::Response &res) {
        ++xiaoniu_requests_;
        // The wait is bounded, so a handler does not block for good if nothing opens the gate.
        if (xiaoniu_hangs_)
            xiaoniu_gate_.wait(std::chrono::seconds(3));
        res.set_content(Json{{"tgt_text", "小牛:" + req.get_param_value("src_text")}}.dump(), "application/json");
    });
    xiaoniu_.start();
    // A reply with neither an error nor a translated text, which the client is expected to turn
    // into an empty string.
    tencent_.http.Post("/", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"Response":{"RequestId":"r"}})", "application/json");
    });
    tencent_.start();
}

void TestTranslationEngine::init()
{
    home_ = std::make_unique<TempHome>();
    models_ = std::make_unique<QTemporaryDir>();
    // Both roots point at the empty directory, so a model installed on the machine cannot change
    // the outcome.
    model_registry::set_model_roots(model_registry::ModelRoots{models_->path(), models_->path()});
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(baidu_translate::SERVICE_ID), baidu_);
    endpoints_->set(QString::fromLatin1(translate_xiaoniu::SERVICE_ID), xiaoniu_);
    endpoints_->set(QString::fromLatin1(translate_tencent::SERVICE_ID), tencent_);
    clock_ = std::make_unique<FastServiceClock>(0.05);
    // Without these two calls an earlier test could answer a word from the cache or leave an
    // engine resting.
    translation_engine::_clear_word_cache();
    translation_engine::_clear_rests();
    xiaoniu_hangs_ = false;
    baidu_requests_ = 0;
    xiaoniu_requests_ = 0;
    baidu_failures_left_ = 0;
}

void TestTranslationEngine::cleanup()
{
    clock_.reset();
    endpoints_.reset();
    // The override goes before the directory it points to is deleted.
    model_registry::set_model_roots(std::nullopt);
    models_.reset();
    home_.reset();
}

void TestTranslationEngine::engine_choice_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("message");
    // Without credentials each engine names itself in its message.
    QTest::newRow("default") << "baidu" << "未配置百度翻译 App ID / Secret";
    QTest::newRow("empty means baidu") << "  " << "未配置百度翻译 App ID / Secret";
    // The setting is trimmed and compared without regard to case, so this selects the same engine
    // as deepl.
    QTest::newRow("case and blanks") << "  DeepL " << "未配置 DeepL API Key";
    QTest::newRow("xfyun") << "xfyun" << "未配置讯飞机器翻译 App ID / API Key / API Secret";
    QTest::newRow("xiaoniu") << "xiaoniu" << "未配置小牛翻译 API Key";
    QTest::newRow("tencent") << "Tencent" << "未配置腾讯翻译 Secret ID / Secret Key";
    QTest::newRow("opus") << "opus" << model_registry::OPUS_MISSING_MESSAGE;
    // An unknown name is an error and does not fall back to the default. The message shows the
    // name as normalised, " Google " becoming google.
    QTest::newRow("unknown") << " Google " << "未知的在线翻译引擎：google";
}

void TestTranslationEngine::engine_choice()
{
    QFETCH(QString, setting);
    QFETCH(QString, message);
    put_settings({{"translation_engine", setting.toStdString()}});
    // The first pass takes translate and the second translate_word, which must choose the engine
    // and report its failure in the same way.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                translation_engine::translate(QStringLiteral("hello"));
            else
                translation_engine::translate_word(QStringLiteral("hello"));
            QFAIL("expected a failure");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), message);
        }
    }
    // Read on every call: a change applies to the next request.
    put_settings({{"translation_engine", "xiaoniu"}, {"translation_xiaoniu_api_key", "k"}});
    // The same word failed a moment ago, so this also shows that the failure did not stick.
    QCOMPARE(translation_engine::translate(QStringLiteral("hello")), QStringLiteral("小牛:hello"));
    // A one-off engine for this call only.
    put_settings({{"baidu_translate_app_id", BAIDU_ID}, {"baidu_translate_secret", BAIDU_SECRET}});
    // The setting still says xiaoniu; the fourth argument overrides it and is accepted in upper
    // case.
    QCOMPARE(translation_engine::translate(QStringLiteral("hello"), QStringLiteral("en"), QStringLiteral("zh"),
                                           QStringLiteral("BAIDU")),
             QStringLiteral("百度:hello"));
}

void TestTranslationEngine::word_cache_per_engine()
{
    put_settings({{"baidu_translate_app_id", BAIDU_ID}, {"baidu_translate_secret", BAIDU_SECRET}});
    // The fake server answers with the trailing blank still in place, so the trimming seen here is
    // done on the client side.
    QCOMPARE(translation_engine::translate_word(QStringLiteral("Hello ")), QStringLiteral("百度:Hello"));
    {
        // The engine gets the word as it was given; only the cache key is normalised.
        std::lock_guard lock(mutex_);
        QCOMPARE(last_baidu_q_, std::string("Hello "));
    }
    // Remembered even after the credentials are gone.
    put_settings({{"baidu_translate_app_id", ""}, {"baidu_translate_secret", ""}});
    // The capital H gives the cached entry away: a new request for this spelling would have come
    // back with a small h.
    QCOMPARE(translation_engine::translate_word(QStringLiteral(" hello")), QStringLiteral("百度:Hello"));
    QCOMPARE(baidu_requests(), 1);

    // Another engine starts from nothing.
    put_settings({{"translation_engine", "xiaoniu"}, {"translation_xiaoniu_api_key", "k"}});
    QCOMPARE(translation_engine::translate_word(QStringLiteral("hello")), QStringLiteral("小牛:hello"));
    // HELLO shares the cache key of hello, so it gets the lower-case answer and the count stays at
    // one.
    QCOMPARE(translation_engine::translate_word(QStringLiteral("HELLO")), QStringLiteral("小牛:hello"));
    QCOMPARE(xiaoniu_requests_.load(), 1);
    // Back to the first engine: its entry is still there.
    put_settings({{"translation_engine", "baidu"}});
    // The Baidu credentials are still blank here, so only the cache can supply this answer.
    QCOMPARE(translation_engine::translate_word(QStringLiteral("hello")), QStringLiteral("百度:Hello"));
    QCOMPARE(baidu_requests(), 1);
}

void TestTranslationEngine::empty_and_failed_words_are_asked_again()
{
    put_settings({{"baidu_translate_app_id", BAIDU_ID}, {"baidu_translate_secret", BAIDU_SECRET}});
    QCOMPARE(translation_engine::translate_word(QStringLiteral("nothing")), QString());
    QCOMPARE(translation_engine::translate_word(QStringLiteral("nothing")), QString());
    // An empty translation is not remembered, so both calls reached the server.
    QCOMPARE(baidu_requests(), 2);

    // Just the next request fails; the one after it is answered normally.
    baidu_failures_left_ = 1;
    try {
        translation_engine::translate_word(QStringLiteral("flaky"));
        QFAIL("expected a failure");
    } catch (const AppError &e) {
        QVERIFY(e.message().startsWith(QStringLiteral("百度翻译返回异常：")));
    }
    QCOMPARE(translation_engine::translate_word(QStringLiteral("flaky")), QStringLiteral("百度:flaky"));
    // Two for nothing, one failed and one good for flaky. translate_word does not retry by itself,
    // or the failure above would have been hidden.
    QCOMPARE(baidu_requests(), 4);
}

void TestTranslationEngine::fallback_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("baidu_keys");
    QTest::addColumn<int>("baidu_failures");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("pauses");
    QTest::addColumn<QStringList>("logged");
    // The message of the last failure is appended, and each engine that gives up leaves one line,
    // not one for each attempt.
    const QString opus_failed = QStringLiteral("[Translate] 配置的翻译引擎失败: ") + model_registry::OPUS_MISSING_MESSAGE;
    const QString no_baidu = QStringLiteral("[Translate] 百度翻译兜底失败: 未配置百度翻译 App ID / Secret");
    QTest::newRow("configured engine works") << "xiaoniu" << false << 0 << "小牛:Hello there" << 0 << QStringList{};
    // The opus engine fails twice with one pause between the attempts, then Baidu answers at once:
    // one pause, one line.
    QTest::newRow("missing model falls back to Baidu") << "opus" << true << 0 << "百度:Hello there" << 1
                                                       << QStringList{opus_failed};
    // Two attempts for each engine give one pause each, two in all, and both failures are logged.
    // The result is an empty string, not an exception.
    QTest::newRow("everything fails") << "opus" << false << 0 << "" << 2 << QStringList{opus_failed, no_baidu};
    // The server fails once and the retry succeeds, so there is a pause but nothing in the log.
    QTest::newRow("second attempt succeeds") << "baidu" << true << 1 << "百度:Hello there" << 1 << QStringList{};
    // Baidu has keys here and could have answered, yet an empty result is final: no retry, no
    // fallback, no log line.
    QTest::newRow("empty answer is an answer") << "tencent" << true << 0 << "" << 0 << QStringList{};
}

void TestTranslationEngine::fallback()
{
    QFETCH(QString, engine);
    QFETCH(bool, baidu_keys);
    QFETCH(int, baidu_failures);
    QFETCH(QString, result);
    QFETCH(int, pauses);
    QFETCH(QStringList, logged);
    put_settings({{"translation_engine", engine.toStdString()},
                  {"translation_xiaoniu_api_key", "k"},
                  {"translation_tencent_secret_id", "id"},
                  {"translation_tencent_secret_key", "key"}});
    if (baidu_keys)
        put_settings({{"baidu_translate_app_id", BAIDU_ID}, {"baidu_translate_secret", BAIDU_SECRET}});
    baidu_failures_left_ = baidu_failures;

    QString translated;
    QString log;
    {
        RuntimeLogCapture capture;
        // Blank text returns at once. Its pauses and log lines would be counted in the checks
        // below, so this call must add none.
        QCOMPARE(translation_engine::translate_with_fallback(QStringLiteral("   ")), QString());
        translated = translation_engine::translate_with_fallback(QStringLiteral("  Hello there "));
        log = capture.text();
    }
    QCOMPARE(translated, result);
    // Each failed attempt before a second one waits half a second (recorded, not slept).
    QCOMPARE(clock_->pauses(), std::vector<std::chrono::milliseconds>(size_t(pauses), 500ms));
    // Keeps the part after the level tag, because what precedes it is not part of the expected
    // text.
    QStringList lines;
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.contains(QStringLiteral("[Translate]")))
            lines.append(line.section(QStringLiteral("[INFO] "), 1));
    QCOMPARE(lines, logged);
    // Baidu requests carry the app ID and a signature in the address, so sign= would reveal a
    // logged address.
    for (const char *secret : {BAIDU_ID, BAIDU_SECRET, "127.0.0.1", "sign="})
        QVERIFY2(!log.contains(QLatin1String(secret)), qPrintable(log));
}

void TestTranslationEngine::timed_out_engine_rests()
{
    // The network is down: the configured engine times out and Baidu has no keys.
    put_settings({{"translation_engine", "xiaoniu"}, {"translation_xiaoniu_api_key", "nt-key-123456"}});
    xiaoniu_hangs_ = true;
    // The clock is moved by hand from this point, so the rest period passes without real waiting.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    clock_->set_now(start);
    RuntimeLogCapture capture;

    auto first = translation_engine::translate_with_fallback_outcome(QStringLiteral("line one"));
    QVERIFY(!first.ok);
    QCOMPARE(first.text, QString());
    // The last error comes from the fallback, not from the time-out that started the chain.
    QCOMPARE(first.last_error, QStringLiteral("未配置百度翻译 App ID / Secret"));
    QCOMPARE(xiaoniu_requests_.load(), 1);   // no second wait for the same time-out

    // The next lines of the subtitle do not wait on the resting engine at all.
    clock_->set_now(start.addSecs(translation_engine::TIMEOUT_REST_S - 1));
    // These still fail because Baidu has no keys, but they do so without a new Xiaoniu request.
    for (const char *line : {"line two", "line three"})
        QVERIFY(!translation_engine::translate_with_fallback_outcome(QString::fromLatin1(line)).ok);
    QCOMPARE(xiaoniu_requests_.load(), 1);

    // After the rest it is tried again, and says so.
    xiaoniu_hangs_ = false;
    // One second past the rest, with the server answering again.
    clock_->set_now(start.addSecs(translation_engine::TIMEOUT_REST_S + 1));
    const auto back = translation_engine::translate_with_fallback_outcome(QStringLiteral("line four"));
    QVERIFY(back.ok);
    QCOMPARE(back.text, QStringLiteral("小牛:line four"));
    QCOMPARE(xiaoniu_requests_.load(), 2);
    const QString log = capture.text();
    // One line for the time-out, although two more lines of text were refused during the rest.
    QCOMPARE(log.count(QStringLiteral("xiaoniu 请求超时")), 1);
    QCOMPARE(log.count(QStringLiteral("xiaoniu 暂停结束，重新尝试")), 1);
}

QTEST_GUILESS_MAIN(TestTranslationEngine)
#include "test_translation_engine.moc"
