#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "ui/controllers/line_pause_controller.h"
#include "ui/controllers/playback_controller.h"
#include "ui/controllers/pronunciation_controller.h"
#include "ui/main_window.h"
#include "ui/player/vlc_widget.h"
#include "ui/pronunciation/pronunciation_panel.h"
#include "ui/session/study_session.h"
#include "ui/subtitles/subtitle_label.h"
#include "ui/word_card_view.h"
#include "utils/worker.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QtTest>

namespace {

SubtitleCue cue(int index, double start, double end, const QString &text, const QString &zh = {})
{
    return SubtitleCue{index, start, end, text, zh};
}

void write(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

class FakeCard : public WordCardView {
public:
    using WordCardView::WordCardView;
    void set_word(const QString &word, const QString &context, const QString &video) override
    {
        last_word = word;
        last_context = context;
        last_video = video;
        resize(300, 200);
    }
    bool menu_open() const override { return false; }
    QString last_word, last_context, last_video;
};

} // namespace

class TestSentenceControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void current_cue_follows_time_and_offset();
    void jumps_at_the_ends_and_with_offset();
    void paused_steps_follow_the_list();
    void replay_stops_only_after_arming();
    void replay_suspends_and_restores_loop();
    void next_during_replay_cancels_it();
    void loop_follows_offset_change();
    void jump_after_list_replaced_stays_in_range();
    void matching_files_load_with_video();
    void load_reports_skipped_cues_data();
    void load_reports_skipped_cues();
    void restart_restores_video_position_and_subtitles();
    void save_before_length_known_keeps_position();
    void word_card_hover_respects_setting();
    void shortcuts_rebind_cleanly();
    void pause_after_line_data();
    void pause_after_line();
    void pause_after_line_is_remembered_and_in_the_study_menu();
    void size_dialog_rerenders_at_once();
    void shadowing_panel_follows_the_line();

private:
    void tick_at(double media_seconds)
    {
        player_->time = qRound64(media_seconds * 1000);
        player_->playing = false; // reported as is, no extrapolation
        w_->update_subtitle();
    }
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    FakePlayer *player_ = nullptr;
};

void TestSentenceControl::init()
{
    home_ = std::make_unique<TempHome>();
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    w_->_timer.stop(); // ticks are driven by the test
    w_->session()->set_en_cues({cue(0, 1.0, 3.0, "First line.", "第一句"),
                                cue(1, 4.0, 6.0, "Second line.", "第二句"), cue(2, 7.0, 9.0, "Third line.")});
}

void TestSentenceControl::cleanup()
{
    w_.reset();
    home_.reset();
}

void TestSentenceControl::current_cue_follows_time_and_offset()
{
    tick_at(2.0);
    QCOMPARE(w_->session()->current_cue()->index, 0);
    QCOMPARE(w_->subtitle_label->english(), QStringLiteral("First line."));
    QCOMPARE(w_->subtitle_label->translation(), QStringLiteral("第一句"));
    tick_at(3.5); // a gap: the line stays
    QCOMPARE(w_->session()->current_cue()->index, 0);
    tick_at(4.0);
    QCOMPARE(w_->session()->current_cue()->index, 1);
    w_->set_subtitle_offset(0.5);
    tick_at(0.1);
    tick_at(3.5); // subtitle time 4.0
    QCOMPARE(w_->session()->current_cue()->index, 1);
}

void TestSentenceControl::jumps_at_the_ends_and_with_offset()
{
    tick_at(2.0);
    w_->set_subtitle_offset(0.5);
    QCOMPARE(w_->next_cue()->index, 1);
    QCOMPARE(player_->seeks.last(), 3500);
    QCOMPARE(w_->prev_cue()->index, 0); // still current: 0 → first cue itself
    QCOMPARE(player_->seeks.last(), 500);
    w_->set_subtitle_offset(2.0);
    QCOMPARE(w_->prev_cue()->index, 0);
    QCOMPARE(player_->seeks.last(), 0); // max(0, 1.0 − 2.0)
    w_->set_subtitle_offset(0);
    tick_at(8.0);
    QCOMPARE(w_->next_cue()->index, 2); // the last restarts itself
    QCOMPARE(player_->seeks.last(), 7000);
}

