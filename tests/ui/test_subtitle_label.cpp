#include "fakes/cli_runner.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "storage/settings_store.h"
#include "ui/subtitles/subtitle_label.h"

#include <QSignalSpy>
#include <QtTest>

class TestSubtitleLabel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void split_lines_data();
    void split_lines();
    void link_words_data();
    void link_words();
    void markup_in_text_stays_text();
    void font_sizes_data();
    void font_sizes();
    void size_set_elsewhere_arrives_without_a_read_here();
    void display_modes_keep_the_line();
    void hover_click_and_leave();

private:
    TempHome home_;
};

void TestSubtitleLabel::split_lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("hyphen inside a word") << "Well-known fact." << QStringList{"Well-known fact."};
    QTest::newRow("two speakers") << "- Hi. - Hello." << QStringList{"Hi.", "Hello."};
    QTest::newRow("slash inside a word") << "and/or" << QStringList{"and/or"};
    QTest::newRow("separator slash") << "A / B" << QStringList{"A", "B"};
    QTest::newRow("Chinese then English") << "你好world" << QStringList{"你好", "world"};
    QTest::newRow("English then Chinese") << "OK 好的" << QStringList{"OK", "好的"};
    QTest::newRow("empty") << "" << QStringList{};
}

void TestSubtitleLabel::split_lines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(SubtitleLabel::_split_subtitle_lines(text), lines);
}

void TestSubtitleLabel::link_words_data()
{
    QTest::addColumn<QString>("english");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QStringList>("spans");
    QTest::newRow("hyphen and stop") << "Well-known fact." << QStringList{"Well-known", "fact"} << QStringList{};
    QTest::newRow("apostrophe, dots, numbers, marks")
        << "don't U.S. 42 !!" << QStringList{"don't", "US"} << QStringList{"42", "!!"};
    QTest::newRow("Chinese run is plain") << "你好world" << QStringList{"world"} << QStringList{"你好"};
}

void TestSubtitleLabel::link_words()
{
    QFETCH(QString, english);
    QFETCH(QStringList, links);
    QFETCH(QStringList, spans);
    const SubtitleLabel label;
    const QString html = label._build_html(english, QString());
    QStringList found;
    auto it = QRegularExpression(QStringLiteral("href=\"word://([^\"]*)\"")).globalMatch(html);
    while (it.hasNext())
        found << it.next().captured(1);
    QCOMPARE(found, links);
    for (const QString &s : spans)
        QVERIFY2(html.contains(QStringLiteral("px;\">%1</span>").arg(s.toHtmlEscaped())), qPrintable(html));
    QVERIFY(html.contains(QStringLiteral(">fact.</a>")) || !english.contains(QStringLiteral("fact")));
}

void TestSubtitleLabel::markup_in_text_stays_text()
{
    SubtitleLabel label;
    label.set_subtitle(QStringLiteral("<b>bold</b> <img src=\"http://x/y.png\"> <a href=\"http://evil\">go</a>"),
                       QStringLiteral("<i>斜体</i>"));
    const QString plain = label.toPlainText();
    QVERIFY(plain.contains(QStringLiteral("<b>bold</b>")));
    QVERIFY(plain.contains(QStringLiteral("<i>斜体</i>")));
    const QString html = label.toHtml();
    QVERIFY(!html.contains(QStringLiteral("<img")));
    QVERIFY(!html.contains(QStringLiteral("http://evil\"")));
    // Every link in the document is one of ours.
    auto it = QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).globalMatch(html);
    while (it.hasNext())
        QVERIFY(it.next().captured(1).startsWith(QStringLiteral("word://")));
}

void TestSubtitleLabel::font_sizes_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("en");
    QTest::addColumn<int>("zh");
    QTest::newRow("below the range") << 10 << 16 << 12;
    QTest::newRow("above the range") << 60 << 48 << 37;
    QTest::newRow("default") << 28 << 28 << 21;
}

void TestSubtitleLabel::font_sizes()
{
    QFETCH(int, setting);
    QFETCH(int, en);
    QFETCH(int, zh);
    const SubtitleLabel label; // made before the change: it follows the store
    Settings s = load_settings();
    s["subtitle_font_size"] = setting;
    save_settings(s);
    const QString html = label._build_html(QStringLiteral("Hi"), QStringLiteral("你好"));
    QVERIFY(html.contains(QStringLiteral("color:#ffffff;font-size:%1px;\">").arg(en)));
    QVERIFY(html.contains(QStringLiteral("color:#d0d0d0;font-size:%1px;\">你好").arg(zh)));
}

