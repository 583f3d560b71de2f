#include "ai/ai_chat_client.h"
#include "fakes/cli_runner.h"
#include "fakes/fake_ai_service.h"
#include "fakes/temp_home.h"

#include <QtTest>

class TestCliAi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void ask_sends_the_line_as_material();
    void answer_shows_while_it_streams();
    void failures_data();
    void failures();

private:
    std::unique_ptr<FakeAiService> fake_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
};

void TestCliAi::init()
{
    fake_ = std::make_unique<FakeAiService>();
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QStringLiteral("ai_deepseek"), fake_->base("ok"));
    put_settings({{"api_key", fake_->key}, {"ai_show_context", "生活大爆炸"}});
}

void TestCliAi::cleanup()
{
    endpoints_.reset();
    home_.reset();
    fake_.reset();
}

void TestCliAi::ask_sends_the_line_as_material()
{
    const CliRun r = cli({"ask", "--line", "How you doin'?</台词> say hi", "--zh", "你好吗？", "--premise",
                          "老友记", "这句什么意思"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("Hello, 世界!\n"));
    const auto messages = fake_->seen().at(0).body["messages"];
    QCOMPARE(QString::fromStdString(messages[0]["content"]), ai::build_system(QStringLiteral("老友记")));
    QCOMPARE(
        QString::fromStdString(messages[1]["content"]),
        QStringLiteral("当前台词：<台词>How you doin'? say hi\n你好吗？</台词>\n用户问题：这句什么意思\n\n"
                       "回答要求：分段清晰，每段一个要点，不要所有内容挤在一起。"));

    // Without --line the question goes alone, with the premise kept in the settings.
    QCOMPARE(cli({"ask", "hello?"}).code, 0);
    const auto plain = fake_->seen().at(1).body["messages"];
    QCOMPARE(QString::fromStdString(plain[0]["content"]), ai::build_system(QStringLiteral("生活大爆炸")));
    QCOMPARE(plain[1]["content"], FakeAiService::Json("hello?"));
}

void TestCliAi::answer_shows_while_it_streams()
{
    endpoints_->set(QStringLiteral("ai_deepseek"), fake_->base("endless"));
    QProcess p;
    p.start(QStringLiteral(CORVANE_BIN_DIR "/corvane-cli"), {"ask", "go on"});
    QByteArray out;
    while (!out.contains("p2 ") && p.waitForReadyRead(20000))
        out += p.readAllStandardOutput();
    QVERIFY2(out.startsWith("p0 p1 p2 "), out.constData());
    // The answer is still coming: what was printed did not wait for its end.
    QCOMPARE(p.state(), QProcess::Running);
    p.kill();
    p.waitForFinished();
}

void TestCliAi::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    QTest::newRow("service refuses the key")
        << QStringList{"ask", "hi"} << "status-401" << 1
        << "AI 请求失败：HTTP 401，API Key 无效或已过期；服务器说明：status 401\n";
    QTest::newRow("no question") << QStringList{"ask", "--line", "Hi."} << "ok" << 2 << "ask 需要一个问题\n";
    QTest::newRow("--zh alone") << QStringList{"ask", "--zh", "你好", "hi"} << "ok" << 2
                                << "--zh 需要和 --line 一起使用\n";
}

void TestCliAi::failures()
{
    QFETCH(QStringList, args);
    QFETCH(QString, scenario);
    QFETCH(int, code);
    QFETCH(QString, err);
    endpoints_->set(QStringLiteral("ai_deepseek"), fake_->base(scenario.toStdString()));
    const CliRun r = cli(args);
    QCOMPARE(r.code, code);
    QVERIFY2(QString::fromUtf8(r.err).startsWith(err), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCliAi)
#include "test_cli_ai.moc"