void TestSentenceControl::paused_steps_follow_the_list()
{
    // The second line runs on into the third, which starts between two frames.
    w_->session()->set_en_cues({cue(0, 1.0, 3.0, "First line."), cue(1, 3.5, 6.5, "Second line."),
                                cue(2, 6.092, 9.0, "Third line.")});
    tick_at(0.4); // paused before the first line
    QVERIFY(!w_->session()->current_cue());
    QVERIFY(!w_->prev_cue()); // nothing before it
    QVERIFY(player_->seeks.isEmpty());
    const auto landed_short = [this] {
        // A paused player shows the frame before the time asked for, and reports that.
        tick_at(player_->seeks.last() / 1000.0 - 0.092);
    };
    const QList<std::pair<int, int>> steps = {{+1, 0}, {+1, 1}, {+1, 2}, {+1, 2}, {-1, 1}, {-1, 0}, {-1, 0}};
    for (const auto &[delta, expected] : steps) {
        const std::optional<SubtitleCue> target = delta > 0 ? w_->next_cue() : w_->prev_cue();
        QVERIFY(target);
        QCOMPARE(target->index, expected);
        landed_short();
        QCOMPARE(w_->session()->current_cue()->index, expected);
        QCOMPARE(w_->subtitle_label->english(), w_->session()->en_cues()[expected].text);
    }
    // Playing on past the line gives the line under the position again.
    tick_at(4.0);
    QCOMPARE(w_->session()->current_cue()->index, 1);
}

void TestSentenceControl::replay_stops_only_after_arming()
{
    w_->session()->set_en_cues({cue(0, 10.0, 12.0, "Again.")});
    tick_at(11.0);
    QVERIFY(w_->replay_current_cue());
    QCOMPARE(player_->seeks.last(), 10000);
    QVERIFY(player_->playing);
    w_->playback()->on_position_changed(12.4); // stale position from before the seek
    QVERIFY(player_->playing);
    w_->playback()->on_position_changed(10.1); // seen before the end: armed
    QVERIFY(player_->playing);
    w_->playback()->on_position_changed(12.0);
    QVERIFY(!player_->playing);
    QCOMPARE(player_->seeks.last(), 11950);
    QVERIFY(!w_->_play_once_end);
}

void TestSentenceControl::replay_suspends_and_restores_loop()
{
    tick_at(2.0);
    w_->btn_loop->click();
    QVERIFY(w_->video->core().loop_state().end);
    w_->replay_current_cue();
    QVERIFY(!w_->video->core().loop_state().end);
    w_->playback()->on_position_changed(1.5);
    w_->playback()->on_position_changed(3.0);
    QCOMPARE(w_->video->core().loop_state().start, std::optional<double>(1.0));
    QCOMPARE(w_->video->core().loop_state().end, std::optional<double>(3.0));
}

void TestSentenceControl::next_during_replay_cancels_it()
{
    tick_at(2.0);
    w_->replay_current_cue();
    w_->playback()->on_position_changed(1.5);
    w_->next_cue();
    w_->playback()->on_position_changed(3.2);
    QVERIFY(player_->playing); // the old end point no longer stops playback
}

void TestSentenceControl::loop_follows_offset_change()
{
    tick_at(5.0);
    w_->btn_loop->click();
    QCOMPARE(w_->video->core().loop_state().start, std::optional<double>(4.0));
    w_->set_subtitle_offset(1.0);
    QCOMPARE(w_->video->core().loop_state().start, std::optional<double>(3.0));
    QCOMPARE(w_->video->core().loop_state().end, std::optional<double>(5.0));
    // Without a cue, the loop button cannot stay on.
    w_->session()->set_en_cues({});
    w_->session()->set_current_cue(std::nullopt);
    w_->btn_loop->click(); // off
    w_->btn_loop->click(); // on → refused
    QVERIFY(!w_->btn_loop->isChecked());
}

void TestSentenceControl::jump_after_list_replaced_stays_in_range()
{
    tick_at(8.0); // current index 2
    w_->session()->set_en_cues({cue(0, 1.0, 2.0, "Only one.")});
    QCOMPARE(w_->prev_cue()->index, 0);
    QCOMPARE(w_->next_cue()->index, 0);
}

