#include "fakes/fake_tcp_server.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"

#include <QProcess>
#include <QtTest>

namespace
{

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Run cli(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(CORVANE_BIN_DIR "/corvane-cli"), args);
    p.waitForFinished(20000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

Settings json(const QByteArray &b)
{
    return Settings::parse(b.constData(), b.constData() + b.size(), nullptr, false);
}

} // namespace

class TestCliNetwork : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }
    void proxy_reports_the_setting_that_answers_connect();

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

QTEST_GUILESS_MAIN(TestCliNetwork)
#include "test_cli_network.moc"
