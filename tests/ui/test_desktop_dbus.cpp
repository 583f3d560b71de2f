// Runs inside its own private session bus (dbus-run-session), never the desktop's.
#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "storage/recent_files.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStatusBar>
#include <QtTest>

#include <limits>

// The desktop's screensaver as the program sees it: hands out cookies, records what it is told.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Both lists grow for the whole run, since one instance serves all the tests, so a test
    // compares held() with a value it took at its own start.
    QList<uint> inhibited, released;
    // Raised before use, so the first cookie handed out is 42 and no two requests share one.
    uint next = 41;
    // A plain count that doesn't pair cookies up: releasing a wrong cookie lowers it just the
    // same, so matching the cookies needs a check of its own.
    int held() const { return inhibited.size() - released.size(); }

public Q_SLOTS:
    uint Inhibit(const QString &, const QString &)
    {
        inhibited << ++next;
        return next;
    }
    void UnInhibit(uint cookie) { released << cookie; }
};

// What a remote hears back after asking to seek.
class SeekedListener : public QObject {
    Q_OBJECT
public:
    // Positions in microseconds, in order of arrival, so a repeated or missing signal shows up in
    // the list.
    QList<qlonglong> heard;
public Q_SLOTS:
    void seeked(qlonglong position_us) { heard << position_us; }
};

// Both ends of each bus conversation live in this process and share its main thread. The window
// answers remote calls and client_ plays the remote and the screensaver, so a wait here has to
// keep the event loop turning or neither side gets to answer.
class TestDesktopDbus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void play_pause_from_the_bus_toggles_playback();
    void metadata_names_the_video();
    void screen_stays_awake_only_while_playing();
    void seeks_stay_inside_the_video_data();
    void seeks_stay_inside_the_video();
    void open_uri_plays_only_media_data();
    void open_uri_plays_only_media();

private:
    QDBusMessage call(const QString &interface, const QString &method, const QVariantList &args = {});
    QVariant property(const QString &name);

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    // Filled in by the factory while the window is being built; valid only until cleanup()
    // destroys that window.
    FakePlayer *player_ = nullptr;
    // A second connection plays the other programs on the bus: a call from the window's own
    // connection would never leave the process.
    QDBusConnection client_{QString()};
    FakeScreenSaver screensaver_;
};

void TestDesktopDbus::initTestCase()
{
    // A skip here skips every test in the class, not just this function.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no private session bus (run under dbus-run-session)");
    client_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    QVERIFY(client_.isConnected());
    // The object goes up before the name is claimed, so whoever sees the name on the bus also
    // finds something there to call.
    QVERIFY(client_.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screensaver_,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(client_.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
}

void TestDesktopDbus::init()
{
    // The temporary home has to be in place before the window is built and to outlast it, which is
    // why cleanup() drops the window first.
    home_ = std::make_unique<TempHome>();
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    QVERIFY(player_);
}

void TestDesktopDbus::cleanup()
{
    w_.reset();
    home_.reset();
}

// Sends one method call to the window over the bus and returns the answer. An error comes back as
// an error message, and no answer within 5 seconds as an invalid one, so callers check for
// ReplyMessage.
QDBusMessage TestDesktopDbus::call(const QString &interface, const QString &method, const QVariantList &args)
{
    QDBusMessage msg =
        QDBusMessage::createMethodCall(QStringLiteral("org.mpris.MediaPlayer2.corvane"),
                                       QStringLiteral("/org/mpris/MediaPlayer2"), interface, method);
    msg.setArguments(args);
    // The answer needs this thread's event loop, so wait for it while it runs.
    QDBusPendingCall pending = client_.asyncCall(msg);
    QTest::qWaitFor([&pending] { return pending.isFinished(); }, 5000);
    return pending.reply();
}

// Reads a player property as a remote would. A failed read gives an invalid QVariant, which turns
// into an empty string or zero and fails the caller's comparison.
QVariant TestDesktopDbus::property(const QString &name)
{
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {QStringLiteral("org.mpris.MediaPlayer2.Player"), name});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // Get wraps its result in a D-Bus variant, so the value has to be unwrapped once before it can
    // be converted.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

void TestDesktopDbus::play_pause_from_the_bus_toggles_playback()
{
    w_->playback()->play_video(QStringLiteral("/videos/clip.mp4"), QStringLiteral("clip.mp4"));
    player_->playing = true;
    QTRY_COMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));

    QCOMPARE(call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlayPause")).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(player_->toggles, 1);
    QVERIFY(!player_->playing);
    // Compared once, without retrying: the status must already be right when the reply to
    // PlayPause has arrived.
    QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));

    call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlayPause"));
    QVERIFY(player_->playing);

    // Stop on a video that played to its end leaves it there instead of starting it over.
    player_->playing = false;
    player_->ended = true;
    // Counted from here, because starting the video may have stopped the player already.
    const int stops = player_->stops;
    call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Stop"));
    QVERIFY(!player_->playing);
    QCOMPARE(player_->stops, stops);
}

