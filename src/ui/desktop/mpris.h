#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QVariantMap>

class DesktopController;

// Media keys, the desktop's sound menu and other players' remotes reach the main window
// through the session bus. Without a session bus nothing is registered and nothing happens.
class Mpris : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kService = "org.mpris.MediaPlayer2.corvane";
    static constexpr const char *kPath = "/org/mpris/MediaPlayer2";

    explicit Mpris(DesktopController *desktop);
    ~Mpris() override;
    bool registered() const { return registered_; }

    DesktopController *desktop() const { return desktop_; }
    QVariantMap metadata() const;
    QString playback_status() const;
    qlonglong position_us() const;
    // Tells listeners which properties changed, with their new values.
    void notify(const QString &interface, const QVariantMap &changed);

private:
    DesktopController *desktop_;
    bool registered_ = false;
};

// org.mpris.MediaPlayer2: who we are.
class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ can_quit)
    Q_PROPERTY(bool CanRaise READ can_raise)
    Q_PROPERTY(bool HasTrackList READ has_track_list)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktop_entry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ uri_schemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ mime_types)
public:
    explicit MprisRoot(Mpris *owner);
    bool can_quit() const { return true; }
    bool can_raise() const { return true; }
    bool has_track_list() const { return false; }
    QString identity() const;
    QString desktop_entry() const { return QStringLiteral("corvane"); }
    QStringList uri_schemes() const { return {QStringLiteral("file")}; }
    QStringList mime_types() const;

public Q_SLOTS:
    void Raise();
    void Quit();

private:
    Mpris *owner_;
};

// org.mpris.MediaPlayer2.Player: the transport.
class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playback_status)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ has_video)
    Q_PROPERTY(bool CanPause READ has_video)
    Q_PROPERTY(bool CanSeek READ has_video)
    Q_PROPERTY(bool CanControl READ yes)
public:
    explicit MprisPlayer(Mpris *owner);
    QString playback_status() const { return owner_->playback_status(); }
    QVariantMap metadata() const { return owner_->metadata(); }
    qlonglong position() const { return owner_->position_us(); }
    double rate() const { return 1.0; }
    double volume() const { return 1.0; }
    bool no() const { return false; }
    bool yes() const { return true; }
    bool has_video() const;

public Q_SLOTS:
    void PlayPause();
    void Play();
    void Pause();
    void Stop();
    void Next() {}
    void Previous() {}
    void Seek(qlonglong offset_us);
    void SetPosition(const QDBusObjectPath &track, qlonglong position_us);
    void OpenUri(const QString &uri);

Q_SIGNALS:
    void Seeked(qlonglong position_us);

private:
    void seek_to(double seconds);

    Mpris *owner_;
};
