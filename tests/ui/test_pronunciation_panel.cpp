#include "fakes/fake_audio_input.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "pronunciation/audio_recorder.h"
#include "ui/pronunciation/pronunciation_panel.h"
#include "utils/app_error.h"
#include "utils/worker.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <atomic>

namespace {

AssessmentResult scored(const QString &source, double word_score)
{
    AssessmentResult r;
    r.source = source;
    r.text = "hello world";
    r.pronunciation = r.accuracy = r.fluency = r.completeness = source == "xfyun" ? 4.2 : 90.0;
    r.word_details = QList<WordAssessment>{{"hello", word_score, "0", false, "h ə ˈl oʊ", "h ə ˈl oʊ"},
                                           {"world", 0, "16", true, "w ɝ l d", {}}};
    return r;
}

} // namespace

class TestPronunciationPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void take_then_score_colours_words_data();
    void take_then_score_colours_words();
    void second_press_while_scoring_is_ignored();
    void result_for_a_line_left_behind_is_dropped();
    void new_take_while_scoring_keeps_score_button_off();
    void ai_voice_synthesised_once_and_played_when_ready();
    void failures_data();
    void failures();
    void microphone_failure_returns_to_idle();
    void closing_while_scoring_drops_the_result();

private:
    PronunciationPanel *make_panel(const QString &sentence = "Hello, world!");
    void record_take(PronunciationPanel *panel);

    std::unique_ptr<TempHome> home_;
    QTemporaryDir dir_;
    FakeAudioInput input_;
    PronunciationHost host_;
    PronunciationServices services_;
    std::atomic<int> assess_calls_{0};
    std::atomic<int> speak_calls_{0};
    QStringList played_;
    std::shared_ptr<Gate> assess_gate_, speak_gate_;
    AssessmentResult answer_;
    QString failure_;
    int cancel_calls_ = 0;
    int download_offers_followed_ = 0;
    QStringList next_lines_;
};

void TestPronunciationPanel::init()
{
    home_ = std::make_unique<TempHome>();
    input_.device_list = {{0, "mic", 2}};
    input_.opens = [](int, int rate, int channels) { return rate == 16000 && channels == 1; };
    input_.pause = std::chrono::milliseconds(2);
    assess_calls_ = 0;
    speak_calls_ = 0;
    played_.clear();
    assess_gate_ = std::make_shared<Gate>();
    speak_gate_ = std::make_shared<Gate>();
    answer_ = scored("local", 100);
    failure_.clear();
    cancel_calls_ = 0;
    download_offers_followed_ = 0;
    next_lines_ = {"Second line.", "Third line."};

    services_ = PronunciationServices{};
    services_.assess = [this, gate = assess_gate_](const QString &, const QString &) {
        ++assess_calls_;
        gate->wait();
        if (!failure_.isEmpty())
            throw AppError(failure_);
        return answer_;
    };
    services_.speak_sentence = [this, gate = speak_gate_](const QString &s) {
        ++speak_calls_;
        gate->wait();
        const QString path = dir_.filePath(QString::number(qHash(s)) + ".mp3");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    };
    services_.speak_word = [](const QString &) { return QString(); };
    services_.play = [this](const QString &path) { played_ << path; };
    services_.meaning = [](const QString &) { return QString("你好"); };
    services_.make_recorder = [this] { return new AudioRecorder(&input_); };
    services_.whisper_installed = [] { return false; };
    services_.wav2vec2_installed = [] { return false; };
    services_.converter_name = "CMU";
    host_ = PronunciationHost{};
    host_.cancel_play_once = [this] { ++cancel_calls_; };
    host_.show_model_download = [this] { ++download_offers_followed_; };
    host_.next_cue = [this]() -> std::optional<SubtitleCue> {
        if (next_lines_.isEmpty())
            return std::nullopt;
        return SubtitleCue{1, 2.0, 3.0, next_lines_.takeFirst(), {}};
    };
}

void TestPronunciationPanel::cleanup()
{
    // Open every gate so no background call outlives the test's objects.
    assess_gate_->release();
    speak_gate_->release();
    QVERIFY(wait_for_tracked(5000));
    home_.reset();
}

