#include "ui/widgets/subtitle_mask_geometry.h"

#include <QtTest>

namespace geo = subtitle_mask_geometry;

class TestSubtitleMaskGeometry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stored_rect_validated_data();
    void stored_rect_validated();
    void stored_rect_rounded_to_four_decimals();
    void geometry_from_fractions_data();
    void geometry_from_fractions();
    void clamped_into_area_data();
    void clamped_into_area();
    void grip_under_pointer_data();
    void grip_under_pointer();
    void drag_keeps_minimum_and_area_data();
    void drag_keeps_minimum_and_area();
    void fractions_round_trip_within_a_pixel_data();
    void fractions_round_trip_within_a_pixel();
};

void TestSubtitleMaskGeometry::stored_rect_validated_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QRectF>("expected");
    const QRectF def = geo::DEFAULT_RECT;
    QTest::newRow("valid") << "[0.1, 0.2, 0.3, 0.4]" << QRectF(0.1, 0.2, 0.3, 0.4);
    QTest::newRow("whole area, integers") << "[0, 0, 1, 1]" << QRectF(0, 0, 1, 1);
    QTest::newRow("missing") << "null" << def;
    QTest::newRow("width above 1") << "[0.5, 0.5, 1.2, 0.1]" << def;
    QTest::newRow("three numbers") << "[0.1, 0.2, 0.3]" << def;
    QTest::newRow("five numbers") << "[0.1, 0.2, 0.3, 0.4, 0.5]" << def;
    QTest::newRow("a string") << R"([0.1, "0.2", 0.3, 0.4])" << def;
    QTest::newRow("a boolean") << "[0.1, true, 0.3, 0.4]" << def;
    QTest::newRow("an object") << R"({"x": 0.1})" << def;
    QTest::newRow("x at 1") << "[1, 0.2, 0.3, 0.4]" << def;
    QTest::newRow("negative y") << "[0.1, -0.01, 0.3, 0.4]" << def;
    QTest::newRow("zero width") << "[0.1, 0.2, 0, 0.4]" << def;
    QTest::newRow("zero height") << "[0.1, 0.2, 0.3, 0]" << def;
}

void TestSubtitleMaskGeometry::stored_rect_validated()
{
    QFETCH(QString, stored);
    QFETCH(QRectF, expected);
    QCOMPARE(geo::rect_from_setting(Settings::parse(stored.toStdString())), expected);
}

void TestSubtitleMaskGeometry::stored_rect_rounded_to_four_decimals()
{
    const Settings stored = geo::rect_to_setting(QRectF(1.0 / 3, 0.123456, 0.99995, 2.0 / 7));
    QCOMPARE(stored, Settings::parse("[0.3333, 0.1235, 1.0, 0.2857]"));
    QCOMPARE(QString::fromStdString(stored.dump()), QStringLiteral("[0.3333,0.1235,1.0,0.2857]"));
}

void TestSubtitleMaskGeometry::geometry_from_fractions_data()
{
    QTest::addColumn<QRectF>("fractions");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("default over 1280x720")
        << geo::DEFAULT_RECT << QRect(0, 0, 1280, 720) << QRect(192, 562, 896, 101);
    QTest::newRow("area off the origin")
        << geo::DEFAULT_RECT << QRect(100, 50, 1280, 720) << QRect(292, 612, 896, 101);
    // 0.125 × 1012 = 126.5 and 0.125 × 1004 = 125.5: both go to the even pixel.
    QTest::newRow("half rounds down to even")
        << QRectF(0.125, 0.5, 0.5, 0.1) << QRect(0, 0, 1012, 720) << QRect(126, 360, 506, 72);
    QTest::newRow("half rounds up to even")
        << QRectF(0.125, 0.5, 0.5, 0.1) << QRect(0, 0, 1004, 720) << QRect(126, 360, 502, 72);
    QTest::newRow("tiny fractions keep the minimum")
        << QRectF(0.5, 0.5, 0.001, 0.001) << QRect(0, 0, 800, 600) << QRect(400, 300, 24, 24);
    QTest::newRow("minimum near the corner pushed back")
        << QRectF(0.99, 0.99, 0.001, 0.001) << QRect(10, 20, 800, 600) << QRect(786, 596, 24, 24);
}

