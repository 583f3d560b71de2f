#pragma once

// Model downloads that outlive the window that started them: one thread per model key
// ("whisper:" + name, "wav2vec2", "opus", "piper"), kept in one process-wide list.

#include "models/model_download.h"

#include <QThread>

#include <atomic>
#include <functional>

class ModelDownloadTask : public QThread {
    Q_OBJECT
public:
    using Job = std::function<void(const model_download::ProgressFn &, model_download::StopFlag)>;
    ModelDownloadTask(QString key, Job job);
    const QString &key() const { return key_; }
    // Asks the job to stop; a read waiting on the network ends at once.
    void request_stop() { stop_ = true; }

Q_SIGNALS:
    void progress(qint64 done, qint64 total);
    void succeeded();
    void failed(const QString &message);

protected:
    void run() override;

private:
    QString key_;
    Job job_;
    std::atomic<bool> stop_{false};
};

// The running download of a key, or null (GUI thread only).
ModelDownloadTask *running_download(const QString &key);
// The running download of the key, or a new one, started, that leaves the list when it ends
// and is deleted after that. Never delete the returned task yourself.
ModelDownloadTask *start_download(const QString &key, ModelDownloadTask::Job job);
// The job behind a row key of the download window.
ModelDownloadTask::Job download_job(const QString &key, bool force_verify);
// At program exit: asks every download to stop and waits up to timeout_ms for each. A thread
// still running after that is left alone (never deleted while it runs); its part file stays.
void stop_all_downloads(int timeout_ms = 6000);
