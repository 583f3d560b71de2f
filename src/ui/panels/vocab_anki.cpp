// The vocabulary book's card actions: the package export and the send to a running card
// program. Both cut media with ffmpeg, which takes seconds per word, so they run on a worker.
#include "ui/panels/vocab_panel.h"

#include "learning/anki/anki_connect.h"
#include "learning/anki/anki_package.h"
#include "storage/vocab_store.h"
#include "utils/app_error.h"
#include "utils/worker.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QTableWidget>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

void VocabPanel::export_apkg()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出 Anki 卡片包"),
                                                      QDir::homePath() + QStringLiteral("/生词本.apkg"),
                                                      QStringLiteral("Anki 卡片包 (*.apkg)"));
    if (!path.isEmpty())
        export_apkg_to(path.endsWith(QStringLiteral(".apkg"), Qt::CaseInsensitive)
                           ? path
                           : path + QStringLiteral(".apkg"));
}

void VocabPanel::export_apkg_to(const QString &path)
{
    auto *progress = new QProgressDialog(QStringLiteral("正在制作卡片（截取句子音频和画面）…"),
                                         QStringLiteral("取消"), 0, 0, this);
    progress->setWindowTitle(QStringLiteral("导出 Anki 卡片包"));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    connect(progress, &QProgressDialog::canceled, this, [cancel] { *cancel = true; });
    QPointer<QProgressDialog> shown(progress);
    // The worker object lives on the GUI thread until its task has finished: progress hops
    // through it, and the dialog (which the learner may close) is only looked at there.
    auto self = std::make_shared<Worker *>(nullptr);
    auto *worker = new Worker([path, cancel, shown, self]() -> QVariant {
        const anki::ExportSummary s = anki::export_apkg(
            path,
            [shown, self](int done, int total) {
                QMetaObject::invokeMethod(
                    *self,
                    [shown, done, total] {
                        if (shown) {
                            shown->setMaximum(total);
                            shown->setValue(done);
                        }
                    },
                    Qt::QueuedConnection);
            },
            [cancel] { return cancel->load(); });
        return s.cancelled ? QStringLiteral("已取消导出") : s.summary_line() + QStringLiteral("\n") + path;
    });
    auto finish = [this, shown](const QString &text, bool failed) {
        if (shown)
            shown->close();
        if (failed)
            QMessageBox::warning(this, QStringLiteral("导出 Anki 卡片包"),
                                 QStringLiteral("导出失败：%1").arg(text));
        else
            QMessageBox::information(this, QStringLiteral("导出 Anki 卡片包"), text);
    };
    connect(worker, &Worker::result, this, [finish](const QVariant &v) { finish(v.toString(), false); });
    connect(worker, &Worker::error, this, [finish](const QString &m) { finish(m, true); });
    *self = worker;
    progress->show();
    track(worker)->start();
}

void VocabPanel::send_selected_to_anki()
{
    const int row = table_->currentRow();
    if (row < 0 || !table_->selectionModel()->hasSelection()) {
        QMessageBox::information(this, QStringLiteral("发送到 Anki"),
                                 QStringLiteral("请先在表格中选择一个单词"));
        return;
    }
    const qint64 id = id_of_row(row);
    auto *worker = new Worker([id]() -> QVariant {
        const auto item = vocab::get_word_by_id(id);
        if (!item)
            throw AppError(QStringLiteral("这个单词已不在生词本中"));
        QTemporaryDir media;
        const anki::Note note = anki::prepare_note(*item, media.path());
        anki::send_note(note);
        return note.missing_media.isEmpty() ? QStringLiteral("已发送到 Anki：%1").arg(item->word)
                                            : QStringLiteral("已发送到 Anki：%1（没有音频和画面：%2）")
                                                  .arg(item->word, note.missing_media);
    });
    connect(worker, &Worker::result, this, [this](const QVariant &v) {
        QMessageBox::information(this, QStringLiteral("发送到 Anki"), v.toString());
    });
    connect(worker, &Worker::error, this,
            [this](const QString &m) { QMessageBox::warning(this, QStringLiteral("发送到 Anki"), m); });
    track(worker)->start();
}
