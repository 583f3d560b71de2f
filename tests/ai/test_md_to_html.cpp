#include "ai/md_to_html.h"

#include <QTextDocument>
#include <QTextFragment>
#include <QtTest>

namespace {

const QString P = QStringLiteral("<p style='margin:8px 0px;line-height:1.6;'>");
const QString E = QStringLiteral("</p>");

} // namespace

class TestMdToHtml : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void renders_data();
    void renders();
    void markup_from_the_answer_stays_text_data();
    void markup_from_the_answer_stays_text();
};

void TestMdToHtml::renders_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("only blanks") << QStringLiteral(" \n\n ") << QString();
    QTest::newRow("bold") << QStringLiteral("a **word** b") << P + QStringLiteral("a <b>word</b> b") + E;
    QTest::newRow("shortest bold runs")
        << QStringLiteral("**a** and **b**") << P + QStringLiteral("<b>a</b> and <b>b</b>") + E;
    QTest::newRow("italic after bold")
        << QStringLiteral("**x** *y*") << P + QStringLiteral("<b>x</b> <i>y</i>") + E;
    QTest::newRow("no bold across lines")
        << QStringLiteral("**a\nb**") << P + QStringLiteral("**a<br>b**") + E;
    QTest::newRow("line feed is a break")
        << QStringLiteral("one\ntwo") << P + QStringLiteral("one<br>two") + E;
    QTest::newRow("blank line splits")
        << QStringLiteral("one\n \t\ntwo") << P + QStringLiteral("one") + E + P + QStringLiteral("two") + E;
    QTest::newRow("ampersand before the brackets")
        << QStringLiteral("a < b & c > d") << P + QStringLiteral("a &lt; b &amp; c &gt; d") + E;
    QTest::newRow("an escaped entity stays visible")
        << QStringLiteral("&lt;b&gt;") << P + QStringLiteral("&amp;lt;b&amp;gt;") + E;
    QTest::newRow("headings, lists, code, links are text")
        << QStringLiteral("# T\n- item\n`x` [a](http://h/)")
        << P + QStringLiteral("# T<br>- item<br>`x` [a](http://h/)") + E;
}

void TestMdToHtml::renders()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(ai::md_to_html(text), html);
}

void TestMdToHtml::markup_from_the_answer_stays_text_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("image") << QStringLiteral("<img src=http://127.0.0.1:9/x.png>");
    QTest::newRow("image inside bold") << QStringLiteral("**<img src=\"http://127.0.0.1:9/x.png\">**");
    QTest::newRow("script") << QStringLiteral("<script>alert(1)</script>");
    QTest::newRow("file link") << QStringLiteral("<a href=\"file:///etc/passwd\">open</a>");
    QTest::newRow("style") << QStringLiteral(
        "<style>p{display:none}</style><link rel=stylesheet href=http://h/>");
    QTest::newRow("markdown link and image")
        << QStringLiteral("[x](javascript:alert(1)) ![i](http://h/i.png)");
}

// What the view would show: the answer's own text, with no image and no link in it.
void TestMdToHtml::markup_from_the_answer_stays_text()
{
    QFETCH(QString, answer);
    QTextDocument doc;
    doc.setHtml(ai::md_to_html(answer));
    QString shown;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            QVERIFY2(!f.charFormat().isImageFormat(), qPrintable(f.text()));
            QVERIFY2(!f.charFormat().isAnchor(), qPrintable(f.text()));
            shown += f.text();
        }
    QCOMPARE(shown, answer.remove(QLatin1Char('*')));
}

QTEST_MAIN(TestMdToHtml)
#include "test_md_to_html.moc"
