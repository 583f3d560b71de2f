#include "ai/sse_parser.h"

#include <QtTest>

using ai::SseEvent;
using ai::SseParser;

namespace {

// "event|data" per event, so a table row reads at a glance.
QStringList flat(const QList<SseEvent> &events)
{
    QStringList out;
    for (const SseEvent &e : events)
        out << e.event + QLatin1Char('|') + e.data;
    return out;
}

QStringList parse_in_chunks(const QByteArray &stream, qsizetype chunk)
{
    SseParser parser;
    QList<SseEvent> events;
    for (qsizetype i = 0; i < stream.size(); i += chunk)
        events += parser.feed(stream.mid(i, chunk));
    events += parser.finish();
    return flat(events);
}

} // namespace

class TestSseParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void same_events_however_cut_data();
    void same_events_however_cut();
};

void TestSseParser::same_events_however_cut_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("comments and [DONE]")
        << QByteArray(": keep-alive\n\ndata: {\"a\":1}\n\ndata:  [DONE] \n\n")
        << QStringList{"|{\"a\":1}", "|[DONE]"};
    QTest::newRow("CRLF breaks") << QByteArray("data: one\r\n\r\ndata: two\r\n\r\n")
                                 << QStringList{"|one", "|two"};
    QTest::newRow("bare CR breaks") << QByteArray("data: one\r\rdata: two\r") << QStringList{"|one", "|two"};
    QTest::newRow("event names last for their block")
        << QByteArray("event: content_block_delta\ndata: {\"t\":1}\n\ndata: plain\n\nevent: ping\ndata: {}\n")
        << QStringList{"content_block_delta|{\"t\":1}", "|plain", "ping|{}"};
    QTest::newRow("one document per line, no blank line")
        << QByteArray("data: {\"n\":1}\ndata: {\"n\":2}\n") << QStringList{"|{\"n\":1}", "|{\"n\":2}"};
    QTest::newRow("UTF-8 cut anywhere") << QByteArray("data: 你好，世界\n\n") << QStringList{"|你好，世界"};
    QTest::newRow("last line without a break")
        << QByteArray("data: a\n\ndata: tail") << QStringList{"|a", "|tail"};
    QTest::newRow("BOM, no blank after the colon, other fields")
        << QByteArray("\xEF\xBB\xBFid: 7\nretry: 100\ndata:x\nnot a field\n") << QStringList{"|x"};
}

void TestSseParser::same_events_however_cut()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    for (const qsizetype chunk : {stream.size(), qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7)})
        QVERIFY2(
            parse_in_chunks(stream, chunk) == expected,
            qPrintable(
                QStringLiteral("chunk %1: %2").arg(chunk).arg(parse_in_chunks(stream, chunk).join(" / "))));
}

QTEST_GUILESS_MAIN(TestSseParser)
#include "test_sse_parser.moc"
