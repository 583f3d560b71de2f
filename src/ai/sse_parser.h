#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Server-sent events as they arrive: bytes go in chunk by chunk, cut anywhere (inside a line,
// between "\r" and "\n", inside a UTF-8 sequence), and complete `data:` lines come out. Each
// data line is one event of its own (chat services send one JSON document per line, and some
// leave out the blank line between events); `event:` names the events that follow until the
// next blank line. Comment lines (":") and other fields are skipped.
namespace ai {

struct SseEvent {
    QString event; // the last "event:" before it in the same block, else empty
    QString data;  // the text after "data:", trimmed
    bool operator==(const SseEvent &other) const = default;
};

class SseParser {
public:
    // Parses what it can and keeps an unfinished line for the next call.
    QList<SseEvent> feed(const char *data, qsizetype size);
    QList<SseEvent> feed(const QByteArray &bytes) { return feed(bytes.constData(), bytes.size()); }
    // The body has ended: a last line without its line break still counts.
    QList<SseEvent> finish();

private:
    void take_line(const QByteArray &line, QList<SseEvent> &out);

    QByteArray pending_;
    QString event_;
    bool after_cr_ = false;
    bool at_start_ = true;
};

} // namespace ai
