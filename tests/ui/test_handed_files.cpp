/*
 * Hands lists of files to a running MainWindow and checks where they end up: videos in the fake
 * player, subtitles in the session. Each test has its own temporary home and window, and the
 * videos are fake files written into that home.
 */
#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include <QStatusBar>
#include <QtTest>

// What a later start of the program (or the desktop's "open with") hands to the running window.
class TestHandedFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void subtitle_without_video_asks_for_one();
    void subtitle_lands_on_the_handed_video_data();
    void subtitle_lands_on_the_handed_video();

private:
    QString make_video(const QString &name);

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    FakePlayer *player_ = nullptr;
};

void TestHandedFiles::init()
{
    home_ = std::make_unique<TempHome>();
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    // The factory has to have filled the pointer by now, since the tests read it without asking
    // again.
    QVERIFY(player_);
}

void TestHandedFiles::cleanup()
{
    // The window goes before the home it was started in.
    w_.reset();
    home_.reset();
}

QString TestHandedFiles::make_video(const QString &name)
{
    return write_fake_video(home_->path() + QLatin1Char('/') + name);
}

void TestHandedFiles::subtitle_without_video_asks_for_one()
{
    w_->open_handed_files({QStringLiteral(CORVANE_TEST_DATA "/subtitles/bilingual.srt")});
    QCOMPARE(w_->statusBar()->currentMessage(), QStringLiteral("请先打开一个视频"));
    // The message alone is not enough: the subtitle must not have been loaded either.
    QVERIFY(w_->session()->en_cues().isEmpty());
    QVERIFY(player_->opened.isEmpty()); // a subtitle is never played as a video
}

void TestHandedFiles::subtitle_lands_on_the_handed_video_data()
{
    QTest::addColumn<bool>("subtitle_first");
    QTest::newRow("video then subtitle") << false;
    QTest::newRow("subtitle then video") << true;
}

// A subtitle belongs to a video, so the order in the list must not matter; one taken first and
// then dropped when the video opens would fail the second row.
void TestHandedFiles::subtitle_lands_on_the_handed_video()
{
    QFETCH(bool, subtitle_first);
    const QString video = make_video(QStringLiteral("lesson.mp4"));
    const QString subtitle = QStringLiteral(CORVANE_TEST_DATA "/subtitles/bilingual.srt");
    w_->open_handed_files(subtitle_first ? QStringList{subtitle, video} : QStringList{video, subtitle});
    // Compares the whole history of opened files, so a subtitle passed to the player or a video
    // opened twice fails as well.
    QCOMPARE(player_->opened_all, QStringList{video});
    QVERIFY(!w_->session()->en_cues().isEmpty());
    QCOMPARE(w_->session()->en_subtitle_path(), subtitle);
}

QTEST_MAIN(TestHandedFiles)
#include "test_handed_files.moc"
