#include "ui/widgets/compact_labels.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QtTest>

// A row of captioned buttons that gets narrower than its captions need switches to the short
// captions (never cut text), and back once there is room again.
class TestCompactLabels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void captions_follow_the_width();
};

void TestCompactLabels::captions_follow_the_width()
{
    // A child row, as in the window: a top-level one would be held at its layout's minimum.
    QWidget host;
    host.resize(1600, 60);
    QWidget &row = *new QWidget(&host);
    auto *h = new QHBoxLayout(&row);
    auto *open = new QPushButton(QStringLiteral("打开视频"), &row);
    auto *loop = new QPushButton(QStringLiteral("单句循环"), &row);
    auto *plain = new QPushButton(QStringLiteral("上一句"), &row);
    h->addWidget(open);
    h->addWidget(loop);
    h->addWidget(plain);
    auto *labels = new CompactLabels(
        &row, {{open, open->text(), QStringLiteral("打开")}, {loop, loop->text(), QStringLiteral("循环")}});
    const int full = h->sizeHint().width();
    row.resize(full + 40, 40);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QVERIFY(!labels->compact());
    QCOMPARE(open->text(), QStringLiteral("打开视频"));

    row.resize(full - 20, 40);
    QTRY_VERIFY(labels->compact());
    QCOMPARE(open->text(), QStringLiteral("打开"));
    QCOMPARE(loop->text(), QStringLiteral("循环"));
    QCOMPARE(plain->text(), QStringLiteral("上一句"));
    QCOMPARE(loop->toolTip(), QStringLiteral("单句循环"));

    // Still narrower than the full captions need, even though the short ones would fit: stays.
    row.resize(full - 5, 40);
    QCoreApplication::processEvents();
    QVERIFY(labels->compact());

    row.resize(full + 10, 40);
    QTRY_VERIFY(!labels->compact());
    QCOMPARE(open->text(), QStringLiteral("打开视频"));
}

QTEST_MAIN(TestCompactLabels)
#include "test_compact_labels.moc"
