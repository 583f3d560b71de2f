// End to end with no network and no download: synthesised speech of the reference sentence
// must score clearly above synthesised speech of another sentence, through each offline engine.
#include "audio/wav.h"
#include "fakes/temp_home.h"
#include "fakes/wav_files.h"
#include "models/model_registry.h"
#include "pronunciation/pronunciation_assessment.h"
#include "recognition/audio_samples.h"
#include "utils/app_error.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const QString REFERENCE = QStringLiteral("The quick brown fox jumps over the lazy dog");
const QString OTHER = QStringLiteral("I would like a cup of coffee please");
// The reference with one word changed ("brown" read as "green").
const QString SWAPPED = QStringLiteral("The quick green fox jumps over the lazy dog");
constexpr int SWAPPED_WORD = 2;

QString synthesise(const QString &text, const QString &path)
{
    QProcess flite;
    flite.start(QStringLiteral("flite"), {QStringLiteral("-t"), text, QStringLiteral("-o"), path});
    if (!flite.waitForFinished(60000) || flite.exitCode() != 0)
        return {};
    return path;
}

} // namespace

class TestOfflineScoring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("flite")).isEmpty())
            QSKIP("flite is not installed");
        // No Whisper model anywhere: the local engine uses the built-in recogniser.
        model_registry::set_model_roots(model_registry::ModelRoots{models_.path(), models_.path()});
        QVERIFY(!synthesise(REFERENCE, dir_.filePath("reference.wav")).isEmpty());
        QVERIFY(!synthesise(OTHER, dir_.filePath("other.wav")).isEmpty());
        QVERIFY(!synthesise(SWAPPED, dir_.filePath("swapped.wav")).isEmpty());
        // Two seconds of faint hiss, as a quiet room gives when the learner says nothing.
        audio_samples::Samples hiss(32000);
        quint32 state = 1;
        for (float &v : hiss) {
            state = state * 1664525u + 1013904223u;
            v = float(int(state >> 16) - 32768) / 32768.0f * 0.002f;
        }
        QFile silence(dir_.filePath("silence.wav"));
        QVERIFY(silence.open(QIODevice::WriteOnly));
        silence.write(audio::wav_bytes(hiss, 16000));
    }
    void cleanupTestCase() { model_registry::set_model_roots(std::nullopt); }

    void reference_scores_clearly_higher_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("local") << "local";
        QTest::newRow("transcript comparison") << "local_transcript";
        QTest::newRow("forced alignment") << "gop";
        QTest::newRow("built-in phonemes") << "builtin_phoneme";
    }
    void reference_scores_clearly_higher()
    {
        QFETCH(QString, engine);
        const AssessmentResult same =
            pronunciation::assess_with(engine, dir_.filePath("reference.wav"), REFERENCE);
        double other_score = 0; // a different sentence may also be "nothing recognised"
        try {
            other_score =
                pronunciation::assess_with(engine, dir_.filePath("other.wav"), REFERENCE).pronunciation;
        } catch (const AppError &) {
        }
        qInfo("%s: reference read %.1f, other sentence %.1f", qPrintable(engine), same.pronunciation,
              other_score);
        QVERIFY2(same.pronunciation >= other_score + 15,
                 qPrintable(QStringLiteral("%1 vs %2").arg(same.pronunciation).arg(other_score)));
        QVERIFY(same.word_details && same.word_details->size() == 9);
    }

    // The same take stored another way scores the same; the local engines used to refuse
    // what the online ones took.
    void every_wav_encoding_scores_the_same_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("tag");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("extensible");
        for (const char *engine : {"local", "builtin_phoneme"}) {
            QTest::addRow("%s, 24-bit", engine) << engine << 1 << 24 << false;
            QTest::addRow("%s, 32-bit float", engine) << engine << 3 << 32 << false;
            QTest::addRow("%s, extensible 32-bit", engine) << engine << 1 << 32 << true;
        }
    }
    void every_wav_encoding_scores_the_same()
    {
        QFETCH(QString, engine);
        QFETCH(int, tag);
        QFETCH(int, bits);
        QFETCH(bool, extensible);
        const audio::Audio take = audio::read_wav_file(dir_.filePath("reference.wav"));
        const wav_files::Layout layout{quint16(tag), bits, extensible};
        QList<double> values(take.samples.begin(), take.samples.end());
        const QString path = dir_.filePath("stored.wav");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(wav_files::wav(wav_files::encode(values, layout), layout, 1, quint32(take.sample_rate)));
        f.close();
        const AssessmentResult baseline =
            pronunciation::assess_with(engine, dir_.filePath("reference.wav"), REFERENCE);
        const AssessmentResult stored = pronunciation::assess_with(engine, path, REFERENCE);
        // A 24-bit copy is not bit-identical after the encoder's rounding, and the alignment
        // engine's score may move by a tenth; a format misread or refused moves it far more.
        QVERIFY2(
            std::abs(stored.pronunciation - baseline.pronunciation) <= 1.0,
            qPrintable(QStringLiteral("%1 vs %2").arg(stored.pronunciation).arg(baseline.pronunciation)));
        QCOMPARE(stored.text, baseline.text);
    }

    // The record says what was heard and by what: the phoneme engine heard no sentence, and a
    // Whisper file that will not load heard nothing.
    void the_record_says_what_heard_the_take()
    {
        const AssessmentResult phonemes =
            pronunciation::assess_with("builtin_phoneme", dir_.filePath("reference.wav"), REFERENCE);
        QVERIFY2(phonemes.text.isEmpty(), qPrintable(phonemes.text));
        QVERIFY(!phonemes.detail.value("hypothesis_phonemes").toString().isEmpty());

        QDir(models_.path()).mkpath(model_registry::WHISPER_DIRNAME);
        QFile damaged(models_.filePath(model_registry::WHISPER_DIRNAME + "/ggml-tiny.en.bin"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a model at all");
        damaged.close();
        QVERIFY(model_registry::is_whisper_installed());
        const AssessmentResult local =
            pronunciation::assess_with("local", dir_.filePath("reference.wav"), REFERENCE);
        damaged.remove();
        QCOMPARE(local.detail.value("recognizer").toString(), QStringLiteral("内置识别"));
    }

    // The aligned sentence is known, so what matters is how each take fits it: read as written,
    // one word changed, another sentence, nothing said.
    void alignment_orders_takes()
    {
        const auto score = [this](const QString &take) {
            return pronunciation::assess_with("gop", dir_.filePath(take), REFERENCE);
        };
        const AssessmentResult right = score("reference.wav"), swapped = score("swapped.wav"),
                               other = score("other.wav"), silence = score("silence.wav");
        qInfo("gop: right %.1f, one word swapped %.1f, other sentence %.1f, silence %.1f",
              right.pronunciation, swapped.pronunciation, other.pronunciation, silence.pronunciation);
        QVERIFY2(right.pronunciation > swapped.pronunciation, "a changed word must cost");
        QVERIFY2(swapped.pronunciation > other.pronunciation, "one changed word must cost less than all");
        QVERIFY(other.pronunciation >= silence.pronunciation);
        QVERIFY2(silence.pronunciation < 10, qPrintable(QString::number(silence.pronunciation)));
        QVERIFY(silence.completeness < 20);

        QVERIFY(swapped.word_details && swapped.word_details->size() == 9);
        const QList<WordAssessment> &words = *swapped.word_details;
        for (int i = 0; i < words.size(); ++i)
            if (i != SWAPPED_WORD)
                QVERIFY2(words[SWAPPED_WORD].score < words[i].score, qPrintable(words[i].word));
        // The changed word's tool tip shows what was expected and what was heard instead.
        QVERIFY(!words[SWAPPED_WORD].expected_phonemes.isEmpty());
        QVERIFY(words[SWAPPED_WORD].heard_phonemes != words[SWAPPED_WORD].expected_phonemes);
    }

    // Settings as installed (the local choice) with no Whisper model: the take is aligned.
    void alignment_is_the_offline_default()
    {
        const AssessmentResult r = pronunciation::assess(dir_.filePath("reference.wav"), REFERENCE);
        QCOMPARE(r.source, QStringLiteral("gop"));
    }

private:
    TempHome home_;
    QTemporaryDir dir_, models_;
};

QTEST_GUILESS_MAIN(TestOfflineScoring)
#include "test_offline_scoring.moc"