PronunciationPanel *TestPronunciationPanel::make_panel(const QString &sentence)
{
    auto *panel = new PronunciationPanel(sentence, host_, services_);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    return panel;
}

void TestPronunciationPanel::record_take(PronunciationPanel *panel)
{
    panel->toggle_record();
    QVERIFY(panel->is_recording());
    QVERIFY(!panel->assess_button()->isEnabled());
    QTest::qWait(30);
    panel->toggle_record();
    QVERIFY(!panel->is_recording());
    QCOMPARE(panel->record_button()->text(), QString("重新录音"));
    QVERIFY(panel->assess_button()->isEnabled());
    QVERIFY(panel->play_button()->isEnabled());
}

void TestPronunciationPanel::take_then_score_colours_words_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("hello_score");
    QTest::addColumn<QString>("hello_colour");
    QTest::addColumn<QString>("total");
    QTest::addColumn<bool>("extra_bars");
    QTest::newRow("local, high") << "local" << 100.0 << "#4caf50"
                                 << "总分：90" << false;
    QTest::newRow("local, 79.99") << "local" << 79.99 << "#ffeb3b"
                                  << "总分：90" << false;
    QTest::newRow("five-point service") << "xfyun" << 3.9 << "#ffeb3b"
                                        << "总分：84" << true;
}

void TestPronunciationPanel::take_then_score_colours_words()
{
    QFETCH(QString, source);
    QFETCH(double, hello_score);
    QFETCH(QString, hello_colour);
    QFETCH(QString, total);
    QFETCH(bool, extra_bars);
    answer_ = scored(source, hello_score);
    QScopedPointer<PronunciationPanel> panel(make_panel());
    record_take(panel.data());
    assess_gate_->release();
    panel->start_assessment();
    QVERIFY(panel->is_assessing());
    QCOMPARE(panel->result_view()->toPlainText(), QString("正在评分，请稍候..."));
    QTRY_VERIFY(!panel->is_assessing());
    QCOMPARE(panel->total_label()->text(), total);
    const QString coloured = panel->coloured_label()->text();
    QVERIFY2(coloured.contains("color:" + hello_colour + "\">hello<"), qPrintable(coloured));
    QVERIFY(coloured.contains("color:#9e9e9e\">world<"));
    QCOMPARE(panel->bar(3)->isVisibleTo(panel.data()), extra_bars);
    QCOMPARE(panel->bar(0)->value(), source == "xfyun" ? 84 : 90);
}

void TestPronunciationPanel::second_press_while_scoring_is_ignored()
{
    QScopedPointer<PronunciationPanel> panel(make_panel());
    record_take(panel.data());
    panel->start_assessment();
    QTRY_COMPARE(assess_calls_.load(), 1);
    panel->start_assessment();
    QVERIFY(!panel->status_label()->text().isEmpty());
    assess_gate_->release();
    QTRY_VERIFY(!panel->is_assessing());
    QTest::qWait(50);
    QCOMPARE(assess_calls_.load(), 1);
    QCOMPARE(panel->total_label()->text(), QString("总分：90"));
}

void TestPronunciationPanel::result_for_a_line_left_behind_is_dropped()
{
    QScopedPointer<PronunciationPanel> panel(make_panel());
    record_take(panel.data());
    panel->start_assessment();
    // The video's own line changes are ignored while scoring; the panel's own key is not.
    panel->sync_sentence("Something else.");
    QCOMPARE(panel->sentence(), QString("Hello, world!"));
    panel->step_sentence(true);
    QCOMPARE(panel->sentence(), QString("Second line."));
    assess_gate_->release();
    QTRY_VERIFY(!panel->is_assessing());
    QCOMPARE(panel->total_label()->text(), QString("总分：-"));
    QVERIFY(panel->coloured_label()->text().isEmpty());
    QVERIFY(!panel->assess_button()->isEnabled()); // the new line has no take yet
}

