/*
 * Plays a generated six-second clip in a VlcWidget on an X display and checks duration, progress,
 * visible pixels, pause, seek and loop. These checks form one sequence on one player, so each step
 * starts from the state the previous one left. Signals are collected by spies, while the picture
 * is judged from a grab of the screen. Without the xcb platform the whole run is skipped.
 */
#include "ui/player/vlc_widget.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

// The real libVLC drawing into a real X11 window (the test command's Xvfb).
class TestVlcPlayback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void plays_pauses_seeks_loops_and_shows_frames();

private:
    QTemporaryDir dir_;
    QString video_;
};

void TestVlcPlayback::initTestCase()
{
    // A skip in initTestCase also skips the test function, so no clip is made or played without X.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one)");
    video_ = dir_.path() + "/pattern.mp4";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "6", "-c:v", "libx264",
                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video_});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
}

void TestVlcPlayback::plays_pauses_seeks_loops_and_shows_frames()
{
    QWidget window;
    window.resize(800, 450);
    // The window owns the widget and deletes it at the end of the test.
    auto *video = new VlcWidget(&window);
    video->setGeometry(0, 0, 800, 450);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Both spies are attached before play(), so a signal sent early is still recorded.
    QSignalSpy duration(video, &VlcWidget::duration_changed);
    QSignalSpy paused(video, &VlcWidget::paused_changed);
    video->play(video_);
    QTRY_VERIFY_WITH_TIMEOUT(!duration.isEmpty(), 10000);
    QVERIFY(qAbs(duration.last().first().toDouble() - 6.0) < 0.3);
    QTRY_VERIFY_WITH_TIMEOUT(!paused.isEmpty() && !paused.last().first().toBool(), 5000);

    // Position advances (on a loaded machine playback may stall a moment at the start).
    QTRY_VERIFY_WITH_TIMEOUT(video->current_time() > 0.3, 5000);
    // The second wait starts from a measured position: a single jump past 0.3 s is not enough, the
    // position has to keep moving.
    const double t0 = video->current_time();
    QTRY_VERIFY_WITH_TIMEOUT(video->current_time() > t0 + 0.25, 4000);

    // Real frames in the video area (a widget grab would show black where libVLC draws).
    QTRY_VERIFY_WITH_TIMEOUT(video->vout_ready(), 5000);
    // Gives the first pictures time to reach the screen once the output is ready.
    QTest::qWait(300);
    const QPoint origin = video->mapToGlobal(QPoint(0, 0));
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, origin.x(), origin.y(), video->width(), video->height())
                            .toImage();
    // Every eighth pixel is sampled both ways: at 800 × 450 that is 100 × 57 = 5700 samples, of
    // which more than 2850 must be brighter than 40. Clip and widget are both 16:9, so no black
    // bars are needed.
    int lit = 0, total = 0;
    for (int y = 0; y < shot.height(); y += 8)
        for (int x = 0; x < shot.width(); x += 8, ++total)
            lit += qGray(shot.pixel(x, y)) > 40;
    QVERIFY2(lit > total / 2, qPrintable(QStringLiteral("%1 of %2 sampled pixels lit").arg(lit).arg(total)));
    // 640 / 360 is about 1.78.
    QVERIFY(video->video_aspect() > 1.7 && video->video_aspect() < 1.8);

    // Pause and resume reach a definite state.
    video->pause_only();
    QTRY_VERIFY_WITH_TIMEOUT(paused.last().first().toBool(), 3000);
    const double held = video->current_time();
    QTest::qWait(300);
    // Playback still running would have moved about 0.3 s during the wait.
    QVERIFY(qAbs(video->current_time() - held) < 0.05);
    video->resume();
    QTRY_VERIFY_WITH_TIMEOUT(!paused.last().first().toBool(), 3000);

    // Seek.
    video->seek(3.0);
    // Accepts 2.7 to 3.7 s, mostly above the target, because playback runs on after the seek.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(video->current_time() - 3.2) < 0.5, 3000);

    // A loop over 1.0–1.8 s keeps playback inside it.
    video->seek(1.0);
    video->set_loop(true, 1.0, 1.8);
    double highest = 0;
    bool came_back = false;
    double previous = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 2500) {
        QTest::qWait(20);
        const double t = video->current_time();
        // The first half second is left out of the maximum, since the position may still be the
        // one from before the seek.
        if (timer.elapsed() > 500)
            highest = std::max(highest, t);
        if (previous > 1.6 && t < 1.3)
            came_back = true;
        previous = t;
    }
    QVERIFY2(came_back, "the loop never jumped back");
    // Allows 0.5 s of overshoot beyond the loop end at 1.8 s.
    QVERIFY2(highest < 2.3, qPrintable(QStringLiteral("ran to %1 past the loop end").arg(highest)));
    video->stop();
}

int main(int argc, char **argv)
{
    qputenv("CORVANE_VLC_OPTIONS", "--aout=dummy");
    // Qt picks its platform when QApplication is constructed, so this has to come first. A
    // platform chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestVlcPlayback t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_vlc_playback_xvfb.moc"
