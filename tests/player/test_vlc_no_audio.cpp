/*
 * Plays a short generated clip through VideoSurfaceCore on the VLC backend, once with an ALSA
 * device that cannot open and once with a dummy audio output, and checks that playback advances
 * either way. The libVLC options travel through an environment variable, set before the core is
 * built. The outcome is judged from two sides: the no_audio_output signal and the number of
 * matching texts in the runtime log.
 */
#include "fakes/log_test_main.h"
#include "fakes/temp_home.h"
#include "player/core/video_surface_core.h"
#include "player/core/vlc_backend.h"
#include "utils/runtime_log.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <unistd.h>

namespace {

int records_containing(const QString &path, const QString &text)
{
    // The count comes from the file on disk, so pending records have to be written out first.
    flush_runtime_log();
    QFile f(path);
    // An unreadable log gives -1, which matches neither expected count (0 or 1), so it cannot pass
    // for a log without failures.
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int(QString::fromUtf8(f.readAll()).count(text));
}

} // namespace

// The real libVLC (no picture) with an audio output that certainly cannot open, whatever
// sound hardware the machine has.
class TestVlcNoAudio : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void missing_device_is_reported_once_and_playback_goes_on_data();
    void missing_device_is_reported_once_and_playback_goes_on();
    void cleanupTestCase()
    {
        delete_runtime_log();
        restore_standard_streams();
    }

private:
    TempHome home_;
    QTemporaryDir dir_;
    QString video_;
};

void TestVlcNoAudio::initTestCase()
{
    // Eight seconds leave room for the waits below: 0.5 s to start, up to 5 s for the report and 1
    // s more is about 6.5 s of playing.
    video_ = dir_.path() + "/tone.mp4";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-y",
                  "-f",           "lavfi",     "-i",    "testsrc=size=160x120:rate=25",
                  "-f",           "lavfi",     "-i",    "sine=frequency=440:sample_rate=44100",
                  "-t",           "8",         "-c:v",  "libx264",
                  "-pix_fmt",     "yuv420p",   "-c:a",  "aac",
                  "-shortest",    video_});
    // Also false when ffmpeg could not be started at all.
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
}

void TestVlcNoAudio::missing_device_is_reported_once_and_playback_goes_on_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("missing");
    QTest::newRow("device cannot open")
        << "--vout=dummy --aout=alsa --alsa-audio-device=corvane_no_such_device" << true;
    QTest::newRow("device opens") << "--vout=dummy --aout=adummy" << false;
}

void TestVlcNoAudio::missing_device_is_reported_once_and_playback_goes_on()
{
    QFETCH(QString, options);
    QFETCH(bool, missing);
    qputenv("CORVANE_VLC_OPTIONS", options.toUtf8());
    const QString log = setup_runtime_log();
    VideoSurfaceCore core([] { return std::make_unique<VlcBackend>(); });
    QSignalSpy reported(&core, &VideoSurfaceCore::no_audio_output);
    core.play(video_);
    QTRY_VERIFY_WITH_TIMEOUT(core.current_time() > 0.5, 10000);
    if (missing)
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 5000);
    // Once reported, libVLC no longer retries the device: no further attempt is recorded
    // while another second plays, and the failure itself is recorded once.
    const QString attempt = QStringLiteral("module not functional");
    // How often libVLC records the attempt is not fixed here; only growth after this point counts
    // as a retry.
    const int attempts = records_containing(log, attempt);
    QCOMPARE(records_containing(log, QStringLiteral("Audio output failed")), missing ? 1 : 0);
    const double t = core.current_time();
    QTRY_VERIFY_WITH_TIMEOUT(core.current_time() > t + 1.0, 5000);
    QCOMPARE(records_containing(log, attempt), attempts);
    // Compared after the extra second, so a late or second report is caught too, as is one in the
    // row whose device opens.
    QCOMPARE(reported.size(), missing ? 1 : 0);
    core.stop();
}

int main(int argc, char **argv)
{
    return exec_reporting_outside_the_log<TestVlcNoAudio>(argc, argv);
}
#include "test_vlc_no_audio.moc"