void TestSentenceControl::matching_files_load_with_video()
{
    QTemporaryDir dir;
    write(dir.path() + "/Movie.mkv", "");
    write(dir.path() + "/Movie.srt", "1\n00:00:01,000 --> 00:00:03,000\nHello there.\n你好。\n");
    w_->playback()->play_video(dir.path() + "/Movie.mkv", "Movie.mkv");
    QCOMPARE(w_->session()->en_subtitle_path(), dir.path() + "/Movie.srt");
    QCOMPARE(w_->session()->zh_subtitle_path(), dir.path() + "/Movie.srt"); // bilingual: loaded twice
    QCOMPARE(w_->session()->en_cues().size(), 1);
    QCOMPARE(w_->session()->en_cues()[0].text, QStringLiteral("Hello there."));
    QCOMPARE(w_->session()->en_cues()[0].translation, QStringLiteral("你好。"));

    write(dir.path() + "/Other.mkv", "");
    write(dir.path() + "/Other.srt", "1\n00:00:01,000 --> 00:00:03,000\nHi.\n");
    write(dir.path() + "/Other.chs.srt", "1\n00:00:01,000 --> 00:00:03,000\n嗨。\n");
    w_->playback()->play_video(dir.path() + "/Other.mkv", "Other.mkv");
    QCOMPARE(w_->session()->zh_subtitle_path(), dir.path() + "/Other.chs.srt");
    QCOMPARE(w_->session()->en_cues()[0].translation, QStringLiteral("嗨。"));

    // A broken file changes nothing and says why.
    write(dir.path() + "/bad.srt", "1\n00:00:xx,000 --> 00:00:03,000\nBad\n");
    QVERIFY(!w_->_load_subtitle(dir.path() + "/bad.srt", "en"));
    QCOMPARE(w_->session()->en_subtitle_path(), dir.path() + "/Other.srt");
}

void TestSentenceControl::load_reports_skipped_cues_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("status");
    const QByteArray good = "1\n00:00:01,000 --> 00:00:03,000\nHello.\n你好。\n\n"
                            "3\n00:00:05,000 --> 00:00:06,000\nBye.\n再见。\n\n";
    const QByteArray broken = "2\n00:00:03,500 --> 0O:00:04,000\nLost.\n\n"
                              "4\n00:00:07,000 --> 00:00:08,000,5\nLost too.\n";
    QTest::newRow("english, two broken")
        << "en" << good + broken << "英文字幕已加载：2 句，已跳过 2 条格式错误的字幕";
    QTest::newRow("chinese, two broken")
        << "zh" << good + broken << "中文字幕已加载：2 句，已跳过 2 条格式错误的字幕";
    QTest::newRow("nothing broken") << "en" << good << "英文字幕已加载：2 句";
}

void TestSentenceControl::load_reports_skipped_cues()
{
    QFETCH(QString, lang);
    QFETCH(QByteArray, content);
    QFETCH(QString, status);
    QTemporaryDir dir;
    write(dir.path() + "/film.srt", content);
    QVERIFY(w_->_load_subtitle(dir.path() + "/film.srt", lang));
    QCOMPARE(w_->statusBar()->currentMessage(), status);
    const SubtitleCues &cues = lang == "zh" ? w_->session()->zh_cues() : w_->session()->en_cues();
    QCOMPARE(cues.size(), 2);
    QCOMPARE(cues[1].start, 5.0);
}

void TestSentenceControl::restart_restores_video_position_and_subtitles()
{
    QTemporaryDir dir;
    write(dir.path() + "/Film.mkv", "");
    write(dir.path() + "/en.srt", "1\n00:00:01,000 --> 00:00:03,000\nHello.\n");
    write(dir.path() + "/zh.srt", "1\n00:00:01,000 --> 00:00:03,000\n你好。\n");
    w_->playback()->play_video(dir.path() + "/Film.mkv", "Film.mkv");
    w_->_load_subtitle(dir.path() + "/en.srt", "en");
    w_->_load_subtitle(dir.path() + "/zh.srt", "zh");
    w_->playback()->on_duration_changed(600);
    player_->time = 300000;
    player_->playing = false;
    w_->close();

    FakePlayer *second = nullptr;
    MainWindow again(nullptr, fake_player_factory(&second));
    QVERIFY(second);
    QCOMPARE(second->opened, dir.path() + "/Film.mkv");
    QCOMPARE(again.playback()->pending_seek(), 300.0);
    QCOMPARE(again.session()->en_subtitle_path(), dir.path() + "/en.srt");
    QCOMPARE(again.session()->zh_subtitle_path(), dir.path() + "/zh.srt");
    QCOMPARE(again.session()->en_cues()[0].translation, QStringLiteral("你好。"));
    again.playback()->on_duration_changed(600);
    QCOMPARE(second->seeks, QList<int64_t>{300000});
}

