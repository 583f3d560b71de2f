#pragma once

#include <QDialog>
#include <QList>

class ModelDownloadRow;
class QLabel;

// "下载本地模型": one row per optional local model. Downloads run on threads of their own
// that outlive the window: closing it only lets go of them, reopening it takes them up again.
class ModelDownloadDialog : public QDialog {
    Q_OBJECT
public:
    explicit ModelDownloadDialog(QWidget *parent = nullptr);
    const QList<ModelDownloadRow *> &rows() const { return rows_; }
    QLabel *location = nullptr;

    void done(int result) override;

private:
    QList<ModelDownloadRow *> rows_;
};
