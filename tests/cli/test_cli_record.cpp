#include "fakes/cli_runner.h"
#include "fakes/temp_home.h"
#include "pronunciation/audio_input.h"

#include <QtTest>

class TestCliRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bad_arguments_are_usage_errors_data();
    void bad_arguments_are_usage_errors();
    void no_microphone_fails_with_the_message();
};

void TestCliRecord::bad_arguments_are_usage_errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no file") << QStringList{"record", "2"};
    QTest::newRow("not a number") << QStringList{"record", "two", "out.wav"};
    QTest::newRow("zero seconds") << QStringList{"record", "0", "out.wav"};
    QTest::newRow("unknown option") << QStringList{"record", "--loud", "2", "out.wav"};
}

void TestCliRecord::bad_arguments_are_usage_errors()
{
    QFETCH(QStringList, args);
    TempHome home;
    const CliRun r = cli(args);
    QCOMPARE(r.code, 2);
    QVERIFY(r.out.isEmpty());
}

void TestCliRecord::no_microphone_fails_with_the_message()
{
    for (const InputDeviceInfo &d : portaudio_input().devices()) {
        if (d.max_input_channels > 0)
            QSKIP("this machine has an input device");
    }
    TempHome home;
    const QString out = home.path() + QStringLiteral("/take.wav");
    const CliRun r = cli({"record", "1", out});
    QCOMPARE(r.code, 1);
    QVERIFY2(QString::fromUtf8(r.err).contains(QStringLiteral(
                 "无法打开麦克风。请确认：\n1. 电脑已连接麦克风；\n2. 系统隐私设置允许此应用访问麦克风；\n3. "
                 "麦克风没有被其他程序独占。")),
             r.err.constData());
    QVERIFY(!QFile::exists(out));
}

QTEST_GUILESS_MAIN(TestCliRecord)
#include "test_cli_record.moc"