void TestSubtitleMaskGeometry::geometry_from_fractions()
{
    QFETCH(QRectF, fractions);
    QFETCH(QRect, area);
    QFETCH(QRect, expected);
    QCOMPARE(geo::geometry_for(fractions, area), expected);
}

void TestSubtitleMaskGeometry::clamped_into_area_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("expected");
    const QRect area(100, 100, 800, 450); // right 899, bottom 549
    QTest::newRow("inside untouched") << QRect(200, 200, 100, 50) << area << QRect(200, 200, 100, 50);
    QTest::newRow("past the left") << QRect(50, 200, 100, 50) << area << QRect(100, 200, 100, 50);
    QTest::newRow("past the top") << QRect(200, 80, 100, 50) << area << QRect(200, 100, 100, 50);
    QTest::newRow("right edge on the last pixel")
        << QRect(800, 200, 100, 50) << area << QRect(800, 200, 100, 50);
    QTest::newRow("one pixel past the right") << QRect(801, 200, 100, 50) << area << QRect(800, 200, 100, 50);
    QTest::newRow("past the bottom") << QRect(200, 540, 100, 50) << area << QRect(200, 500, 100, 50);
    QTest::newRow("wider than the area") << QRect(0, 200, 1000, 50) << area << QRect(100, 200, 800, 50);
    QTest::newRow("taller than the area") << QRect(200, 0, 100, 900) << area << QRect(200, 100, 100, 450);
    QTest::newRow("below the minimum") << QRect(200, 200, 10, 5) << area << QRect(200, 200, 24, 24);
    QTest::newRow("empty area leaves it") << QRect(-50, -50, 10, 10) << QRect() << QRect(-50, -50, 10, 10);
}

void TestSubtitleMaskGeometry::clamped_into_area()
{
    QFETCH(QRect, geometry);
    QFETCH(QRect, area);
    QFETCH(QRect, expected);
    QCOMPARE(geo::clamp_to_area(geometry, area), expected);
}

void TestSubtitleMaskGeometry::grip_under_pointer_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QString>("edge");
    QTest::addColumn<int>("cursor");
    // A 100 × 50 mask: grips reach 8 pixels in, inclusive (x ≤ 8, x ≥ 92, y ≤ 8, y ≥ 42).
    QTest::newRow("inside") << QPoint(50, 25) << QString() << int(Qt::SizeAllCursor);
    QTest::newRow("just inside left") << QPoint(9, 25) << QString() << int(Qt::SizeAllCursor);
    QTest::newRow("left") << QPoint(8, 25) << "l" << int(Qt::SizeHorCursor);
    QTest::newRow("right") << QPoint(92, 25) << "r" << int(Qt::SizeHorCursor);
    QTest::newRow("just inside right") << QPoint(91, 25) << QString() << int(Qt::SizeAllCursor);
    QTest::newRow("top") << QPoint(50, 0) << "t" << int(Qt::SizeVerCursor);
    QTest::newRow("bottom") << QPoint(50, 42) << "b" << int(Qt::SizeVerCursor);
    QTest::newRow("top-left") << QPoint(8, 8) << "tl" << int(Qt::SizeFDiagCursor);
    QTest::newRow("top-right") << QPoint(99, 0) << "tr" << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom-left") << QPoint(0, 49) << "bl" << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom-right") << QPoint(92, 42) << "br" << int(Qt::SizeFDiagCursor);
}

void TestSubtitleMaskGeometry::grip_under_pointer()
{
    QFETCH(QPoint, pos);
    QFETCH(QString, edge);
    QFETCH(int, cursor);
    QCOMPARE(geo::edge_at(pos, QSize(100, 50)), edge);
    QCOMPARE(int(geo::cursor_for_edge(edge)), cursor);
}