void TestPronunciationPanel::new_take_while_scoring_keeps_score_button_off()
{
    QScopedPointer<PronunciationPanel> panel(make_panel());
    record_take(panel.data());
    panel->start_assessment();
    panel->toggle_record(); // a new take while the old one is scored
    assess_gate_->release();
    QTRY_VERIFY(!panel->is_assessing());
    QCOMPARE(panel->total_label()->text(), QString("总分：90"));
    QVERIFY(!panel->assess_button()->isEnabled());
    panel->toggle_record();
    QVERIFY(panel->assess_button()->isEnabled());
}

void TestPronunciationPanel::ai_voice_synthesised_once_and_played_when_ready()
{
    QScopedPointer<PronunciationPanel> panel(make_panel());
    QTRY_COMPARE(speak_calls_.load(), 1); // the prefetch at opening
    panel->play_ai_voice();
    panel->play_ai_voice();
    QVERIFY(played_.isEmpty());
    speak_gate_->release();
    QTRY_COMPARE(played_.size(), 1);
    QCOMPARE(speak_calls_.load(), 1);
    panel->play_ai_voice(); // from the cache now
    QCOMPARE(played_.size(), 2);
    QCOMPARE(speak_calls_.load(), 1);
}

void TestPronunciationPanel::failures_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("whisper");
    QTest::addColumn<QString>("expected_start");
    QTest::addColumn<bool>("offer");
    QTest::newRow("phoneme model missing: download offer")
        << "wav2vec2" << false << "本地发音评分需要下载本地音素评测模型（wav2vec2，约 1.2GB）。" << true;
    QTest::newRow("online service") << "xfyun" << false
                                    << "评分失败：音频文件不存在\n\n提示：当前使用讯飞在线评测" << false;
    QTest::newRow("local with Whisper")
        << "local" << true << "评分失败：音频文件不存在\n\n提示：本地 Whisper" << false;
    QTest::newRow("local, built-in recogniser")
        << "local" << false << "评分失败：音频文件不存在\n\n提示：当前使用内置识别" << false;
}

void TestPronunciationPanel::failures()
{
    QFETCH(QString, engine);
    QFETCH(bool, whisper);
    QFETCH(QString, expected_start);
    QFETCH(bool, offer);
    put_settings({{"pronunciation_engine", engine.toStdString()}});
    services_.whisper_installed = [whisper] { return whisper; };
    failure_ = "音频文件不存在";
    assess_gate_->release();
    QScopedPointer<PronunciationPanel> panel(make_panel());
    record_take(panel.data());
    panel->start_assessment();
    QTRY_VERIFY(!panel->is_assessing());
    QVERIFY2(panel->result_view()->toPlainText().startsWith(expected_start),
             qPrintable(panel->result_view()->toPlainText()));
    auto *box = panel->findChild<QMessageBox *>("download_offer");
    QCOMPARE(box != nullptr, offer);
    if (box) {
        box->button(QMessageBox::Yes)->click();
        QCOMPARE(download_offers_followed_, 1);
    }
}

void TestPronunciationPanel::microphone_failure_returns_to_idle()
{
    input_.opens = [](int, int, int) { return false; };
    QScopedPointer<PronunciationPanel> panel(make_panel());
    panel->toggle_record();
    QVERIFY(!panel->is_recording());
    QCOMPARE(panel->record_button()->text(), QString("开始录音"));
    QVERIFY(!panel->assess_button()->isEnabled());
    auto *box = panel->findChild<QMessageBox *>("panel_warning");
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QString("录音失败"));
}

void TestPronunciationPanel::closing_while_scoring_drops_the_result()
{
    QPointer<PronunciationPanel> panel(make_panel());
    panel->show();
    record_take(panel.data());
    panel->start_assessment();
    panel->close(); // deletes itself
    QTRY_VERIFY(panel.isNull());
    QCOMPARE(cancel_calls_, 1);
    assess_gate_->release();
    speak_gate_->release();
    QVERIFY(wait_for_tracked(5000)); // the tasks end on their own, reaching nobody
    QCOMPARE(assess_calls_.load(), 1);
}

QTEST_MAIN(TestPronunciationPanel)
#include "test_pronunciation_panel.moc"