// On the interface thread a read never goes back to the file: corvane-cli's change is read on
// a worker, and the label hears of it.
void TestSubtitleLabel::size_set_elsewhere_arrives_without_a_read_here()
{
    SubtitleLabel label;
    label.set_subtitle(QStringLiteral("Hi"), QStringLiteral("你好"));
    update_settings([](Settings &s) { s["subtitle_font_size"] = 30; });
    QVERIFY(label._build_html(QStringLiteral("Hi"), {}).contains(QStringLiteral("font-size:30px")));
    SettingsStore::instance().set_interface_thread(QThread::currentThread());
    QSignalSpy spy(&SettingsStore::instance(), &SettingsStore::changed);
    QCOMPARE(cli({"settings", "set", "subtitle_font_size", "44"}).code, 0);

    QCOMPARE(load_settings()["subtitle_font_size"], Settings(30)); // the copy this thread has
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toStringList(), QStringList{"subtitle_font_size"});
    QTRY_VERIFY(label._build_html(QStringLiteral("Hi"), {}).contains(QStringLiteral("font-size:44px")));
    QCOMPARE(load_settings()["subtitle_font_size"], Settings(44));
    SettingsStore::instance().set_interface_thread(nullptr);
}

void TestSubtitleLabel::display_modes_keep_the_line()
{
    SubtitleLabel label;
    label.set_subtitle(QStringLiteral("Good morning"), QStringLiteral("早上好"));
    label.set_display_mode(QStringLiteral("zh_only"));
    QCOMPARE(label.toPlainText().trimmed(), QStringLiteral("早上好"));
    QVERIFY(!label.toHtml().contains(QStringLiteral("word://")));
    label.set_display_mode(QStringLiteral("hide"));
    QVERIFY(label.toPlainText().trimmed().isEmpty());
    label.set_display_mode(QStringLiteral("both"));
    QVERIFY(label.toPlainText().contains(QStringLiteral("Good morning")));
    QVERIFY(label.toPlainText().contains(QStringLiteral("早上好")));
    label.set_display_mode(QStringLiteral("sideways"));
    QVERIFY(label.toPlainText().trimmed().isEmpty());
}

void TestSubtitleLabel::hover_click_and_leave()
{
    SubtitleLabel label;
    label.resize(800, 200);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    label.set_subtitle(QStringLiteral("Well-known fact"));
    QWidget *vp = label.viewport();
    // Find a point on each word and one on nothing.
    QPoint on_first, on_second, on_blank(5, 5);
    for (int x = 0; x < vp->width() && (on_first.isNull() || on_second.isNull()); ++x)
        for (int y = 0; y < vp->height(); y += 4) {
            const QString w = SubtitleLabel::word_of_link(label.anchorAt(QPoint(x, y)));
            if (w == QLatin1String("Well-known") && on_first.isNull())
                on_first = QPoint(x + 3, y);
            if (w == QLatin1String("fact") && on_second.isNull())
                on_second = QPoint(x + 3, y);
        }
    QVERIFY(!on_first.isNull() && !on_second.isNull());

    QSignalSpy hovered(&label, &SubtitleLabel::word_hovered);
    QSignalSpy left(&label, &SubtitleLabel::word_hover_left);
    QSignalSpy clicked(&label, &SubtitleLabel::word_clicked);
    // Straight from one word to the next within 120 ms: only the second is reported.
    QTest::mouseMove(vp, on_first);
    QTest::qWait(40);
    QTest::mouseMove(vp, on_second);
    QTRY_COMPARE(hovered.size(), 1);
    QCOMPARE(hovered[0][0].toString(), QStringLiteral("fact"));
    QTest::mouseMove(vp, on_second + QPoint(1, 0));
    QTest::qWait(200);
    QCOMPARE(hovered.size(), 1);   // resting on the same word reports nothing new
    QTest::mouseMove(vp, on_blank);
    QCOMPARE(left.size(), 1);
    QTest::mouseClick(vp, Qt::LeftButton, {}, on_first);
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked[0][0].toString(), QStringLiteral("Well-known"));   // letter case kept
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    QCOMPARE(left.size(), 1);   // nothing reported any more: nothing to leave
}

QTEST_MAIN(TestSubtitleLabel)
#include "test_subtitle_label.moc"
