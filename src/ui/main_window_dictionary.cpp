#include "learning/dictionary/dict_offline.h"
#include "storage/settings.h"
#include "ui/main_window.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"
#include "utils/worker.h"

#include <QPointer>

void MainWindow::_prepare_offline_dictionary()
{
    const QString source = setting_string(load_settings(), "dictionary_source", QStringLiteral("free_dict"));
    if (source != QLatin1String(dict_offline::SOURCE_ID))
        return;
    QPointer<MainWindow> window(this);
    // Called only while the index is being built; a current index says nothing.
    const offline_index::Progress progress = [window](int percent, const QString &stage) {
        QMetaObject::invokeMethod(
            window,
            [window, percent, stage] {
                if (window)
                    window->show_status(QStringLiteral("%1… %2%").arg(stage).arg(percent),
                                        percent >= 100 ? 3000 : 0);
            },
            Qt::QueuedConnection);
    };
    auto *worker = track(new Worker([progress]() -> QVariant {
        dict_offline::find(QStringLiteral("a"), progress);
        return {};
    }));
    connect(worker, &Worker::error, this, [this](const QString &message) {
        log_error(QStringLiteral("离线词典不可用：") + message);
        show_status(QStringLiteral("离线词典不可用：%1").arg(message), 8000);
    });
    worker->start();
}
