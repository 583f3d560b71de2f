#include "fakes/loopback_server.h"
#include "fakes/temp_home.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"

#include <QProcess>
#include <QtTest>

// A "network" video as a learner opens it: a page link served on 127.0.0.1, resolved by the
// real extractor, played by libVLC through the loopback relay, with the page's caption track
// loaded as subtitles.
class TestNetworkVideo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void page_link_plays_through_relay_with_captions();

private:
    QTemporaryDir site_;
    LoopbackServer server_;
    TempHome home_;
};

void TestNetworkVideo::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one)");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
                  "-f", "lavfi", "-i", "sine=frequency=440", "-t", "8", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", "-shortest", site_.path() + "/clip.mp4"});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QFile vtt(site_.path() + "/clip.en.vtt");
    QVERIFY(vtt.open(QIODevice::WriteOnly));
    vtt.write("WEBVTT\n\n00:00:00.500 --> 00:00:04.000\nHello from the network.\n\n"
              "00:00:04.500 --> 00:00:07.500\nThis caption came with the page.\n");
    vtt.close();
    QFile page(site_.path() + "/page.html");
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><head><title>Lesson</title></head><body><video controls>"
               "<source src=\"clip.mp4\" type=\"video/mp4\">"
               "<track kind=\"subtitles\" src=\"clip.en.vtt\" srclang=\"en\" label=\"English\"></video></body></html>");
    page.close();
    QVERIFY(server_.http.set_mount_point("/", site_.path().toStdString()));
    server_.start();
}

void TestNetworkVideo::page_link_plays_through_relay_with_captions()
{
    MainWindow window;
    window._translate_pause_ms = 1;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString link = QString::fromStdString(server_.url("/page.html"));
    window._resolve_link(link, false);

    QTRY_VERIFY_WITH_TIMEOUT(window.playback()->duration() > 7.0, 30000);
    QCOMPARE(window.session()->video_path(), link);
    // libVLC reads from the relay (a secret path on its own port), not from the site.
    QCOMPARE(window.session()->video_address(), QString::fromStdString(server_.url("/clip.mp4")));
    const QString opened = window.video->core().opened_address();
    QVERIFY2(opened.startsWith(QStringLiteral("http://127.0.0.1:")) && !opened.contains(QStringLiteral("clip.mp4"))
                 && !opened.startsWith(QString::fromStdString(server_.url("/"))),
             qPrintable(opened));
    QTRY_VERIFY_WITH_TIMEOUT(window.video->current_time() > 0.6, 10000);
    QCOMPARE(window.session()->en_cues().size(), 2);
    QCOMPARE(window.session()->en_cues()[0].text, QStringLiteral("Hello from the network."));
    QTRY_COMPARE_WITH_TIMEOUT(window.subtitle_label->english(), QStringLiteral("Hello from the network."), 5000);

    // Seeking needs range requests through the relay.
    window.video->seek(5.0);
    QTRY_VERIFY_WITH_TIMEOUT(window.video->current_time() > 4.9 && window.video->current_time() < 6.5, 8000);
    QTRY_COMPARE_WITH_TIMEOUT(window.subtitle_label->english(), QStringLiteral("This caption came with the page."), 5000);
    window.video->stop();
}

int main(int argc, char **argv)
{
    qputenv("CORVANE_VLC_OPTIONS", "--aout=dummy");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestNetworkVideo t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_network_video_xvfb.moc"
