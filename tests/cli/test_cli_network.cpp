#include "fakes/fake_extractor.h"
#include "fakes/fake_stream_server.h"
#include "fakes/fake_tcp_server.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "utils/http_client.h"

#include <QProcess>
#include "fakes/cli_runner.h"

#include <QtTest>

namespace {

using Run = CliRun;

Settings json(const QByteArray &b)
{
    return Settings::parse(b.constData(), b.constData() + b.size(), nullptr, false);
}

} // namespace

class TestCliNetwork : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }
    void proxy_reports_the_setting_that_answers_connect();
    void resolve_masks_headers_and_signatures();
    void relay_serves_until_terminated();

private:
    std::unique_ptr<TempHome> home_;
};

void TestCliNetwork::proxy_reports_the_setting_that_answers_connect()
{
    FakeTcpServer proxy;
    const std::string p = "127.0.0.1:" + std::to_string(proxy.port());
    Settings s = load_settings();
    s["network_proxy"] = "http://" + p + "/";
    save_settings(s);
    Run r = cli({"proxy"});
    QCOMPARE(r.code, 0);
    QCOMPARE(json(r.out), Settings(p));
    QCOMPARE(proxy.connections(), 1);

    r = cli({"proxy", "extra"});
    QCOMPARE(r.code, 2);
}

void TestCliNetwork::resolve_masks_headers_and_signatures()
{
    FakeExtractor fake;
    // Loopback page addresses only: nothing here may reach out, not even a reachability probe.
    const nlohmann::json info = {{"requested_formats",
                                  {{{"url", "https://cdn.example/v.mp4?expire=99&sig=SECRETSIG"},
                                    {"http_headers", {{"User-Agent", "UA-SECRET"}}}},
                                   {{"url", "https://cdn.example/a.m4a?sig=SECRETSIG2"}}}}};
    fake.set_scenario(nlohmann::json::array(
        {FakeExtractor::ok(info, {{"link", "/watch"}}),
         FakeExtractor::fail("[generic] Unsupported URL: http://127.0.0.1:9/x?k=SECRETQ")}));
    Run r = cli({"resolve", "http://127.0.0.1:9/watch?v=1"});
    QCOMPARE(r.code, 0);
    QVERIFY2(!r.out.contains("SECRET"), r.out.constData());
    const Settings out = json(r.out);
    QCOMPARE(out["video_url"], Settings("https://cdn.example/v.mp4?expire=***&sig=***"));
    QCOMPARE(out["headers"], Settings({{"User-Agent", "***"}}));
    QCOMPARE(out["audio_url"], Settings("https://cdn.example/a.m4a?sig=***"));
    QCOMPARE(out["asr_url"], Settings(nullptr));
    QCOMPARE(out["page_url"], Settings("http://127.0.0.1:9/watch?v=***"));

    r = cli({"resolve", "http://127.0.0.1:9/other"});
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains("Unsupported URL"));
    QVERIFY(!r.err.contains("SECRETQ"));
    QCOMPARE(cli({"resolve"}).code, 2);
    r = cli({"resolve", "--exec=id"});
    QCOMPARE(r.code, 1);
    QCOMPARE(fake.calls().size(), size_t(2));
}

void TestCliNetwork::relay_serves_until_terminated()
{
    FakeStreamServer upstream;
    QProcess p;
    p.start(QStringLiteral(CORVANE_BIN_DIR "/corvane-cli"), {"relay", upstream.qurl("/blob")});
    QVERIFY(p.waitForStarted(5000));
    QByteArray line;
    for (int i = 0; i < 50 && !line.contains('\n'); ++i) {
        p.waitForReadyRead(100);
        line += p.readAllStandardOutput();
    }
    const Settings printed = json(line.trimmed());
    QVERIFY2(printed.contains("url"), line.constData());
    const QString url = QString::fromStdString(printed["url"].get<std::string>());
    QVERIFY(url.startsWith("http://127.0.0.1:"));

    HttpRequest r;
    r.url = url;
    r.proxy_mode = ProxyMode::None;
    r.range = QPair<qint64, qint64>(100, 199);
    const HttpResponse got = http_request(r);
    QCOMPARE(got.status, 206);
    QCOMPARE(got.body, QByteArray::fromStdString(upstream.blob().substr(100, 100)));

    p.terminate(); // SIGTERM
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    QCOMPARE(cli({"relay", "ftp://127.0.0.1/x"}).code, 2);
}

QTEST_GUILESS_MAIN(TestCliNetwork)
#include "test_cli_network.moc"
