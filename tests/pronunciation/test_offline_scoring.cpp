// End to end with no network and no download: synthesised speech of the reference sentence
// must score clearly above synthesised speech of another sentence, through each offline engine.
#include "fakes/temp_home.h"
#include "models/model_registry.h"
#include "pronunciation/pronunciation_assessment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString REFERENCE = QStringLiteral("The quick brown fox jumps over the lazy dog");
const QString OTHER = QStringLiteral("I would like a cup of coffee please");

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
    }
    void cleanupTestCase() { model_registry::set_model_roots(std::nullopt); }

    void reference_scores_clearly_higher_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("local") << "local";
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

private:
    TempHome home_;
    QTemporaryDir dir_, models_;
};

QTEST_GUILESS_MAIN(TestOfflineScoring)
#include "test_offline_scoring.moc"