void TestSubtitleMaskGeometry::drag_keeps_minimum_and_area_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected");
    // Start: left 300, top 400, right 599, bottom 459 inside the area 0..1279 × 0..719.
    QTest::newRow("move") << "move" << QPoint(-50, 20) << QRect(250, 420, 300, 60);
    QTest::newRow("move stops at the left") << "move" << QPoint(-1000, 0) << QRect(0, 400, 300, 60);
    QTest::newRow("move stops at the bottom right")
        << "move" << QPoint(2000, 2000) << QRect(980, 660, 300, 60);
    QTest::newRow("left grows") << "l" << QPoint(-100, 30) << QRect(200, 400, 400, 60);
    QTest::newRow("left past the right edge") << "l" << QPoint(1000, 0) << QRect(576, 400, 24, 60);
    QTest::newRow("left past the area keeps the right") << "l" << QPoint(-1000, 0) << QRect(0, 400, 600, 60);
    QTest::newRow("right past the left edge") << "r" << QPoint(-1000, 0) << QRect(300, 400, 24, 60);
    QTest::newRow("right past the area") << "r" << QPoint(1000, 0) << QRect(300, 400, 980, 60);
    QTest::newRow("top past the bottom") << "t" << QPoint(0, 500) << QRect(300, 436, 300, 24);
    QTest::newRow("bottom past the top") << "b" << QPoint(0, -500) << QRect(300, 400, 300, 24);
    QTest::newRow("bottom past the area") << "b" << QPoint(0, 500) << QRect(300, 400, 300, 320);
    QTest::newRow("top-left corner") << "tl" << QPoint(-10, -20) << QRect(290, 380, 310, 80);
    QTest::newRow("bottom-right collapses") << "br" << QPoint(-999, -999) << QRect(300, 400, 24, 24);
    QTest::newRow("top-right") << "tr" << QPoint(5, 10) << QRect(300, 410, 305, 50);
}

void TestSubtitleMaskGeometry::drag_keeps_minimum_and_area()
{
    QFETCH(QString, mode);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);
    const QRect area(0, 0, 1280, 720);
    const QRect result = geo::drag_geometry(mode, QRect(300, 400, 300, 60), delta, area);
    QCOMPARE(result, expected);
    QVERIFY(area.contains(result));
}

void TestSubtitleMaskGeometry::fractions_round_trip_within_a_pixel_data()
{
    QTest::addColumn<QRect>("area");
    QTest::newRow("1280x720") << QRect(0, 0, 1280, 720);
    QTest::newRow("odd sizes") << QRect(13, 7, 977, 541);
    QTest::newRow("fullscreen 1920x1080") << QRect(0, 0, 1920, 1080);
    QTest::newRow("small") << QRect(40, 30, 320, 180);
}

void TestSubtitleMaskGeometry::fractions_round_trip_within_a_pixel()
{
    QFETCH(QRect, area);
    // A drag ends somewhere on a 1280 × 720 picture; the rectangle is stored, rounded, then
    // laid over another area.
    const QRect dragged(333, 517, 611, 97);
    const QRectF stored =
        geo::rect_from_setting(geo::rect_to_setting(geo::fractions_of(dragged, QRect(0, 0, 1280, 720))));
    const QRect g = geo::geometry_for(stored, area);
    const double sx = area.width() / 1280.0, sy = area.height() / 720.0;
    QVERIFY2(qAbs(g.left() - area.left() - dragged.left() * sx) <= 1.0,
             qPrintable(QString::number(g.left())));
    QVERIFY2(qAbs(g.top() - area.top() - dragged.top() * sy) <= 1.0, qPrintable(QString::number(g.top())));
    QVERIFY2(qAbs(g.width() - std::max(24.0, dragged.width() * sx)) <= 1.0,
             qPrintable(QString::number(g.width())));
    QVERIFY2(qAbs(g.height() - std::max(24.0, dragged.height() * sy)) <= 1.0,
             qPrintable(QString::number(g.height())));
}

QTEST_APPLESS_MAIN(TestSubtitleMaskGeometry)
#include "test_subtitle_mask_geometry.moc"
