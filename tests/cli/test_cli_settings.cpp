#include "fakes/temp_home.h"
#include "storage/settings.h"

#include <QProcess>
#include "fakes/cli_runner.h"

#include <QtTest>

namespace {

using Run = CliRun;

Settings parse_settings(const QByteArray &b)
{
    return Settings::parse(b.constData(), b.constData() + b.size(), nullptr, false);
}

} // namespace

class TestCliSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }
    void settings_round_trip_masks_credentials();
    void exit_codes_data();
    void exit_codes();
    void shortcuts_redact_recent_version();

private:
    std::unique_ptr<TempHome> home_;
};

void TestCliSettings::settings_round_trip_masks_credentials()
{
    Run r = cli({"settings", "set", "api_key", "\"sk-live-999\""});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.trimmed(), QByteArray("***"));
    r = cli({"settings", "set", "subtitle_font_size", "32"});
    QCOMPARE(r.code, 0);

    r = cli({"settings"});
    QCOMPARE(r.code, 0);
    const Settings all = parse_settings(r.out);
    QCOMPARE(all["api_key"], Settings("***"));
    QCOMPARE(all["subtitle_font_size"], Settings(32));
    QCOMPARE(all["baidu_api_key"], Settings(""));   // empty credentials show as empty
    QVERIFY(!r.out.contains("sk-live-999"));

    QCOMPARE(cli({"settings", "get", "model"}).out, QByteArray("deepseek-v4-flash\n"));
    QCOMPARE(cli({"settings", "get", "api_key"}).out, QByteArray("***\n"));
    QCOMPARE(cli({"settings", "get", "api_key", "--reveal"}).out, QByteArray("sk-live-999\n"));
    QCOMPARE(parse_settings(cli({"settings", "get", "subtitle_mask_rect"}).out), Settings({0.15, 0.78, 0.7, 0.14}));
    // What the program reads is what the tool wrote.
    QCOMPARE(load_settings()["api_key"], Settings("sk-live-999"));
}

void TestCliSettings::exit_codes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("no command") << QStringList{} << 2;
    QTest::newRow("unknown command") << QStringList{"fly"} << 2;
    QTest::newRow("set without value") << QStringList{"settings", "set", "model"} << 2;
    QTest::newRow("set with non-JSON") << QStringList{"settings", "set", "model", "gpt"} << 2;
    QTest::newRow("recent of nothing") << QStringList{"recent", "music"} << 2;
    QTest::newRow("unknown key") << QStringList{"settings", "get", "no_such_key"} << 1;
}

void TestCliSettings::exit_codes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const Run r = cli(args);
    QCOMPARE(r.code, code);
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
}

void TestCliSettings::shortcuts_redact_recent_version()
{
    QCOMPARE(cli({"settings", "set", "shortcuts", R"({"play_pause": "P"})"}).code, 0);
    const Settings map = parse_settings(cli({"shortcuts"}).out);
    QCOMPARE(map["play_pause"], Settings("P"));
    QCOMPARE(map["next_sentence"], Settings("Right"));

    const Run red = cli({"redact"}, "url?appid=1&sign=abc&q=hello\n");
    QCOMPARE(red.out, QByteArray("url?appid=***&sign=***&q=hello\n"));

    QCOMPARE(parse_settings(cli({"recent", "videos"}).out), Settings::array());
    QCOMPARE(cli({"--version"}).out, QByteArray("V1.63\n"));
}

QTEST_GUILESS_MAIN(TestCliSettings)
#include "test_cli_settings.moc"
