#include "ui/session/study_session.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

SubtitleCue cue(int index, const QString &text, const QString &translation = {})
{
    return SubtitleCue{index, index * 2.0, index * 2.0 + 1.5, text, translation};
}

// A session in the middle of study: a video with both lists, their files, a line and an offset.
void fill(StudySession &s)
{
    s.set_video(QStringLiteral("/films/a.mkv"), QStringLiteral("/films/a.mkv"));
    s.set_en_cues({cue(0, QStringLiteral("Hi.")), cue(1, QStringLiteral("Bye."))});
    s.set_zh_cues({cue(0, QStringLiteral("嗨。"))});
    s.set_subtitle_paths(QStringLiteral("/films/a.srt"), QStringLiteral("/films/a.chs.srt"));
    s.set_current_cue(cue(1, QStringLiteral("Bye.")));
    s.set_subtitle_offset(1.5);
}

} // namespace

class TestStudySession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void new_video_drops_the_previous_ones_study_state();
    void same_video_named_anew_keeps_its_subtitles();
    void translation_fills_only_an_empty_line();
};

// Features forget their own part on video_opened and may read the session then: by that time
// nothing of the previous video may be left in it, and work on its English list is stale.
void TestStudySession::new_video_drops_the_previous_ones_study_state()
{
    StudySession s;
    fill(s);
    const auto generation = s.en_generation();
    const int before = generation->load();
    bool clean_when_told = false;
    connect(&s, &StudySession::video_opened, this, [&] {
        clean_when_told = s.en_cues().isEmpty() && s.zh_cues().isEmpty() && s.en_subtitle_path().isEmpty()
                          && s.zh_subtitle_path().isEmpty() && !s.current_cue() && s.subtitle_offset() == 0.0
                          && s.video_path() == QLatin1String("https://site.example/watch?v=1");
    });
    s.open_video(QStringLiteral("https://site.example/watch?v=1"),
                 QStringLiteral("http://127.0.0.1:9/stream"));
    QVERIFY(clean_when_told);
    QVERIFY(generation->load() != before);
    QVERIFY(s.is_network_video());
    QCOMPARE(s.video_address(), QStringLiteral("http://127.0.0.1:9/stream"));
    QCOMPARE(s.current_index(), -1);
}

// A restored session and a link resolved once more name the video again; the subtitles the
// learner loaded stay.
void TestStudySession::same_video_named_anew_keeps_its_subtitles()
{
    StudySession s;
    fill(s);
    QSignalSpy opened(&s, &StudySession::video_opened);
    s.set_video(QStringLiteral("/films/a.mkv"), {});
    s.set_video_address(QStringLiteral("/films/a.mkv"));
    QCOMPARE(opened.count(), 0);
    QCOMPARE(s.en_cues().size(), 2);
    QCOMPARE(s.zh_subtitle_path(), QStringLiteral("/films/a.chs.srt"));
    QCOMPARE(s.current_index(), 1);
    QCOMPARE(s.subtitle_offset(), 1.5);
}

// Background translation hands lines back one by one; one the file already translated keeps
// its own, and the list is not "replaced" (nothing in progress on it goes stale).
void TestStudySession::translation_fills_only_an_empty_line()
{
    StudySession s;
    s.set_en_cues({cue(0, QStringLiteral("Hi.")), cue(1, QStringLiteral("Bye."), QStringLiteral("再见。"))});
    const int generation = s.en_generation()->load();
    QSignalSpy replaced(&s, &StudySession::en_cues_changed);
    s.fill_translation(0, QStringLiteral("嗨。"));
    s.fill_translation(1, QStringLiteral("拜。"));
    QCOMPARE(s.en_cues()[0].translation, QStringLiteral("嗨。"));
    QCOMPARE(s.en_cues()[1].translation, QStringLiteral("再见。"));
    QCOMPARE(replaced.count(), 0);
    QCOMPARE(s.en_generation()->load(), generation);
}

QTEST_MAIN(TestStudySession)
#include "test_study_session.moc"
