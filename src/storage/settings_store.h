#pragma once

#include <QObject>
#include <QStringList>

class QThread;

// The one copy of the settings in this process, parsed and decrypted. load_settings() answers
// from it and goes back to the file only when a stat says the file changed (another process
// wrote it); update_settings changes the file and the copy together under the write lock.
//
// `changed` names the top-level keys whose values differ, after a write from any thread or
// after another process's change was read. It is emitted on the thread that saw the change;
// a receiver connected with a context object gets it on that object's thread.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    static SettingsStore &instance();

    // From then on a read on `thread` never parses or decrypts once a copy exists: a change
    // another process made is read on a worker, and this thread sees it with `changed`
    // (meanwhile it keeps getting the previous copy). The program names its interface thread.
    void set_interface_thread(QThread *thread);

Q_SIGNALS:
    void changed(const QStringList &keys);

private:
    SettingsStore() = default;
};
