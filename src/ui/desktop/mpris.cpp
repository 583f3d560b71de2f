#include "ui/desktop/mpris.h"

#include "ui/controllers/desktop_controller.h"
#include "ui/desktop/session_bus.h"
#include "ui/player/vlc_widget.h"
#include "ui/session/study_session.h"
#include "utils/app_info.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// One video at a time: its id only has to differ from "no track".
QDBusObjectPath track_id() { return QDBusObjectPath(QStringLiteral("/org/corvane/track/current")); }

QString title_of(const QString &path)
{
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))
        return path;
    return QFileInfo(path).fileName();
}

} // namespace

Mpris::Mpris(DesktopController *desktop) : QObject(desktop), desktop_(desktop)
{
    new MprisRoot(this);
    new MprisPlayer(this);
    if (!desktop_bus::available())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    registered_ = bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAdaptors)
                  && bus.registerService(QString::fromLatin1(kService));
    VlcWidget *video = desktop->video();
    connect(video, &VlcWidget::paused_changed, this, [this] {
        notify(kPlayerInterface, {{QStringLiteral("PlaybackStatus"), playback_status()}});
    });
    connect(video, &VlcWidget::duration_changed, this, [this] {
        notify(kPlayerInterface, {{QStringLiteral("Metadata"), metadata()}});
    });
    connect(video, &VlcWidget::file_loaded, this, [this] {
        notify(kPlayerInterface, {{QStringLiteral("Metadata"), metadata()}});
    });
    connect(video, &VlcWidget::ended, this, [this] {
        notify(kPlayerInterface, {{QStringLiteral("PlaybackStatus"), playback_status()}});
    });
}

Mpris::~Mpris()
{
    if (registered_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QString::fromLatin1(kService));
        bus.unregisterObject(QString::fromLatin1(kPath));
    }
}

QVariantMap Mpris::metadata() const
{
    if (desktop_->session()->video_path().isEmpty())
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(QStringLiteral(
                                                      "/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
    QVariantMap map{{QStringLiteral("mpris:trackid"), QVariant::fromValue(track_id())},
                    {QStringLiteral("xesam:title"), title_of(desktop_->session()->video_path())}};
    const double length = desktop_->video()->duration();
    if (length > 0)
        map.insert(QStringLiteral("mpris:length"), qlonglong(length * 1e6));
    if (!desktop_->session()->video_address().startsWith(QLatin1String("http")))
        map.insert(QStringLiteral("xesam:url"),
                   QUrl::fromLocalFile(desktop_->session()->video_address()).toString());
    return map;
}

QString Mpris::playback_status() const
{
    if (desktop_->session()->video_path().isEmpty())
        return QStringLiteral("Stopped");
    return desktop_->video()->is_playing() ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

qlonglong Mpris::position_us() const { return qlonglong(desktop_->video()->current_time() * 1e6); }

void Mpris::notify(const QString &interface, const QVariantMap &changed)
{
    if (!registered_)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << interface << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

MprisRoot::MprisRoot(Mpris *owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

QString MprisRoot::identity() const { return QString::fromUtf8(APP_TITLE_ZH); }

QStringList MprisRoot::mime_types() const
{
    return {QStringLiteral("video/mp4"),       QStringLiteral("video/x-matroska"),
            QStringLiteral("video/webm"),      QStringLiteral("video/x-msvideo"),
            QStringLiteral("video/quicktime"), QStringLiteral("video/x-flv")};
}

void MprisRoot::Raise() { owner_->desktop()->open_handed_files({}); }

void MprisRoot::Quit() { owner_->desktop()->quit(); }

MprisPlayer::MprisPlayer(Mpris *owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

bool MprisPlayer::has_video() const { return !owner_->desktop()->session()->video_path().isEmpty(); }

void MprisPlayer::PlayPause()
{
    if (has_video())
        owner_->desktop()->video()->pause();
}

void MprisPlayer::Play()
{
    if (has_video())
        owner_->desktop()->video()->resume();
}

void MprisPlayer::Pause() { owner_->desktop()->video()->pause_only(); }

// Stopping keeps the video open at its start: the learner's subtitles and place stay loaded.
void MprisPlayer::Stop()
{
    VlcWidget *video = owner_->desktop()->video();
    // An ended video is stopped already; a seek would start it over.
    if (video->core().has_ended())
        return;
    video->pause_only();
    video->seek(0);
}

void MprisPlayer::Seek(qlonglong offset_us)
{
    if (has_video())
        seek_to(owner_->desktop()->video()->current_time() + double(offset_us) / 1e6);
}

void MprisPlayer::SetPosition(const QDBusObjectPath &track, qlonglong position_us)
{
    if (has_video() && track == track_id())
        seek_to(double(position_us) / 1e6);
}

// A remote may send any 64-bit number: the place is kept inside the video (past the end is the
// end), and computed in floating point so no sum overflows. With the length still unknown there
// is nothing to keep it inside, and the request is dropped.
void MprisPlayer::seek_to(double seconds)
{
    VlcWidget *video = owner_->desktop()->video();
    const double length = video->duration();
    if (length <= 0)
        return;
    const double target = std::clamp(seconds, 0.0, length);
    video->seek(target);
    Q_EMIT Seeked(qlonglong(std::llround(target * 1e6)));
}

void MprisPlayer::OpenUri(const QString &uri)
{
    const QUrl url(uri);
    if (url.isLocalFile())
        owner_->desktop()->open_handed_files({url.toLocalFile()});
}
