/*
 * Tests the offline translator with a scripted runtime in place of real inference, and an almost
 * empty model directory under a temporary root. The translator keeps its runtime and loaded model
 * between calls, so init() and cleanup() both unload the model and remove the runtime. A test then
 * installs the weights, a runtime, both or neither, and checks the result together with the number
 * of loads. The last test covers the removal of repeated words by itself.
 */
#include "fakes/temp_home.h"
#include "learning/translation/marian_runtime.h"
#include "models/model_registry.h"
#include "learning/translation/translate_opus.h"

#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Stands in for an inference backend: answers from a table and counts loads and batches.
class ScriptedRuntime : public MarianRuntime {
public:
    // Atomic because two translating threads may come to load() at the same time.
    std::atomic<int> loads{0};
    std::atomic<bool> fail_load{false};
    // Set only by a load that succeeds.
    QString loaded_from;
    QList<QStringList> batches;
    MarianGeneration generation;

    std::unique_ptr<MarianModel> load(const QString &dir) override
    {
        // Counted before the failure is raised, so failed attempts are included in the number.
        ++loads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // widen the window for a double load
        // A plain runtime_error, as a backend might throw it. The translator has to turn it into
        // an AppError with its own message.
        if (fail_load)
            throw std::runtime_error("unexpected EOF while reading weights");
        loaded_from = dir;
        return std::make_unique<Model>(this);
    }

private:
    // Reports what it was given back to the runtime through owner, which it does not own: the
    // runtime must still exist whenever translate_batch() is called.
    struct Model : MarianModel {
        explicit Model(ScriptedRuntime *owner) : owner(owner) {}
        QStringList translate_batch(const QStringList &texts, const MarianGeneration &g) override
        {
            owner->batches.append(texts);
            owner->generation = g;
            QStringList out;
            // The prefix is joined to t before the choice is made, so it belongs to the second
            // case alone: "hi" gives the word three times, and "hello" gives "  句子：hello". Both
            // have blanks for the translator to trim.
            for (const QString &t : texts)
                out.append(t == QLatin1String("hi") ? QStringLiteral(" 你好你好你好 ") : QStringLiteral("  句子：") + t);
            return out;
        }
        ScriptedRuntime *owner;
    };
};

} // namespace

class TestTranslateOpus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void model_missing();
    void model_present_without_a_runtime();
    void failed_load_is_retried();
    void loads_once_and_translates();
    void dedup_repeats_data();
    void dedup_repeats();

private:
    // The directory the translator is expected to look in when its program root is the one set by
    // init().
    QString model_dir() const { return root_->filePath(QStringLiteral("program/models/opus_en_zh")); }
    void install_model()
    {
        QDir().mkpath(model_dir());
        QFile weights(model_dir() + QLatin1Char('/') + model_registry::WEIGHTS_FILE);
        QVERIFY(weights.open(QIODevice::WriteOnly));
        // The content does not matter, since ScriptedRuntime does not read it; the file only has
        // to be there.
        weights.write("weights");
    }
    // Gives the message of the AppError that call throws. A call that succeeds gives a marker text
    // instead, which matches none of the expected messages; other exceptions pass through and fail
    // the test.
    QString failure(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const AppError &e) {
            return e.message();
        }
        return QStringLiteral("<no failure>");
    }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> root_;
};

void TestTranslateOpus::init()
{
    home_ = std::make_unique<TempHome>();
    root_ = std::make_unique<QTemporaryDir>();
    // Both roots lie in a new temporary directory, so a model installed on the machine cannot be
    // found by accident.
    model_registry::set_model_roots(model_registry::ModelRoots{root_->filePath(QStringLiteral("program")),
                                                               root_->filePath(QStringLiteral("resources"))});
    translate_opus::_unload();
    set_marian_runtime(nullptr);
}

void TestTranslateOpus::cleanup()
{
    // The model and the roots are let go before root_ deletes the directory they refer to.
    translate_opus::_unload();
    set_marian_runtime(nullptr);
    model_registry::set_model_roots(std::nullopt);
    root_.reset();
    home_.reset();
}

void TestTranslateOpus::model_missing()
{
    // A working runtime is installed, so the missing files are the only possible cause of the
    // failure.
    auto runtime = std::make_shared<ScriptedRuntime>();
    set_marian_runtime(runtime);
    try {
        translate_opus::translate(QStringLiteral("hello"));
        QFAIL("expected ModelNotAvailable");
    } catch (const ModelNotAvailable &e) {
        QCOMPARE(e.asset_key(), QStringLiteral("opus"));
        QCOMPARE(e.message(), model_registry::OPUS_MISSING_MESSAGE);
    }
    // The files are looked for before the runtime is asked to load anything.
    QCOMPARE(runtime->loads.load(), 0);
    // Empty input never needs the model.
    QCOMPARE(translate_opus::translate(QStringLiteral("   ")), QString());
    QCOMPARE(translate_opus::translate_word(QString()), QString());
}

