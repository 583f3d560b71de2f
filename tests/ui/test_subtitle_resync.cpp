#include "fakes/fake_player.h"
#include "fakes/speech_media.h"
#include "fakes/temp_home.h"
#include "subtitles/speech_activity.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "utils/worker.h"

#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr double NTSC_FILM = 24000.0 / 1001.0;

// The cues a file timed so that video = file × scale + offset would hold, to the millisecond.
SubtitleCues file_cues(const SubtitleCues &truth, double offset, double scale)
{
    SubtitleCues out;
    for (SubtitleCue c : truth) {
        c.start = std::round((c.start - offset) / scale * 1000) / 1000;
        c.end = std::round((c.end - offset) / scale * 1000) / 1000;
        if (c.start >= 0)
            out.append(c);
    }
    return out;
}

QAction *sync_entry(QMenu *menu, const QString &title)
{
    for (QAction *a : menu->actions())
        if (a->menu() && a->text().startsWith(QStringLiteral("字幕同步")))
            for (QAction *b : a->menu()->actions())
                if (b->text() == title)
                    return b;
    return nullptr;
}

} // namespace

// The check after a subtitle loads, against a scripted player and a sound track whose
// speech is known; the speech finder is the real detector over that track, without ffmpeg.
class TestSubtitleResync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        const speech_media::Track track = speech_media::make_track(120, 2);
        truth_ = track.cues;
        SpeechDetector d(speech_media::RATE);
        d.feed(track.samples.data(), track.samples.size());
        speech_ = d.finish();
        const speech_media::Track other = speech_media::make_track(120, 12);
        other_ = file_cues(other.cues, 0.0, 1.0);
    }
    void init()
    {
        home_ = std::make_unique<TempHome>();
        w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
        w_->_timer.stop();
        extractions_ = 0;
        w_->_extract_speech = [this](const QString &, const std::atomic_bool *) {
            ++extractions_;
            return speech_;
        };
        video_ = dir_.filePath(QStringLiteral("film.mkv"));
        QFile f(video_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        w_->playback()->play_video(video_, QStringLiteral("film.mkv"));
    }
    void cleanup()
    {
        QVERIFY(wait_for_tracked(10000));
        w_.reset();
        home_.reset();
    }

    void offer_then_apply_on_key_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("message");
        QTest::newRow("file 2.4 s late")
            << -2.4 << 1.0 << QStringLiteral("字幕可能偏移 +2.4 秒，按 Ctrl+Shift+S 校正");
        QTest::newRow("file 6 s early")
            << 6.0 << 1.0 << QStringLiteral("字幕可能偏移 -6.0 秒，按 Ctrl+Shift+S 校正");
        QTest::newRow("file timed for 23.976 fps")
            << 0.0 << NTSC_FILM / 25.0
            << QStringLiteral("字幕可能偏移 +0.0 秒且速率不符（×0.9590），按 Ctrl+Shift+S 校正");
    }
    void offer_then_apply_on_key()
    {
        QFETCH(double, offset);
        QFETCH(double, scale);
        QFETCH(QString, message);
        const SubtitleCues in_file = file_cues(truth_, offset, scale);
        load(in_file);
        QCOMPARE(w_->statusBar()->currentMessage(), message);
        // Nothing changes until the learner asks.
        QCOMPARE(w_->session()->subtitle_offset(), 0.0);
        QCOMPARE(starts(w_->session()->en_cues()), starts(in_file));

        QTest::keyClick(w_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!w_->_sync_offer);
        const qsizetype skipped = truth_.size() - in_file.size();
        for (qsizetype i = 0; i < w_->session()->en_cues().size(); ++i) {
            const double shown_at = w_->session()->en_cues()[i].start - w_->session()->subtitle_offset();
            QVERIFY2(std::abs(shown_at - truth_[i + skipped].start) <= 0.1,
                     qPrintable(QStringLiteral("cue %1 at %2").arg(i).arg(shown_at)));
        }
        // A second file for the same video takes the same drift.
        load(in_file, QStringLiteral("zh"));
        QCOMPARE(starts(w_->session()->zh_cues()), starts(w_->session()->en_cues()));
    }

    void menu_entry_applies_and_reset_restores_file_times()
    {
        const SubtitleCues in_file = file_cues(truth_, 3.0, 25.0 / NTSC_FILM);
        load(in_file);
        QVERIFY(w_->_sync_offer);
        QMenu menu;
        w_->_populate_video_menu(&menu);
        sync_entry(&menu, QStringLiteral("自动校正字幕时间"))->trigger();
        QVERIFY(std::abs(w_->session()->subtitle_offset() + 3.0) <= 0.1);
        QVERIFY(starts(w_->session()->en_cues()) != starts(in_file));
        QMenu again;
        w_->_populate_video_menu(&again);
        sync_entry(&again, QStringLiteral("复位"))->trigger();
        QCOMPARE(w_->session()->subtitle_offset(), 0.0);
        QCOMPARE(w_->_subtitle_scale, 1.0);
        for (qsizetype i = 0; i < in_file.size(); ++i)
            QVERIFY(std::abs(w_->session()->en_cues()[i].start - in_file[i].start) < 1e-6);
    }

    void another_videos_file_gets_no_offer()
    {
        load(other_);
        QVERIFY(!w_->_sync_offer);
        QVERIFY(!w_->statusBar()->currentMessage().startsWith(QStringLiteral("字幕可能偏移")));
        // Asked for, the check runs again and still changes nothing.
        QTest::keyClick(w_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(wait_for_tracked(10000));
        QCOMPARE(extractions_.load(), 2);
        QCOMPARE(w_->statusBar()->currentMessage(),
                 QStringLiteral("未能从视频声音中可靠判断字幕偏移，字幕时间未改动"));
        QCOMPARE(w_->session()->subtitle_offset(), 0.0);
        QCOMPARE(starts(w_->session()->en_cues()), starts(other_));
    }

    void in_step_file_needs_nothing()
    {
        load(truth_);
        QVERIFY(!w_->_sync_offer);
        w_->auto_sync_subtitles();
        QVERIFY(wait_for_tracked(10000));
        QCOMPARE(w_->statusBar()->currentMessage(), QStringLiteral("字幕时间与视频声音一致，无需校正"));
        QCOMPARE(w_->session()->subtitle_offset(), 0.0);
    }

    void answer_for_a_replaced_video_is_dropped()
    {
        // The finder holds on until it is told to stop (or gives up after five seconds).
        std::atomic_bool told_to_stop = false;
        w_->_extract_speech = [&](const QString &, const std::atomic_bool *cancel) {
            for (int i = 0; i < 500 && !cancel->load(); ++i)
                QThread::msleep(10);
            told_to_stop = cancel->load();
            return speech_;
        };
        write(file_cues(truth_, -4.0, 1.0));
        w_->_load_subtitle(subtitle_, QStringLiteral("en"), false);
        w_->playback()->play_video(video_, QStringLiteral("film.mkv"));
        QVERIFY(wait_for_tracked(10000));
        QVERIFY(told_to_stop);
        QVERIFY(!w_->_sync_offer);
        QVERIFY(!w_->statusBar()->currentMessage().startsWith(QStringLiteral("字幕可能偏移")));
    }

private:
    static QList<double> starts(const SubtitleCues &cues)
    {
        QList<double> out;
        for (const SubtitleCue &c : cues)
            out << c.start;
        return out;
    }
    void write(const SubtitleCues &cues)
    {
        // Not beside the video, where opening it would pick the file up by itself.
        QDir(dir_.path()).mkpath(QStringLiteral("subs"));
        subtitle_ = dir_.filePath(QStringLiteral("subs/film.srt"));
        QFile f(subtitle_);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(speech_media::srt_text(cues).toUtf8());
    }
    void load(const SubtitleCues &cues, const QString &lang = QStringLiteral("en"))
    {
        write(cues);
        QVERIFY(w_->_load_subtitle(subtitle_, lang, false));
        QVERIFY(wait_for_tracked(10000));
    }

    QTemporaryDir dir_;
    QString video_, subtitle_;
    SubtitleCues truth_, other_;
    std::vector<std::uint8_t> speech_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    FakePlayer *player_ = nullptr;
    std::atomic_int extractions_ = 0;
};

QTEST_MAIN(TestSubtitleResync)
#include "test_subtitle_resync.moc"
