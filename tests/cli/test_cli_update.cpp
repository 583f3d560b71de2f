#include "fakes/cli_runner.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"

#include <QtTest>

class TestCliUpdate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void prints_the_result_record();
};

void TestCliUpdate::prints_the_result_record()
{
    TempHome home;
    LoopbackServer server;
    server.http.Get("/update.json", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(
            R"({"force": true, "changelog": " 新增跟读 ", "download_url": "https://dl.corvane.test/v1.64.exe",
                            "version": "V1.64"})",
            "application/json");
    });
    server.http.Get("/broken/update.json",
                    [](const httplib::Request &, httplib::Response &res) { res.status = 500; });
    server.start();

    CliRun r = cli({"update-check", "--url", QString::fromStdString(server.url("/update.json"))});
    QCOMPARE(r.code, 0);
    QCOMPARE(QString::fromUtf8(r.out).trimmed(), QStringLiteral(R"({
  "status": "available",
  "version": "V1.64",
  "download_url": "https://dl.corvane.test/v1.64.exe",
  "changelog": "新增跟读",
  "force": true
})"));

    // Without --url the "update" endpoint is asked; a failed check still prints its record.
    EndpointOverrides endpoints;
    endpoints.set(QStringLiteral("update"), QString::fromStdString(server.url("/broken")));
    r = cli({"update-check"});
    QCOMPARE(r.code, 1);
    QCOMPARE(QString::fromUtf8(r.out).trimmed(), QStringLiteral(R"({
  "status": "error",
  "message": "服务器返回错误（HTTP 500）"
})"));

    QCOMPARE(cli({"update-check", "--url"}).code, 2);
}

QTEST_GUILESS_MAIN(TestCliUpdate)
#include "test_cli_update.moc"
