#include "ui/study_logic.h"

#include <QtTest>

using namespace study;

class TestStudyLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matching_data();
    void matching();
    void guess_lang();
    void offsets_data();
    void offsets();
    void card_placement_data();
    void card_placement();
};

void TestStudyLogic::matching_data()
{
    QTest::addColumn<QString>("video");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("en");
    QTest::addColumn<QString>("zh");
    QTest::newRow("English and chs") << "Movie.mkv" << QStringList{"Movie.chs.srt", "Movie.srt", "Movie.mkv"}
                                     << "Movie.srt" << "Movie.chs.srt";
    QTest::newRow("only a bilingual file") << "Movie.mkv" << QStringList{"Movie.srt"} << "Movie.srt" << "";
    QTest::newRow("video name with a hint") << "中文课.mkv" << QStringList{"中文课.en.srt"} << "中文课.en.srt" << "";
    QTest::newRow("first Chinese in code-point order")
        << "a.mkv" << QStringList{"a.zh.srt", "a.srt", "a.zh-hans.srt"} << "a.srt" << "a.zh-hans.srt";
    QTest::newRow("case and types") << "Show.MP4" << QStringList{"show.EN.ASS", "show.txt", "other.srt"}
                                    << "show.EN.ASS" << "";
    QTest::newRow("nothing matching") << "x.mkv" << QStringList{"y.srt"} << "" << "";
}

void TestStudyLogic::matching()
{
    QFETCH(QString, video);
    QFETCH(QStringList, names);
    QFETCH(QString, en);
    QFETCH(QString, zh);
    const MatchingSubtitles m = find_matching_subtitles(video, names);
    QCOMPARE(m.en, en);
    QCOMPARE(m.zh, zh);
}

void TestStudyLogic::guess_lang()
{
    QCOMPARE(_guess_subtitle_lang(QStringLiteral("/cn/films/Movie.srt")), QStringLiteral("en"));   // folder ignored
    QCOMPARE(_guess_subtitle_lang(QStringLiteral("Movie.简体.srt")), QStringLiteral("zh"));
    QCOMPARE(_guess_subtitle_lang(QStringLiteral("Movie.CHS.ass")), QStringLiteral("zh"));
}

void TestStudyLogic::offsets_data()
{
    QTest::addColumn<double>("requested");
    QTest::addColumn<double>("stored");
    QTest::addColumn<QString>("message");
    QTest::newRow("clamped high") << 700.0 << 600.0 << "字幕提前 600 秒";
    QTest::newRow("below a millisecond") << 0.0004 << 0.0 << "字幕同步已复位（无偏移）";
    QTest::newRow("late") << -5.0 << -5.0 << "字幕滞后 5 秒";
    QTest::newRow("early half") << 0.5 << 0.5 << "字幕提前 0.5 秒";
    QTest::newRow("clamped low") << -1000.0 << -600.0 << "字幕滞后 600 秒";
}

void TestStudyLogic::offsets()
{
    QFETCH(double, requested);
    QFETCH(double, stored);
    QFETCH(QString, message);
    QCOMPARE(clamp_offset(requested), stored);
    QCOMPARE(offset_message(clamp_offset(requested)), message);
}

void TestStudyLogic::card_placement_data()
{
    QTest::addColumn<QPoint>("word");
    QTest::addColumn<QPoint>("expected");
    // Card 300 × 200 on a 1920 × 1040 area.
    QTest::newRow("centred above") << QPoint(960, 800) << QPoint(810, 590);
    QTest::newRow("near the top: below the word") << QPoint(960, 100) << QPoint(810, 120);
    QTest::newRow("left edge") << QPoint(20, 800) << QPoint(0, 590);
    QTest::newRow("right edge") << QPoint(1910, 800) << QPoint(1919 - 300, 590);
}

void TestStudyLogic::card_placement()
{
    QFETCH(QPoint, word);
    QFETCH(QPoint, expected);
    QCOMPARE(place_word_card(word, QSize(300, 200), QRect(0, 0, 1920, 1040)), expected);
    QCOMPARE(media_time(1.0, 2.0), 0.0);
    QCOMPARE(media_time(4.0, 0.5), 3.5);
}

QTEST_GUILESS_MAIN(TestStudyLogic)
#include "test_study_logic.moc"