void TestDesktopDbus::metadata_names_the_video()
{
    QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
    w_->playback()->play_video(QStringLiteral("/videos/第一集 clip.mkv"), QStringLiteral("第一集 clip.mkv"));
    player_->length = 90500;
    // The map arrives as a still-packed D-Bus argument, which qdbus_cast unpacks; the player's
    // 90500 ms must show up as 90500000 µs.
    const QVariantMap metadata = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")));
    QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("第一集 clip.mkv"));
    QCOMPARE(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 90500000LL);
}

void TestDesktopDbus::screen_stays_awake_only_while_playing()
{
    const int before = screensaver_.held();
    w_->playback()->play_video(QStringLiteral("/videos/clip.mp4"), QStringLiteral("clip.mp4"));
    player_->playing = true;
    // The request crosses the bus and is served by this same event loop, so the count is polled
    // rather than read once.
    QTRY_COMPARE(screensaver_.held(), before + 1);
    player_->playing = false;
    QTRY_COMPARE(screensaver_.held(), before);
    QCOMPARE(screensaver_.released.last(), screensaver_.inhibited.last());

    // Second round: reaching the end of the video has to let the screen sleep just as pausing
    // does.
    player_->playing = true;
    QTRY_COMPARE(screensaver_.held(), before + 1);
    player_->playing = false;
    player_->ended = true;
    QTRY_COMPARE(screensaver_.held(), before);
}

// Arguments are in microseconds and landing places in milliseconds. Seek is relative to the 5 s
// mark, so 2000000 µs lands on 5000 + 2000 = 7000 ms, and -9000000 µs would give -4000 ms and is
// held at 0. SetPosition is absolute.
void TestDesktopDbus::seeks_stay_inside_the_video_data()
{
    // A 20-second video at 5 s; a remote asks with any 64-bit number.
    QTest::addColumn<QString>("method");
    QTest::addColumn<qlonglong>("argument_us");
    QTest::addColumn<qlonglong>("landed_ms");
    const qlonglong max = std::numeric_limits<qlonglong>::max();
    const qlonglong min = std::numeric_limits<qlonglong>::min();
    QTest::newRow("seek forward") << "Seek" << 2000000LL << 7000LL;
    // 3000000000 ms, more than a 32-bit signed integer can hold, so a narrowed value would land
    // somewhere else.
    QTest::newRow("seek far past the end") << "Seek" << 3000000000000LL << 20000LL;
    // Adding the current 5000000 µs to this overflows 64 bits, so the limit must be applied
    // without forming the plain sum.
    QTest::newRow("seek by the largest offset") << "Seek" << max << 20000LL;
    QTest::newRow("seek back before the start") << "Seek" << -9000000LL << 0LL;
    QTest::newRow("seek by the smallest offset") << "Seek" << min << 0LL;
    QTest::newRow("position inside") << "SetPosition" << 3000000LL << 3000LL;
    QTest::newRow("position past the end") << "SetPosition" << 200000000LL << 20000LL;
    QTest::newRow("largest position") << "SetPosition" << max << 20000LL;
}

