#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "storage/stats_store.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "ui/player/vlc_widget.h"
#include "utils/worker.h"

#include <QtTest>

#include <atomic>

// The network half of the study state with a scripted player: stale link answers are dropped,
// background translations land on the GUI thread and stop when the list is replaced.
class TestNetworkState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void older_link_answer_is_dropped();
    void translations_fill_in_and_stop_on_new_list();

private:
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    FakePlayer *player_ = nullptr;
};

void TestNetworkState::init()
{
    home_ = std::make_unique<TempHome>();
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->_timer.stop();
}

void TestNetworkState::cleanup()
{
    QVERIFY(wait_for_tracked(5000));
    w_.reset();
    home_.reset();
}

void TestNetworkState::older_link_answer_is_dropped()
{
    // Direct media links resolve at once, without any fetch.
    w_->_resolve_link(QStringLiteral("http://127.0.0.1:9/first.mp4"), false);
    w_->_resolve_link(QStringLiteral("http://127.0.0.1:9/second.mp4"), false);
    QTRY_COMPARE(w_->session()->video_path(), QStringLiteral("http://127.0.0.1:9/second.mp4"));
    QVERIFY(wait_for_tracked(5000));
    QCoreApplication::processEvents();
    QCOMPARE(w_->session()->video_path(), QStringLiteral("http://127.0.0.1:9/second.mp4"));
    // The first answer never started a video at all.
    QCOMPARE(stats::get_unique_videos_count(), 1);
}

void TestNetworkState::translations_fill_in_and_stop_on_new_list()
{
    std::atomic<int> calls{0};
    w_->_translate_pause_ms = 30;
    w_->_translate_text = [&calls](const QString &text) {
        ++calls;
        return QStringLiteral("译：") + text;
    };
    SubtitleCues cues;
    for (int i = 0; i < 40; ++i)
        cues.append(SubtitleCue{i, i * 2.0, i * 2.0 + 1.5, QStringLiteral("Line %1").arg(i),
                                i == 1 ? QStringLiteral("已有") : QString()});
    w_->_replace_en_cues(cues);
    w_->_translate_cues_in_background();
    QTRY_COMPARE(w_->session()->en_cues()[0].translation, QStringLiteral("译：Line 0"));
    QCOMPARE(w_->session()->en_cues()[1].translation, QStringLiteral("已有"));   // kept, not asked for

    // A new subtitle list replaces the old one: the task stops and writes nothing into it.
    SubtitleCues fresh = {SubtitleCue{0, 0.0, 1.0, QStringLiteral("New"), QString()}};
    w_->_replace_en_cues(fresh);
    QVERIFY(wait_for_tracked(5000));
    QCoreApplication::processEvents();
    QCOMPARE(w_->session()->en_cues()[0].translation, QString());
    QVERIFY2(calls.load() < 40, "the task went on after its list was replaced");
}

QTEST_MAIN(TestNetworkState)
#include "test_network_state.moc"
