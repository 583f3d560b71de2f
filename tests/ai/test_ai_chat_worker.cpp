#include "ai/ai_chat_worker.h"
#include "fakes/fake_ai_service.h"
#include "fakes/raw_tcp_server.h"
#include "fakes/temp_home.h"

#include <QPointer>
#include <QtTest>

namespace {

// A streamed answer that breaks off after two pieces: the last chunk of the body never comes.
std::string cut_stream()
{
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const char *piece : {"Hello", " there"}) {
        const std::string event =
            std::string("data: {\"choices\":[{\"delta\":{\"content\":\"") + piece + "\"}}]}\n\n";
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", event.size());
        reply += size + event + "\r\n";
    }
    return reply;
}

// Everything a worker said, in order: "chunk:…", "reply:…", "error:…".
struct Transcript {
    QStringList events;
    bool done = false;
    int chunks() const { return int(events.filter(QRegularExpression(QStringLiteral("^chunk:"))).size()); }
};

void record(ai::AiChatWorker *w, Transcript &t)
{
    QObject::connect(w, &ai::AiChatWorker::chunk, w,
                     [&t](const QString &s) { t.events << QStringLiteral("chunk:") + s; });
    QObject::connect(w, &ai::AiChatWorker::reply_ready, w, [&t](const QString &s) {
        t.events << QStringLiteral("reply:") + s;
        t.done = true;
    });
    QObject::connect(w, &ai::AiChatWorker::error, w, [&t](const QString &s) {
        t.events << QStringLiteral("error:") + s;
        t.done = true;
    });
}

} // namespace

class TestAiChatWorker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void cut_stream_keeps_what_arrived();
    void silent_service_is_given_up();
    void cancel_stops_at_once();
    void deleting_mid_stream_is_safe();

private:
    void use(const QString &base, const QString &key = QStringLiteral("sk-test-0001"))
    {
        put_settings(
            {{"ai_provider", "generic"}, {"base_url", base.toStdString()}, {"api_key", key.toStdString()}});
    }
    Transcript run(const QString &prompt = QStringLiteral("Q"))
    {
        Transcript t;
        ai::AiChatWorker w(prompt, {{"user", "q0"}, {"assistant", "a0"}}, QStringLiteral("老友记"));
        record(&w, t);
        w.start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(t.done, 20000); }();
        w.wait();
        return t;
    }

    std::unique_ptr<FakeAiService> fake_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<FastServiceClock> clock_;
};

void TestAiChatWorker::init()
{
    fake_ = std::make_unique<FakeAiService>();
    home_ = std::make_unique<TempHome>();
    clock_ = std::make_unique<FastServiceClock>();
}

void TestAiChatWorker::cleanup()
{
    clock_.reset();
    home_.reset();
    fake_.reset();
}

void TestAiChatWorker::answers_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<bool>>("streamed"); // the "stream" field of each request made
    QTest::newRow("streamed") << "ok"
                              << "sk-test-0001"
                              << QStringList{"chunk:Hello", "chunk:, ", "chunk:世界", "chunk:!",
                                             "reply:Hello, 世界!"}
                              << QList<bool>{true};
    QTest::newRow("stream without text, then whole")
        << "empty-stream"
        << "sk-test-0001" << QStringList{"reply:整段回答 whole answer"} << QList<bool>{true, false};
    QTest::newRow("wrong key") << "ok"
                               << "sk-wrong-1"
                               << QStringList{"error:AI 请求失败：HTTP 401，API Key 无效或已过期；"
                                              "服务器说明：Incorrect API key provided: Bearer ***"}
                               << QList<bool>{true, false};
}

void TestAiChatWorker::answers()
{
    QFETCH(QString, scenario);
    QFETCH(QString, key);
    QFETCH(QStringList, events);
    QFETCH(QList<bool>, streamed);
    use(fake_->base(scenario.toStdString()), key);
    QCOMPARE(run().events, events);
    QList<bool> made;
    for (const auto &s : fake_->seen())
        made << s.body.value("stream", false);
    QCOMPARE(made, streamed);
}

void TestAiChatWorker::cut_stream_keeps_what_arrived()
{
    RawTcpServer server(cut_stream());
    use(QString::fromStdString(server.base()));
    QCOMPARE(run().events, QStringList({"chunk:Hello", "chunk: there",
                                        "reply:Hello there\n\n（回答中途中断：网络连接中断）"}));
    // What arrived is the answer: no second request for a whole one.
    QCOMPARE(server.connections(), 1);
}

void TestAiChatWorker::silent_service_is_given_up()
{
    // Read time-outs of 0.9 s (streamed) and 0.6 s (whole) instead of 90 s and 60 s.
    clock_.reset(); // one clock at a time: a clock going puts the real one back
    clock_ = std::make_unique<FastServiceClock>(0.01);
    use(fake_->base("silent"));
    QCOMPARE(run().events, QStringList({"error:AI 请求失败：网络请求超时（读取数据超时）"}));
    QCOMPARE(fake_->seen().size(), size_t(2));
}

void TestAiChatWorker::cancel_stops_at_once()
{
    use(fake_->base("endless"));
    Transcript t;
    ai::AiChatWorker w(QStringLiteral("Q"));
    record(&w, t);
    // Cancelled while the second piece is handled: pieces already on their way are held back.
    connect(&w, &ai::AiChatWorker::chunk, &w, [&] {
        if (t.chunks() == 2)
            w.cancel();
    });
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(t.done, 20000);
    QVERIFY(w.wait(20000));
    QCOMPARE(t.events, QStringList({"chunk:p0 ", "chunk:p1 ", "error:回答已取消"}));
    QTest::qWait(100);
    QCOMPARE(t.events.size(), 3);
    QCOMPARE(fake_->seen().size(), size_t(1));
}

void TestAiChatWorker::deleting_mid_stream_is_safe()
{
    use(fake_->base("endless"));
    Transcript t;
    QPointer<ai::AiChatWorker> w = new ai::AiChatWorker(QStringLiteral("Q"));
    record(w, t);
    w->start();
    QTRY_VERIFY_WITH_TIMEOUT(t.chunks() >= 1, 20000);
    delete w; // stops the transfer and waits for the thread
    QVERIFY(w.isNull());
    const QStringList at_delete = t.events;
    QTest::qWait(100);
    QCOMPARE(t.events, at_delete);
    QVERIFY(!t.done);
}

QTEST_GUILESS_MAIN(TestAiChatWorker)
#include "test_ai_chat_worker.moc"
