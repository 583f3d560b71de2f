// Runs inside its own private session bus (dbus-run-session), never the desktop's.
#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "ui/main_window.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QtTest>

// The desktop's screensaver as the program sees it: hands out cookies, records what it is told.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QList<uint> inhibited, released;
    uint next = 41;
    int held() const { return inhibited.size() - released.size(); }

public Q_SLOTS:
    uint Inhibit(const QString &, const QString &)
    {
        inhibited << ++next;
        return next;
    }
    void UnInhibit(uint cookie) { released << cookie; }
};

class TestDesktopDbus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void play_pause_from_the_bus_toggles_playback();
    void metadata_names_the_video();
    void screen_stays_awake_only_while_playing();

private:
    QDBusMessage call(const QString &interface, const QString &method, const QVariantList &args = {});
    QVariant property(const QString &name);

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    FakePlayer *player_ = nullptr;
    // A second connection plays the other programs on the bus: a call from the window's own
    // connection would never leave the process.
    QDBusConnection client_{QString()};
    FakeScreenSaver screensaver_;
};

void TestDesktopDbus::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("no private session bus (run under dbus-run-session)");
    client_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    QVERIFY(client_.isConnected());
    QVERIFY(client_.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screensaver_,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(client_.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
}

void TestDesktopDbus::init()
{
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

QVariant TestDesktopDbus::property(const QString &name)
{
    const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {QStringLiteral("org.mpris.MediaPlayer2.Player"), name});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

void TestDesktopDbus::play_pause_from_the_bus_toggles_playback()
{
    w_->_play_video(QStringLiteral("/videos/clip.mp4"), QStringLiteral("clip.mp4"));
    player_->playing = true;
    QTRY_COMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));

    QCOMPARE(call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlayPause")).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(player_->toggles, 1);
    QVERIFY(!player_->playing);
    QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));

    call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("PlayPause"));
    QVERIFY(player_->playing);
}

void TestDesktopDbus::metadata_names_the_video()
{
    QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
    w_->_play_video(QStringLiteral("/videos/第一集 clip.mkv"), QStringLiteral("第一集 clip.mkv"));
    player_->length = 90500;
    const QVariantMap metadata = qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")));
    QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("第一集 clip.mkv"));
    QCOMPARE(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 90500000LL);

    // A position past the end of the video is ignored, one inside it is sought to.
    const QVariant track = metadata.value(QStringLiteral("mpris:trackid"));
    call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("SetPosition"),
         {track, qlonglong(200000000)});
    call(QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("SetPosition"),
         {track, qlonglong(30000000)});
    QCOMPARE(player_->seeks.value(player_->seeks.size() - 1), int64_t(30000));
    QVERIFY(!player_->seeks.contains(200000));
}

void TestDesktopDbus::screen_stays_awake_only_while_playing()
{
    const int before = screensaver_.held();
    w_->_play_video(QStringLiteral("/videos/clip.mp4"), QStringLiteral("clip.mp4"));
    player_->playing = true;
    QTRY_COMPARE(screensaver_.held(), before + 1);
    player_->playing = false;
    QTRY_COMPARE(screensaver_.held(), before);
    QCOMPARE(screensaver_.released.last(), screensaver_.inhibited.last());

    player_->playing = true;
    QTRY_COMPARE(screensaver_.held(), before + 1);
    player_->playing = false;
    player_->ended = true;
    QTRY_COMPARE(screensaver_.held(), before);
}

QTEST_MAIN(TestDesktopDbus)
#include "test_desktop_dbus.moc"
