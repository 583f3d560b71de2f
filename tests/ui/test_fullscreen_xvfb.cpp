#include "fakes/temp_home.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"

#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QtTest>

// Video fullscreen on a real X server with libVLC playing a real file: the window covers the
// screen with the picture, the bottom bar answers the pointer, and leaving puts the window
// back exactly where it was.
class TestFullscreenX : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fullscreen_round_trip_with_bars();

private:
    QTemporaryDir dir_;
    TempHome home_;
    QString video_;
};

void TestFullscreenX::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one)");
    video_ = dir_.path() + "/demo.mp4";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y",
                  "-f",           "lavfi",     "-i",    "testsrc2=size=1280x720:rate=25",
                  "-f",           "lavfi",     "-i",    "sine=frequency=440",
                  "-t",           "20",        "-c:v",  "libx264",
                  "-pix_fmt",     "yuv420p",   "-c:a",  "aac",
                  "-shortest",    video_});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QVERIFY(QFileInfo(video_).size() > 0);
}

void TestFullscreenX::fullscreen_round_trip_with_bars()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.open_path(video_);
    QTRY_VERIFY_WITH_TIMEOUT(window.playback()->duration() > 0 && window.video->vout_ready(), 20000);
    // The first fit after the video starts would move the window under the test's feet.
    QTest::qWait(600);
    window.setGeometry(140, 110, 1300, 700);
    QTRY_COMPARE(window.geometry(), QRect(140, 110, 1300, 700));
    const QRect before = window.geometry();
    const Qt::WindowStates state_before = window.windowState();
    const QRect screen = window.screen()->geometry();

    QTest::keyClick(&window, Qt::Key_F);
    QTRY_COMPARE_WITH_TIMEOUT(window.geometry(), screen, 5000);
    QVERIFY(window.isFullScreen());
    QVERIFY(window.title_bar->isHidden() && window.control_panel->isHidden());
    // The picture fills the window's width, in the window it always had.
    QCOMPARE(window.video->window(), &window);
    QTRY_COMPARE(window.video->width(), screen.width());
    QVERIFY(!window._fs_bar->isVisible());
    QVERIFY(!window._fs_top_bar->isVisible());
    // The subtitle band shows over the bottom of the picture, in front of libVLC's window.
    window.subtitle_label->set_subtitle(QStringLiteral("Look at the sea"), QStringLiteral("看那片海"));
    QWidget *band = window.subtitle_label->window();
    QVERIFY(band != &window);
    QTRY_VERIFY(band->isVisible() && band->geometry().bottom() == screen.bottom());
    QTest::qWait(300);
    const QImage shot =
        window.screen()->grabWindow(0, band->x(), band->y(), band->width(), band->height()).toImage();
    QCOMPARE(shot.pixelColor(3, 3), QColor(0x0d, 0x0d, 0x0d));

    QCursor::setPos(screen.center().x(), screen.bottom() - 3);
    QTRY_VERIFY_WITH_TIMEOUT(window._fs_bar->isVisible(), 2000);
    QCOMPARE(window._fs_bar->geometry().bottom(), screen.bottom());
    QVERIFY(!window._fs_top_bar->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window._fs_slider->value() > 0, 3000); // follows the playing video
    QCursor::setPos(screen.center());
    QTRY_VERIFY_WITH_TIMEOUT(!window._fs_bar->isVisible(), 2000);
    QVERIFY(QApplication::activeWindow() != window._fs_bar); // the bar never takes the keyboard

    QTest::keyClick(&window, Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(window.geometry(), before, 5000);
    QCOMPARE(window.windowState(), state_before);
    QVERIFY(window.title_bar->isVisible() && window.control_panel->isVisible());

    // F leaves as well, and a second round lands on the same place.
    QTest::keyClick(&window, Qt::Key_F);
    QTRY_COMPARE_WITH_TIMEOUT(window.geometry(), screen, 5000);
    QTest::keyClick(&window, Qt::Key_F);
    QTRY_COMPARE_WITH_TIMEOUT(window.geometry(), before, 5000);
    QCOMPARE(window.windowState(), state_before);
    window.video->stop();
}

int main(int argc, char **argv)
{
    qputenv("CORVANE_VLC_OPTIONS", "--aout=dummy");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestFullscreenX t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_fullscreen_xvfb.moc"
