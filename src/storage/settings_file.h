#pragma once

// The settings file itself, for the store and the locked write path; nothing else reads or
// writes the file.

#include "storage/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>

// Stored values that could not be decrypted (key file moved, another machine or user), by
// path ("key" or "ai_profiles/NAME"). They read as empty, but are written back untouched until
// a new value is entered, so one unrelated save cannot erase them for good.
using UnreadableCredentials = std::map<QString, std::string>;

// What a stat of the file tells without reading it; equal stamps mean the same content unless
// the file was rewritten in place within the file system's time granularity (see `racy`).
struct FileStamp {
    bool exists = false;
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0;
    qint64 size = 0;
    quint64 inode = 0;
    quint64 device = 0;
    bool operator==(const FileStamp &) const = default;
};

FileStamp stamp_of_file(const QString &path);

// The file as the program sees it: defaults filled in, credentials decrypted, older values
// migrated, the one-time word-card change applied; `needs_word_migration` tells that this
// change is not in the file yet. `bytes` and `stamp` describe exactly what was parsed.
struct SettingsFileRead {
    Settings values;
    UnreadableCredentials unreadable;
    bool needs_word_migration = false;
    QByteArray bytes;
    FileStamp stamp;
};
SettingsFileRead read_settings_file();

// Writes atomically (temporary file, fsync, rename), credentials protected; throws on failure.
// Returns the bytes written.
QByteArray write_settings_file(const Settings &settings, const UnreadableCredentials &unreadable);

// Defaults for missing keys and the upgrades of older values, as a read applies them.
void complete_settings(Settings &settings);

// Every credential value of the mapping (top-level keys and the api_key of every AI profile).
template <typename Fn> void for_each_credential(Settings &s, Fn fn)
{
    for (auto it = s.begin(); it != s.end(); ++it) {
        if (is_credential_key(it.key()) && it.value().is_string())
            fn(QString::fromStdString(it.key()), it.value());
    }
    auto profiles = s.find("ai_profiles");
    if (profiles != s.end() && profiles->is_object()) {
        for (auto it = profiles->begin(); it != profiles->end(); ++it) {
            if (!it.value().is_object())
                continue;
            auto key = it.value().find("api_key");
            if (key != it.value().end() && key->is_string())
                fn(QStringLiteral("ai_profiles/") + QString::fromStdString(it.key()), *key);
        }
    }
}

// One parsed state of the file, shared read-only between threads.
struct SettingsSnapshot {
    QString identity; // the settings file and the credential key file it was read with
    FileStamp stamp;
    QByteArray bytes; // the file's content, to tell a same-stamp rewrite apart
    qint64 read_at_ns = 0;
    Settings values;
    UnreadableCredentials unreadable;
    QStringList unreadable_keys;
    quint64 generation = 0;
};

// The copy a read gets: current, or re-read when the file changed (see SettingsStore).
std::shared_ptr<const SettingsSnapshot> settings_snapshot();

// Read (from the copy when the file is unchanged), `change`, write and update the copy, all
// under the in-process lock and the file lock.
bool locked_settings_update(const std::function<void(Settings &)> &change);
