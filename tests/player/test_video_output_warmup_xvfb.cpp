#include "player/core/video_output_warmup.h"
#include "ui/player/vlc_widget.h"
#include "utils/worker.h"

#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

#include <dlfcn.h>

namespace {

// A GL driver of the system (Mesa's *_dri.so) mapped into this process.
bool gl_driver_loaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("_dri.so");
}

} // namespace

// The real libVLC on the test command's Xvfb: its GL video output finds the driver loaded
// instead of loading and unloading it for every picture format it tries.
class TestVideoOutputWarmup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void driver_stays_loaded_across_video_outputs();

private:
    QTemporaryDir dir_;
    QString video_;
};

void TestVideoOutputWarmup::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one)");
    video_ = dir_.path() + "/pattern.mp4";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=320x240:rate=25", "-t", "3", "-c:v", "libx264",
                                            "-pix_fmt", "yuv420p", video_});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
}

void TestVideoOutputWarmup::driver_stays_loaded_across_video_outputs()
{
    void *egl = ::dlopen("libEGL.so.1", RTLD_LAZY);
    if (!egl)
        QSKIP("no GL vendor library here");
    ::dlclose(egl);
    warm_up_video_output();
    QVERIFY(wait_for_tracked(20000));

    // A player opened a video and went away again: the driver is still there for the next one.
    {
        QWidget window;
        window.resize(320, 240);
        auto *video = new VlcWidget(&window);
        video->setGeometry(0, 0, 320, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        video->play(video_);
        QTRY_VERIFY_WITH_TIMEOUT(video->vout_ready(), 20000);
        video->stop();
    }
    QVERIFY(gl_driver_loaded());
}

QTEST_MAIN(TestVideoOutputWarmup)
#include "test_video_output_warmup_xvfb.moc"
