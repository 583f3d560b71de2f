/*
 * Checks the arithmetic behind the playback window: time text, the window size that suits a
 * video's aspect ratio, scale limits, aspect strings, and which window edge a point lies on and
 * how dragging it changes the geometry. The functions under test take plain values and return
 * plain values, so no window is created and no state passes between tests. QtTest runs a slot that
 * has a _data partner once per row of that partner's table, and the slot fetches the columns by
 * name.
 */
#include "ui/playback_math.h"

#include <QtTest>

using namespace playback;

class TestPlaybackMath : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fmt_data();
    void fmt();
    void fit_data();
    void fit();
    void scale_and_aspect();
    void edges_data();
    void edges();
    void resize_moves_named_edges_only();
};

void TestPlaybackMath::fmt_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    // Seconds are cut, not rounded: 3725.9 is 3600 + 120 + 5.9 and shows 05. Below one hour the
    // hour field is left out.
    QTest::newRow("hours") << 3725.9 << "01:02:05";
    QTest::newRow("under a minute") << 59.9 << "00:59";
    QTest::newRow("negative") << -0.001 << "00:00";
    QTest::newRow("exactly an hour") << 3600.0 << "01:00:00";
}

void TestPlaybackMath::fmt()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(_fmt(seconds), text);
}

void TestPlaybackMath::fit_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<double>("dar");
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("expected");   // invalid: no change
    // Chrome is window minus area, here 700 - 400 = 300 px high. The picture needs 946 / (16/9) =
    // 532 px at the same width, so the window becomes 532 + 300 = 832 high.
    QTest::newRow("1080p in a 946x400 area, 300 px of chrome")
        << QSize(1280, 700) << QSize(946, 400) << 1920.0 / 1080.0 << QSize(1920, 1200) << QSize(1280, 832);
    // Tall source on a 1040 px screen: narrowed, but never below the minimum width.
    QTest::newRow("portrait narrowed to the minimum")
        << QSize(1400, 700) << QSize(1066, 400) << 0.5625 << QSize(1920, 1040) << QSize(1280, 1032);
    // The height is capped at 1040 - 8 = 1032, leaving 1032 - 300 = 732 for the picture. The
    // resulting width of 1946 is above the 1280 minimum, so it stands.
    QTest::newRow("portrait on a wide screen keeps the formula")
        << QSize(2600, 700) << QSize(1066, 400) << 0.5625 << QSize(3000, 1040)
        << QSize(1534 + 412, 1032);   // chrome 1534 + 732 × 0.5625
    // A screen narrower than the minimum width: the screen wins.
    QTest::newRow("screen bound applied last")
        << QSize(1280, 700) << QSize(946, 400) << 0.5625 << QSize(1100, 1040) << QSize(1092, 1032);
    // 946 / (16/9) rounds to 532, which the area already has, so no new size is returned.
    QTest::newRow("already fitting") << QSize(1280, 832) << QSize(946, 532) << 16.0 / 9.0 << QSize(1920, 1200)
                                     << QSize();
    QTest::newRow("unknown aspect") << QSize(1280, 700) << QSize(946, 400) << 0.0 << QSize(1920, 1200) << QSize();
    QTest::newRow("no video area") << QSize(1280, 700) << QSize(0, 400) << 1.5 << QSize(1920, 1200) << QSize();
}

void TestPlaybackMath::fit()
{
    QFETCH(QSize, window);
    QFETCH(QSize, area);
    QFETCH(double, dar);
    QFETCH(QSize, available);
    QFETCH(QSize, expected);
    // The last value is the minimum window size. An invalid expected size stands for an empty
    // result, and comparing has_value() first keeps the dereference below valid.
    const auto got = fit_window_size({window, area, dar, available, QSize(1280, 640)});
    QCOMPARE(got.has_value(), expected.isValid());
    if (got)
        QCOMPARE(*got, expected);
}

void TestPlaybackMath::scale_and_aspect()
{
    QCOMPARE(clamp_scale(3), 2.0);
    QCOMPARE(clamp_scale(0.1), 0.25);
    // Zero passes through unchanged instead of being raised to the 0.25 floor.
    QCOMPARE(clamp_scale(0), 0.0);
    QCOMPARE(clamp_scale(1.5), 1.5);
    QCOMPARE(aspect_for_choice(QStringLiteral("拉伸充满"), 946, 532), QStringLiteral("946:532"));
    // Stretching writes the area's own size as the ratio, so a zero height gives no ratio.
    QCOMPARE(aspect_for_choice(QStringLiteral("拉伸充满"), 946, 0), QString());
    QCOMPARE(aspect_for_choice(QStringLiteral("4:3"), 946, 532), QStringLiteral("4:3"));
    QCOMPARE(aspect_for_choice(QStringLiteral("默认比例"), 946, 532), QString());
    QCOMPARE(aspect_for_choice(QStringLiteral("21:9"), 946, 532), QString());
}

void TestPlaybackMath::edges_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QString>("edge");
    // Window 1280 × 800; the title bar spans the top 30 pixels.
    QTest::newRow("top edge inside the title bar") << QPoint(600, 5) << "t";
    // Inside the title bar only the top edge counts; its left side and corner give no edge.
    QTest::newRow("left edge inside the title bar") << QPoint(5, 20) << "";
    QTest::newRow("top-left corner inside the title bar") << QPoint(3, 3) << "";
    QTest::newRow("left edge below the title bar") << QPoint(5, 300) << "l";
    QTest::newRow("right edge") << QPoint(1275, 300) << "r";
    QTest::newRow("bottom edge") << QPoint(600, 795) << "b";
    QTest::newRow("bottom-right corner") << QPoint(1279, 799) << "br";
    // The point is 8 px from the left and 800 - 792 = 8 px from the bottom, so a distance of 8
    // still counts as the border.
    QTest::newRow("bottom-left corner") << QPoint(8, 792) << "bl";
    QTest::newRow("inside") << QPoint(600, 300) << "";
}

void TestPlaybackMath::edges()
{
    QFETCH(QPoint, pos);
    QFETCH(QString, edge);
    QCOMPARE(edge_at(pos, QSize(1280, 800), QRect(0, 0, 1280, 30)), edge);
}

void TestPlaybackMath::resize_moves_named_edges_only()
{
    const QRect start(100, 100, 1300, 700);
    QCOMPARE(resized_geometry(start, QStringLiteral("br"), QPoint(-30, -20)), QRect(100, 100, 1270, 680));
    // The opposite corner must stay put: 110 + 1290 = 100 + 1300 across, and 120 + 680 = 100 + 700
    // down.
    QCOMPARE(resized_geometry(start, QStringLiteral("tl"), QPoint(10, 20)), QRect(110, 120, 1290, 680));
    QCOMPARE(resized_geometry(start, QStringLiteral("r"), QPoint(15, 99)), QRect(100, 100, 1315, 700));
}

QTEST_GUILESS_MAIN(TestPlaybackMath)
#include "test_playback_math.moc"