void TestSentenceControl::save_before_length_known_keeps_position()
{
    QTemporaryDir dir;
    write(dir.path() + "/Film.mkv", "");
    Settings s = load_settings();
    s["last_video_path"] = (dir.path() + "/Film.mkv").toStdString();
    s["last_video_position"] = 125.5;
    save_settings(s);
    {
        FakePlayer *p = nullptr;
        MainWindow restored(nullptr, fake_player_factory(&p));
        QCOMPARE(restored.playback()->pending_seek(), 125.5);
        restored.close(); // the length never became known
    }
    QCOMPARE(load_settings()["last_video_position"], Settings(125.5));
}

void TestSentenceControl::word_card_hover_respects_setting()
{
    auto *card = new FakeCard(w_.get());
    card->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    w_->set_word_card(card);
    tick_at(2.0);
    Settings s = load_settings();
    s["word_auto_show"] = false;
    save_settings(s);
    w_->on_word_hovered(QStringLiteral("line"), QPoint(600, 600));
    QVERIFY(!card->isVisible());
    w_->on_word_clicked(QStringLiteral("line"), QPoint(600, 600));
    QVERIFY(card->isVisible());
    QCOMPARE(card->last_word, QStringLiteral("line"));
    QCOMPARE(card->last_context, QStringLiteral("First line."));
    // The line's time goes with it, on the video's time axis: shifted subtitles are undone.
    QCOMPARE(card->line_time, std::optional(std::pair(1.0, 3.0)));
    w_->set_subtitle_offset(0.5);
    w_->on_word_clicked(QStringLiteral("line"), QPoint(600, 600));
    QCOMPARE(card->line_time, std::optional(std::pair(0.5, 2.5)));
    QVERIFY(w_->_card_close_timer.isActive());
    QCursor::setPos(QPoint(5, 5)); // far from the card and the band
    w_->_maybe_close_word_card();
    QVERIFY(!card->isVisible());
    QVERIFY(!w_->_card_close_timer.isActive());
}

using PlayedTicks = QList<double>;

void TestSentenceControl::pause_after_line_data()
{
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<PlayedTicks>("ticks"); // positions reported while playing
    QTest::addColumn<int>("paused_at");     // the tick after which the player stands still, −1: never

    QTest::newRow("the first line's end") << 0.0 << false << PlayedTicks{2.6, 2.9, 3.1, 3.3} << 2;
    QTest::newRow("its end moved by the offset") << 0.5 << false << PlayedTicks{2.2, 2.4, 2.6, 2.8} << 2;
    QTest::newRow("a seek over the end is not reaching it")
        << 0.0 << false << PlayedTicks{2.0, 3.9, 4.2} << -1;
    QTest::newRow("single-line loop wins") << 0.0 << true << PlayedTicks{2.6, 2.9, 3.1, 3.3} << -1;
}

// The scripted player plays; the window's own ticks decide. 下一句 then goes on playing.
void TestSentenceControl::pause_after_line()
{
    QFETCH(double, offset);
    QFETCH(bool, loop);
    QFETCH(PlayedTicks, ticks);
    QFETCH(int, paused_at);
    w_->line_pause()->action()->setChecked(true);
    w_->set_subtitle_offset(offset);
    if (loop) {
        player_->time = 2000;
        w_->update_subtitle();
        w_->btn_loop->click();
    }
    int stood_still = -1;
    for (int i = 0; i < ticks.size(); ++i) {
        player_->playing = true;
        player_->time = qRound64(ticks[i] * 1000);
        w_->update_subtitle();
        if (!player_->playing) {
            stood_still = i;
            break;
        }
    }
    QCOMPARE(stood_still, paused_at);
    if (paused_at < 0)
        return;
    QVERIFY(w_->line_pause()->holding());
    QCOMPARE(w_->next_cue()->index, 1);
    QVERIFY(player_->playing);
    QCOMPARE(player_->seeks.last(), qRound64((4.0 - offset) * 1000));
}

