#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

// Points HOME (and the XDG data folder) at a fresh empty folder for the lifetime of the
// object, so ~/CorvaneDesktop and the credential key file are the test's own.
class TempHome {
public:
    TempHome()
    {
        old_home_ = qgetenv("HOME");
        old_xdg_ = qgetenv("XDG_DATA_HOME");
        had_xdg_ = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("HOME", QFile::encodeName(dir_.path()));
        qunsetenv("XDG_DATA_HOME");
    }
    ~TempHome()
    {
        qputenv("HOME", old_home_);
        if (had_xdg_)
            qputenv("XDG_DATA_HOME", old_xdg_);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    QString path() const { return dir_.path(); }
    QString data(const QString &relative = {}) const
    {
        return dir_.path() + QStringLiteral("/CorvaneDesktop") + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
    }

private:
    QTemporaryDir dir_;
    QByteArray old_home_, old_xdg_;
    bool had_xdg_ = false;
};