void TestDesktopDbus::seeks_stay_inside_the_video()
{
    QFETCH(QString, method);
    QFETCH(qlonglong, argument_us);
    QFETCH(qlonglong, landed_ms);
    w_->playback()->play_video(QStringLiteral("/videos/clip.mp4"), QStringLiteral("clip.mp4"));
    player_->length = 20000;
    player_->time = 5000;
    // Paused: a playing video's place moves on with the clock between the report and the call,
    // and a relative seek would land a few milliseconds later on a busy machine.
    player_->playing = false;
    SeekedListener listener;
    // Subscribed before the call goes out, so the signal can't slip by unheard.
    QVERIFY(client_.connect(QStringLiteral("org.mpris.MediaPlayer2.corvane"),
                            QStringLiteral("/org/mpris/MediaPlayer2"),
                            QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Seeked"),
                            &listener, SLOT(seeked(qlonglong))));
    // SetPosition names the track it is meant for, so the id is taken from the window's own
    // metadata and sent back unchanged.
    const QVariant track =
        qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata"))).value(QStringLiteral("mpris:trackid"));
    const QVariantList args =
        method == QLatin1String("Seek") ? QVariantList{argument_us} : QVariantList{track, argument_us};
    QCOMPARE(call(QStringLiteral("org.mpris.MediaPlayer2.Player"), method, args).type(),
             QDBusMessage::ReplyMessage);

    // With no seek recorded the index is -1 and the fallback -1 comes back, which matches no row.
    QCOMPARE(player_->seeks.value(player_->seeks.size() - 1, -1), int64_t(landed_ms));
    // The signal carries the place actually reached, not the one asked for, and must be heard
    // once: 7000 ms is reported as 7000000 µs.
    QTRY_COMPARE(listener.heard, QList<qlonglong>{landed_ms * 1000});
    client_.disconnect(QStringLiteral("org.mpris.MediaPlayer2.corvane"),
                       QStringLiteral("/org/mpris/MediaPlayer2"),
                       QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Seeked"), &listener,
                       SLOT(seeked(qlonglong)));
}

void TestDesktopDbus::open_uri_plays_only_media_data()
{
    // VIDEO and TEXT_MP4 are placeholders: the rows are built before init() makes the temporary
    // home, so the test body swaps in the real paths.
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("plays");
    QTest::newRow("a video") << "VIDEO" << true;
    QTest::newRow("a text file") << "file:///etc/passwd" << false;
    QTest::newRow("a file this user may not read") << "file:///etc/shadow" << false;
    QTest::newRow("text dressed as a video") << "TEXT_MP4" << false;
}

void TestDesktopDbus::open_uri_plays_only_media()
{
    QFETCH(QString, uri);
    QFETCH(bool, plays);
    const QString playing = write_fake_video(home_->path() + QStringLiteral("/playing.mp4"));
    // Something is already playing, so a refused file has a state it could disturb.
    w_->open_path(playing);
    QCOMPARE(player_->opened, playing);
    QFile text_mp4(home_->path() + QStringLiteral("/notes.mp4"));
    QVERIFY(text_mp4.open(QIODevice::WriteOnly));
    text_mp4.write("root:x:0:0:root:/root:/bin/bash\n");
    // Closed before the call so the text is on disk when the window looks at the file.
    text_mp4.close();
    const QString video = write_fake_video(home_->path() + QStringLiteral("/next.mkv"));
    if (uri == QLatin1String("VIDEO"))
        uri = QUrl::fromLocalFile(video).toString();
    else if (uri == QLatin1String("TEXT_MP4"))
        uri = QUrl::fromLocalFile(text_mp4.fileName()).toString();
    // Taken after the first video was opened, so any difference later comes from OpenUri.
    const QStringList recent_before = load_recent_videos();

    // A refused file still gets a normal reply; the refusal shows only in the window.
    QCOMPARE(call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("OpenUri"), {uri}).type(),
             QDBusMessage::ReplyMessage);
    if (plays) {
        QCOMPARE(player_->opened, video);
        return;
    }
    QCOMPARE(w_->statusBar()->currentMessage(), QStringLiteral("无法播放此文件"));
    QCOMPARE(player_->opened, playing);
    // The full list of opened files also rules out the refused one having been opened briefly and
    // then replaced.
    QCOMPARE(player_->opened_all, QStringList{playing});
    QCOMPARE(w_->session()->video_path(), playing);
    QCOMPARE(load_recent_videos(), recent_before);
}

QTEST_MAIN(TestDesktopDbus)
#include "test_desktop_dbus.moc"
