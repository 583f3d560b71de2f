#include "storage/settings_file.h"

#include "storage/credential_store.h"

#include <QFile>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

FileStamp stamp_of(const struct stat &st)
{
    FileStamp s;
    s.exists = true;
    s.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctime_ns = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.size = qint64(st.st_size);
    s.inode = quint64(st.st_ino);
    s.device = quint64(st.st_dev);
    return s;
}

} // namespace

FileStamp stamp_of_file(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return stamp_of(st);
}

void complete_settings(Settings &settings)
{
    for (const auto &[key, value] : default_settings().items()) {
        if (!settings.contains(key))
            settings[key] = value;
    }
    migrate_settings(settings);
}

SettingsFileRead read_settings_file()
{
    SettingsFileRead read;
    const QString path = settings_path();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) {
            read.values = default_settings();
            return read;
        }
    } else {
        // The stamp of the opened file, not of the name: a writer renaming a new file into
        // place meanwhile cannot pair its stamp with these bytes.
        struct stat st {};
        if (::fstat(file.handle(), &st) == 0)
            read.stamp = stamp_of(st);
        read.bytes = file.readAll();
        file.close();
    }
    Settings loaded =
        Settings::parse(read.bytes.constData(), read.bytes.constData() + read.bytes.size(), nullptr, false);
    // A file that parses but is not an object has no key we could use; it is set aside like a
    // corrupt one so nothing the learner had is overwritten.
    if (!loaded.is_object()) {
        const QString bak = path + QStringLiteral(".bak");
        ::rename(QFile::encodeName(path).constData(), QFile::encodeName(bak).constData());
        return SettingsFileRead{default_settings(), {}, false, {}, {}};
    }

    read.needs_word_migration = !loaded.contains("_word_auto_default_migrated");
    for_each_credential(loaded, [&](const QString &where, Settings &value) {
        const std::string stored = value.get<std::string>();
        const QString text = QString::fromStdString(stored);
        if (!is_protected_value(text))
            return;
        const auto plain = unprotect_value(text);
        if (!plain)
            read.unreadable[where] = stored;
        value = plain.value_or(QString()).toStdString();
    });
    complete_settings(loaded);
    if (read.needs_word_migration) {
        loaded["word_auto_show"] = true;
        loaded["word_auto_pronounce"] = true;
    }
    read.values = std::move(loaded);
    return read;
}

QByteArray write_settings_file(const Settings &settings, const UnreadableCredentials &unreadable)
{
    const QString path = settings_path();
    const QString tmp = path + QStringLiteral(".tmp");
    Settings out = settings;
    for_each_credential(out, [&](const QString &where, Settings &value) {
        const QString plain = QString::fromStdString(value.get<std::string>());
        if (plain.trimmed().isEmpty()) {
            if (auto kept = unreadable.find(where); kept != unreadable.end())
                value = kept->second;
        } else if (!is_protected_value(plain)) {
            value = protect_value(plain).toStdString();
        }
    });
    const std::string text = out.dump(2, ' ', false, Settings::error_handler_t::replace);

    QFile file(tmp);
    try {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(file.errorString().toStdString());
        if (file.write(text.data(), qint64(text.size())) != qint64(text.size()))
            throw std::runtime_error(file.errorString().toStdString());
        if (!file.flush() || ::fsync(file.handle()) != 0)
            throw std::runtime_error("flush failed");
        file.close();
        if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0)
            throw std::runtime_error(std::strerror(errno));
    } catch (...) {
        file.close();
        QFile::remove(tmp);
        throw;
    }
    return QByteArray(text.data(), qsizetype(text.size()));
}
