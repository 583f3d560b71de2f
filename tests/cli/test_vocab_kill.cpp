// `corvane-cli vocab add` killed with SIGKILL at random moments must never damage the book: the
// file passes SQLite's integrity check, every add that reported success is there, and every row
// that is there is whole. The suite runs a short loop; scripts/vocab_kill_check.sh runs 200.
#include "fakes/cli_runner.h"
#include "fakes/temp_home.h"
#include "storage/sqlite_db.h"
#include "storage/vocab_store.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <optional>

namespace {

QStringList add_args(const QString &word)
{
    return {"vocab",
            "add",
            word,
            "--definition",
            "definition of " + word,
            "--translation",
            "译 " + word,
            "--sentence",
            QStringLiteral("A subtitle line that mentions %1, long enough to span a page. ")
                .arg(word)
                .repeated(20),
            "--video",
            "/films/" + word + ".mkv"};
}

// Opening the book and reading it rolls back a journal a killed writer left behind, so a
// journal seen after the next kill is that kill's own.
void roll_back_leftovers()
{
    SqliteDb db(vocab::vocab_db_path());
    SqliteStatement st(db, "SELECT count(*) FROM vocab");
    st.step();
}

} // namespace

class TestVocabKill : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killed_adds_leave_a_whole_book();
};

void TestVocabKill::killed_adds_leave_a_whole_book()
{
    TempHome home;
    const int rounds = qEnvironmentVariableIsSet("CORVANE_KILL_ROUNDS")
                           ? qEnvironmentVariableIntValue("CORVANE_KILL_ROUNDS")
                           : 20;

    // How long one add takes here decides the window the kills are spread over (twice that,
    // at least 30 ms), so that they land before, during and after the write rather than only
    // while the program starts.
    QList<qint64> runs;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        QProcess p;
        p.start(cli_path(), add_args(QStringLiteral("calibration")));
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        runs.append(timer.elapsed());
    }
    std::sort(runs.begin(), runs.end());
    const int window_ms = qMax(30, int(runs[1] * 2));

    QSet<QString> reported;
    int killed = 0;
    int mid_write = 0; // killed with the rollback journal on disk, i.e. inside a write
    int held_rounds = 0;
    int held_mid_write = 0;
    const QString journal = vocab::vocab_db_path() + QStringLiteral("-journal");
    QRandomGenerator *rng = QRandomGenerator::global();
    for (int i = 0; i < rounds; ++i) {
        const QString word = QStringLiteral("kill%1").arg(i);
        // Every third round is arranged to die inside its write: a reader holding the book
        // keeps the add from committing, so it waits with its journal written, and is killed
        // there. The other rounds are killed at random moments.
        const bool held = i % 3 == 2;
        std::optional<SqliteDb> reader;
        std::optional<SqliteStatement> reading;
        if (held) {
            ++held_rounds;
            reader.emplace(vocab::vocab_db_path());
            reader->exec("BEGIN");
            reading.emplace(*reader, "SELECT count(*) FROM vocab");
            QVERIFY(reading->step());
        }
        QProcess p;
        p.start(cli_path(), add_args(word));
        QVERIFY(p.waitForStarted(5000));
        if (held) {
            QElapsedTimer waited;
            waited.start();
            // Created empty first: the write is under way once pages are in it.
            while (QFileInfo(journal).size() == 0 && waited.elapsed() < 4000)
                QThread::usleep(200);
        } else {
            QThread::msleep(rng->bounded(window_ms + 1));
        }
        // An exited child stays unreaped until waitForFinished, so its pid cannot have been reused.
        p.kill();
        QVERIFY(p.waitForFinished(5000));
        const bool journal_left = QFileInfo(journal).size() > 0;
        reading.reset();
        if (reader)
            reader->exec("COMMIT");
        reader.reset();
        if (p.exitStatus() == QProcess::CrashExit) {
            ++killed;
            if (journal_left) {
                ++mid_write;
                held_mid_write += held;
                roll_back_leftovers();
            }
            continue;
        }
        const QByteArray out = p.readAllStandardOutput();
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(out.contains(word.toUtf8()));
        reported.insert(word);
    }

    {
        SqliteDb db(vocab::vocab_db_path());
        SqliteStatement check(db, "PRAGMA integrity_check");
        QVERIFY(check.step());
        QCOMPARE(check.column_text(0), QStringLiteral("ok"));
    }
    QSet<QString> present;
    for (const vocab::VocabItem &it : vocab::list_words(std::nullopt, vocab::NO_LIMIT)) {
        QVERIFY2(!present.contains(it.word), qPrintable(it.word));
        present.insert(it.word);
        // Whole rows only: every field of the add is there or the row is absent.
        QCOMPARE(it.definition, "definition of " + it.word);
        QCOMPARE(it.translation, "译 " + it.word);
        QCOMPARE(it.source_sentence, add_args(it.word)[8]);
        QCOMPARE(it.source_video, "/films/" + it.word + ".mkv");
        QVERIFY(!it.created_at.isEmpty());
    }
    for (const QString &w : reported)
        QVERIFY2(present.contains(w), qPrintable(w + " was reported saved but is missing"));
    // Without this the loop could pass having only ever killed processes that were starting.
    QCOMPARE(held_mid_write, held_rounds);
    QVERIFY(mid_write > 0);
    const qsizetype saved_unreported = present.size() - 1 - reported.size();
    qInfo(
        "%d kill -9 rounds (kill after 0-%d ms): %d processes killed (%d inside a write), %lld adds reported "
        "and all present, %lld more committed before the kill; integrity_check ok",
        rounds, window_ms, killed, mid_write, static_cast<long long>(reported.size()),
        static_cast<long long>(saved_unreported));
}

QTEST_GUILESS_MAIN(TestVocabKill)
#include "test_vocab_kill.moc"
