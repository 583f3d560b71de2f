#pragma once

#include "ai/ai_chat_client.h"

#include <QThread>

#include <atomic>

namespace ai {

// One question answered the way the sidebar wants it: streamed first, so the first words show
// as early as the service sends them; a whole-answer request when streaming fails before any
// text or brings none. A stream that breaks off after text keeps that text and says so.
struct Answer {
    QString text; // the answer (what streamed in, or the whole answer)
    bool streamed = false;
    QString cut_reason; // set when the stream broke off mid-answer: why
};
Answer answer_question(const QString &prompt, const ChatHistory &history, const QString &premise,
                       const PieceSink &on_piece, const std::atomic<bool> *cancel = nullptr);

// Appended to an answer that was cut: "（回答中途中断：{reason}）".
QString cut_notice(const QString &reason);

// The message of a question that was stopped.
inline constexpr const char *CANCELLED_MESSAGE = "回答已取消";

// One question on a thread of its own. Signals reach the object's own (GUI) thread queued:
// `chunk` for every streamed piece, then exactly one of `reply_ready` (the complete answer;
// authoritative, it replaces what streamed in) and `error`. cancel() stops the transfer at
// once and no piece is emitted after it; the run then ends with error(CANCELLED_MESSAGE).
// Deleting a running worker cancels it and waits for its thread.
class AiChatWorker : public QThread {
    Q_OBJECT
public:
    explicit AiChatWorker(QString prompt, ChatHistory history = {}, QString premise = {},
                          QObject *parent = nullptr);
    ~AiChatWorker() override;

    const QString &prompt() const { return prompt_; }
    // Any thread.
    void cancel();

Q_SIGNALS:
    void chunk(const QString &text);
    void reply_ready(const QString &text);
    void error(const QString &message);

protected:
    void run() override;

private:
    const QString prompt_;
    const ChatHistory history_;
    const QString premise_;
    std::atomic<bool> cancelled_{false};
};

} // namespace ai