void TestSentenceControl::pause_after_line_is_remembered_and_in_the_study_menu()
{
    QAction *action = w_->findChild<QAction *>(QStringLiteral("pause_after_line"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("逐句暂停"));
    QVERIFY(!action->isChecked()); // off until the learner chooses it
    bool in_study_menu = false;
    for (QMenu *menu : w_->findChildren<QMenu *>())
        if (menu->title() == QStringLiteral("学习"))
            in_study_menu = menu->actions().contains(action);
    QVERIFY(in_study_menu);
    action->trigger();
    w_.reset();
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    QVERIFY(w_->line_pause()->enabled());
}

void TestSentenceControl::shortcuts_rebind_cleanly()
{
    auto bound = [this](const QString &command) {
        int n = 0;
        for (QShortcut *s : w_->findChildren<QShortcut *>())
            n += s->objectName() == command;
        return n;
    };
    QCOMPARE(bound("play_pause"), 1);
    QCOMPARE(bound("pronounce"), 1);
    for (int i = 0; i < 10; ++i) {
        Settings s = load_settings();
        s["shortcuts"] = Settings{{"play_pause", i % 2 ? "Space" : "P"}};
        save_settings(s);
        w_->_reload_shortcuts();
    }
    QCOMPARE(bound("play_pause"), 1);
    QCOMPARE(bound("next_sentence"), 1);
    Settings s = load_settings();
    s["shortcuts"] = Settings{{"play_pause", "P"}};
    save_settings(s);
    w_->_reload_shortcuts();
    const int before = player_->toggles;
    QTest::keyClick(w_.get(), Qt::Key_P);
    QCOMPARE(player_->toggles, before + 1);
    QTest::keyClick(w_.get(), Qt::Key_Space);
    QCOMPARE(player_->toggles, before + 1); // Space no longer toggles
}

void TestSentenceControl::size_dialog_rerenders_at_once()
{
    tick_at(2.0);
    QTimer::singleShot(0, this, [this] {
        auto *dialog = w_->findChild<QDialog *>(QStringLiteral("subtitle_font_dialog"));
        QVERIFY(dialog);
        dialog->findChild<QSpinBox *>()->setValue(40);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
    });
    w_->show_subtitle_font_dialog();
    QCOMPARE(load_settings()["subtitle_font_size"], Settings(40));
    QVERIFY(w_->subtitle_label->toHtml().contains(QStringLiteral("font-size:40px")));
    QCOMPARE(w_->subtitle_label->english(), QStringLiteral("First line."));
}

void TestSentenceControl::shadowing_panel_follows_the_line()
{
    w_->pronunciation()->set_services([] {
        PronunciationServices services;
        services.speak_sentence = [](const QString &) { return QString(); };
        return services;
    });
    w_->pronunciation()->button()->click();
    QVERIFY(!w_->pronunciation()->panel()); // no line yet: a status message instead
    tick_at(2.0);
    QVERIFY(w_->pronunciation()->button()->isEnabled());
    w_->pronunciation()->button()->click();
    PronunciationPanel *panel = w_->pronunciation()->panel();
    QVERIFY(panel);
    QCOMPARE(panel->sentence(), QStringLiteral("First line."));
    tick_at(4.5); // the video moves on, the panel follows
    QCOMPARE(panel->sentence(), QStringLiteral("Second line."));
    panel->step_sentence(true); // the panel's own key moves the video
    QCOMPARE(panel->sentence(), QStringLiteral("Third line."));
    w_->pronunciation()->button()->click(); // the one panel is reused
    QCOMPARE(w_->pronunciation()->panel(), panel);
    panel->close();
    QTRY_VERIFY(!w_->pronunciation()->panel());
    QVERIFY(wait_for_tracked(5000));
}

QTEST_MAIN(TestSentenceControl)
#include "test_sentence_control.moc"
