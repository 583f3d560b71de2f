#include "ai/ai_chat_worker.h"

#include "utils/app_error.h"

namespace ai {

namespace {

bool is_set(const std::atomic<bool> *flag) { return flag && flag->load(); }

} // namespace

Answer answer_question(const QString &prompt, const ChatHistory &history, const QString &premise,
                       const PieceSink &on_piece, const std::atomic<bool> *cancel)
{
    Answer answer;
    answer.streamed = true;
    QString stream_failure;
    try {
        chat_stream(
            prompt, history, premise,
            [&](const QString &piece) {
                answer.text += piece;
                on_piece(piece);
            },
            cancel);
    } catch (...) {
        stream_failure = current_exception_message();
    }
    if (is_set(cancel))
        throw AppError(QString::fromUtf8(CANCELLED_MESSAGE));
    if (!answer.text.trimmed().isEmpty()) {
        answer.cut_reason = stream_failure;
        return answer;
    }
    // Nothing worth keeping came through the stream (a proxy that breaks streaming, a service
    // that only answers whole): ask once more for the whole answer.
    try {
        return {chat(prompt, history, premise, cancel), false, {}};
    } catch (...) {
        if (is_set(cancel))
            throw AppError(QString::fromUtf8(CANCELLED_MESSAGE));
        throw;
    }
}

QString cut_notice(const QString &reason) { return QStringLiteral("（回答中途中断：%1）").arg(reason); }

AiChatWorker::AiChatWorker(QString prompt, ChatHistory history, QString premise, QObject *parent)
    : QThread(parent), prompt_(std::move(prompt)), history_(std::move(history)), premise_(std::move(premise))
{
}

AiChatWorker::~AiChatWorker()
{
    cancel();
    wait();
}

void AiChatWorker::cancel() { cancelled_ = true; }

void AiChatWorker::run()
{
    // Pieces arrive inside the transfer's callbacks: they are copied and handed to the
    // object's own thread, where a cancel that came meanwhile still holds them back.
    const auto on_piece = [this](const QString &piece) {
        QMetaObject::invokeMethod(
            this,
            [this, piece] {
                if (!cancelled_)
                    Q_EMIT chunk(piece);
            },
            Qt::QueuedConnection);
    };
    QString reply, failure;
    bool ok = false;
    try {
        const Answer answer = answer_question(prompt_, history_, premise_, on_piece, &cancelled_);
        reply = answer.cut_reason.isEmpty()
                    ? answer.text
                    : answer.text + QStringLiteral("\n\n") + cut_notice(answer.cut_reason);
        ok = true;
    } catch (...) {
        failure = current_exception_message();
    }
    QMetaObject::invokeMethod(
        this,
        [this, ok, reply, failure] {
            if (ok)
                Q_EMIT reply_ready(reply);
            else
                Q_EMIT error(failure);
        },
        Qt::QueuedConnection);
}

} // namespace ai
