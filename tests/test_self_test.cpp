#include "fakes/temp_home.h"
#include "self_test.h"
#include "utils/app_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QJsonObject read_json(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

class TestSelfTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void first_switch_wins_data();
    void first_switch_wins();
    void result_file_has_the_record_and_timing();
    void failure_goes_to_the_error_log();
    void no_switch_runs_nothing();

private:
    std::unique_ptr<TempHome> home_;
    QStringList ran_;
    SelfTestRunners runners_;
    QString recording_;
};

void TestSelfTest::init()
{
    home_ = std::make_unique<TempHome>();
    ran_.clear();
    recording_ = home_->path() + "/test_hello.wav";
    QFile f(recording_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    f.close();
    runners_.recording = [this] { return recording_; };
    runners_.assess = [this](const QString &audio, const QString &reference) {
        ran_ << "assess";
        AssessmentResult r;
        r.source = "local";
        r.text = reference;
        r.pronunciation = 88.5;
        r.word_details = QList<WordAssessment>{{"hello", 100, "0", false, {}, {}}};
        r.detail = {{"audio", audio}};
        return r;
    };
    runners_.assess_phonemes = [this](const QString &, const QString &) {
        ran_ << "phonemes";
        AssessmentResult r;
        r.source = "wav2vec2";
        return r;
    };
    runners_.baidu_speak = [this](const QString &word) {
        ran_ << "tts:" + word;
        return recording_;
    };
}

void TestSelfTest::cleanup() { home_.reset(); }

void TestSelfTest::first_switch_wins_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("ran");
    QTest::addColumn<QString>("file");
    QTest::newRow("pronunciation before speech")
        << QStringList{"--self-test-tts", "--self-test-pronunciation"} << QStringList{"assess"}
        << "corvane_selftest.json";
    QTest::newRow("phonemes before speech") << QStringList{"--self-test-tts", "--self-test-wav2vec2"}
                                            << QStringList{"phonemes"} << "corvane_selftest_w2v.json";
    QTest::newRow("speech alone") << QStringList{"--self-test-tts"} << QStringList{"tts:hello"} << "";
}

void TestSelfTest::first_switch_wins()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, ran);
    QFETCH(QString, file);
    QCOMPARE(run_self_test(arguments, runners_), std::optional<int>(0));
    QCOMPARE(ran_, ran);
    if (!file.isEmpty())
        QVERIFY(QFile::exists(home_->path() + "/" + file));
}

void TestSelfTest::result_file_has_the_record_and_timing()
{
    QCOMPARE(run_self_test({"--self-test-pronunciation"}, runners_), std::optional<int>(0));
    const QJsonObject record = read_json(home_->path() + "/corvane_selftest.json");
    QCOMPARE(record.value("source").toString(), QString("self-test"));
    QCOMPARE(record.value("text").toString(), QString("hello world"));
    QCOMPARE(record.value("pronunciation").toDouble(), 88.5);
    QCOMPARE(record.value("detail").toObject().value("audio").toString(), recording_);
    QCOMPARE(record.value("word_details").toArray().size(), 1);
    for (const char *key : {"accuracy", "fluency", "completeness", "duration"})
        QVERIFY2(record.contains(key), key);
    QVERIFY(record.value("duration").toDouble() >= 0);
    // Two-space indentation, Chinese kept as it is.
    QFile f(home_->path() + "/corvane_selftest.json");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("\n  \"accuracy\""));
}

void TestSelfTest::failure_goes_to_the_error_log()
{
    const auto log_text = [this] {
        QFile log(home_->data("logs/corvane_error.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    };
    runners_.assess = [](const QString &, const QString &) -> AssessmentResult {
        throw AppError("未配置讯飞评测密钥");
    };
    QCOMPARE(run_self_test({"--self-test-pronunciation"}, runners_), std::optional<int>(1));
    QVERIFY(!QFile::exists(home_->path() + "/corvane_selftest.json"));
    QVERIFY2(log_text().contains("未配置讯飞评测密钥"), qPrintable(log_text()));
    recording_.clear(); // a missing recording fails the same way, before any scoring
    QCOMPARE(run_self_test({"--self-test-wav2vec2"}, runners_), std::optional<int>(1));
    QVERIFY(!ran_.contains("phonemes"));
    QVERIFY(log_text().contains("test_hello.wav"));
}

void TestSelfTest::no_switch_runs_nothing()
{
    QCOMPARE(run_self_test({"film.mkv", "--self-test"}, runners_), std::nullopt);
    QVERIFY(ran_.isEmpty());
}

QTEST_APPLESS_MAIN(TestSelfTest)
#include "test_self_test.moc"
