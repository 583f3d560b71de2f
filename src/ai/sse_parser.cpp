#include "ai/sse_parser.h"

namespace ai {

QList<SseEvent> SseParser::feed(const char *data, qsizetype size)
{
    QList<SseEvent> out;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (after_cr_) {
            after_cr_ = false;
            // "\r\n" is one line break even when a chunk ends between the two.
            if (c == '\n')
                continue;
        }
        if (c == '\r' || c == '\n') {
            after_cr_ = c == '\r';
            take_line(pending_, out);
            pending_.clear();
        } else {
            pending_.append(c);
        }
    }
    return out;
}

QList<SseEvent> SseParser::finish()
{
    QList<SseEvent> out;
    if (!pending_.isEmpty())
        take_line(pending_, out);
    pending_.clear();
    return out;
}

void SseParser::take_line(const QByteArray &raw, QList<SseEvent> &out)
{
    QByteArray line = raw;
    if (at_start_) {
        at_start_ = false;
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
    }
    if (line.isEmpty()) {
        event_.clear();
        return;
    }
    if (line.startsWith("data:")) {
        out.append({event_, QString::fromUtf8(line.mid(5)).trimmed()});
    } else if (line.startsWith("event:")) {
        event_ = QString::fromUtf8(line.mid(6)).trimmed();
    }
}

} // namespace ai