void TestTranslateOpus::model_present_without_a_runtime()
{
    install_model();
    // init() left no runtime set, so with the weights in place that is the only thing missing.
    const QString message = failure([] { translate_opus::translate_word(QStringLiteral("hello")); });
    QCOMPARE(message, MARIAN_RUNTIME_MISSING_MESSAGE);
    // Not a download problem: the learner must not be sent to download again.
    QVERIFY(message != translate_opus::LOAD_FAILED_MESSAGE);
    // The phrase asks the learner to click once more, which would not help while there is no
    // runtime.
    QVERIFY(!message.contains(QStringLiteral("再点一次")));
}

void TestTranslateOpus::failed_load_is_retried()
{
    install_model();
    auto runtime = std::make_shared<ScriptedRuntime>();
    runtime->fail_load = true;
    set_marian_runtime(runtime);
    QCOMPARE(failure([] { translate_opus::translate(QStringLiteral("hello")); }), translate_opus::LOAD_FAILED_MESSAGE);
    QCOMPARE(failure([] { translate_opus::translate(QStringLiteral("hello")); }), translate_opus::LOAD_FAILED_MESSAGE);
    // A failure is not remembered: two failing calls make two load attempts, and the call after
    // the fault is lifted makes the third and succeeds.
    QCOMPARE(runtime->loads.load(), 2);
    runtime->fail_load = false;
    QCOMPARE(translate_opus::translate(QStringLiteral("hello")), QStringLiteral("句子：hello"));
    QCOMPARE(runtime->loads.load(), 3);
}

void TestTranslateOpus::loads_once_and_translates()
{
    install_model();
    auto runtime = std::make_shared<ScriptedRuntime>();
    set_marian_runtime(runtime);
    // Two first calls at once load the model once.
    QString a, b;
    std::thread first([&] { a = translate_opus::translate(QStringLiteral(" hello "), QStringLiteral("de"), QStringLiteral("fr")); });
    std::thread second([&] { b = translate_opus::translate_word(QStringLiteral("hi")); });
    // Both threads must have ended before a, b and the runtime's records are read.
    first.join();
    second.join();
    QCOMPARE(runtime->loads.load(), 1);
    QCOMPARE(runtime->loaded_from, model_dir());
    // Languages are ignored, input and output trimmed; only words lose the model's repetition.
    QCOMPARE(a, QStringLiteral("句子：hello"));
    QCOMPARE(b, QStringLiteral("你好"));
    // The same input as the word above, but a sentence keeps its repetition, since it may be
    // intended.
    QCOMPARE(translate_opus::translate(QStringLiteral("hi")), QStringLiteral("你好你好你好"));
    // One batch from each thread and one from the call just above. The threads may finish in
    // either order, so the next check searches the list instead of using an index.
    QCOMPARE(runtime->batches.size(), 3);
    QVERIFY(runtime->batches.contains(QStringList{"hello"}));
    QCOMPARE(runtime->generation.max_length, 512);
    QCOMPARE(runtime->generation.num_beams, 1);
    // The third translation used the model that was already loaded.
    QCOMPARE(runtime->loads.load(), 1);
}

void TestTranslateOpus::dedup_repeats_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::newRow("a two-character word three times") << "你好你好你好" << "你好";
    QTest::newRow("a two-letter string twice") << "abab" << "ab";
    QTest::newRow("same first and last letter") << "aba" << "aba";
    QTest::newRow("one letter repeated") << "aaa" << "a";
    // Only a text made up entirely of whole repeats is shortened. In "ababa" the unit "ab" fits
    // twice and leaves an "a" over, so the text stays as it is.
    QTest::newRow("partial repetition") << "ababa" << "ababa";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("single") << "好" << "好";
    // Each of these characters takes two UTF-16 units, so the text has four. It must be cut after
    // the second unit, because a cut after the first would split a surrogate pair.
    QTest::newRow("characters outside the basic plane") << "😀😀" << "😀";
}

void TestTranslateOpus::dedup_repeats()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(translate_opus::_dedup_repeats(text), result);
}

QTEST_GUILESS_MAIN(TestTranslateOpus)
#include "test_translate_opus.moc"
