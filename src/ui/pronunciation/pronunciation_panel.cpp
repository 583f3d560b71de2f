#include "ui/pronunciation/pronunciation_panel.h"

#include "learning/dictionary/dictionary.h"
#include "learning/speech/tts.h"
#include "models/model_registry.h"
#include "pronunciation/audio_recorder.h"
#include "pronunciation/pronunciation_assessment.h"
#include "storage/settings.h"
#include "storage/shortcuts.h"
#include "ui/dialogs/shortcut_keys.h"
#include "ui/pronunciation/pronunciation_report.h"
#include "utils/app_error.h"
#include "utils/app_temp.h"
#include "utils/runtime_log.h"
#include "utils/worker.h"

#include <QCursor>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

const char *const BAR_FORMATS[7] = {"准确度 %v", "流利度 %v",   "完整度 %v",  "声韵 %v",
                                    "标准分 %v", "单词均分 %v", "音节均分 %v"};

QPushButton *unfocused_button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    // Space and Return must always reach the panel's keys, never press a focused button.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

QString current_engine()
{
    const Settings s = load_settings();
    const auto it = s.find("pronunciation_engine");
    return it != s.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                            : QString();
}

// RMS as a 0-100 meter reading over the last 60 dB.
int meter_value(double rms)
{
    if (rms <= 0)
        return 0;
    return std::clamp(int((20.0 * std::log10(rms) + 60.0) / 60.0 * 100.0), 0, 100);
}

} // namespace

PronunciationServices PronunciationServices::defaults()
{
    PronunciationServices s;
    s.assess = [](const QString &audio, const QString &sentence) {
        return pronunciation::assess(audio, sentence);
    };
    s.speak_sentence = [](const QString &text) { return tts::speak(text, QStringLiteral("sentence")); };
    s.speak_word = [](const QString &word) { return tts::speak(word); };
    s.play = [](const QString &path) { tts::play(path); };
    s.meaning = [](const QString &word) {
        const DictionaryEntry entry = dictionary::lookup(word);
        const QString translation = entry.value("translation").trimmed();
        return translation.isEmpty() ? entry.value("definition").trimmed() : translation;
    };
    s.make_recorder = [] { return new AudioRecorder(); };
    s.prepare = [] { pronunciation::prepare(); };
    s.whisper_installed = [] { return model_registry::is_whisper_installed(); };
    s.wav2vec2_installed = [] { return model_registry::is_wav2vec2_installed(); };
    s.converter_name = QStringLiteral("CMU 发音词典");
    return s;
}

PronunciationPanel::PronunciationPanel(const QString &sentence, PronunciationHost host,
                                       PronunciationServices services, QWidget *parent)
    : QDialog(parent), host_(std::move(host)), services_(std::move(services))
{
    build();
    reload_shortcuts();
    set_sentence(sentence);
    start_preparing();
}

PronunciationPanel::~PronunciationPanel() { clean_up(); }

void PronunciationPanel::build()
{
    setWindowTitle(QStringLiteral("跟读打分"));
    setObjectName(QStringLiteral("pronunciation_panel"));
    setMinimumSize(460, 420);
    setModal(false);
    // The dark theme's QWidget and QLabel rules do not apply to tooltips: they need their own.
    setStyleSheet(QStringLiteral(
        "QToolTip { color:#e8e8e8; background:#2a2a2a; border:1px solid #555555; padding:4px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(14);

    auto *heading = new QLabel(QStringLiteral("跟读句子"), this);
    heading->setStyleSheet(QStringLiteral("font-size:15px; font-weight:bold; color:#4fc3f7;"));
    layout->addWidget(heading);

    auto *sentence_row = new QHBoxLayout;
    sentence_view_ = new QTextBrowser(this);
    sentence_view_->setOpenLinks(false);
    sentence_view_->setFocusPolicy(Qt::NoFocus);
    sentence_view_->setMaximumHeight(80);
    sentence_view_->setStyleSheet(
        QStringLiteral("font-size:16px; padding:10px; background:#1a1a1a; border-radius:6px;"));
    connect(sentence_view_, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        const QString target = url.toString();
        if (target.startsWith(QLatin1String("word:")))
            on_word_clicked(target.mid(5).trimmed());
    });
    btn_film_ = unfocused_button(QStringLiteral("▶"), this);
    btn_film_->setFixedSize(36, 36);
    btn_film_->setStyleSheet(QStringLiteral("font-size:18px; font-weight:bold; color:#4fc3f7;"));
    btn_film_->setToolTip(QStringLiteral("播放原句发音：视频原声（快捷键 +）"));
    btn_ai_ = unfocused_button(QStringLiteral("AI"), this);
    btn_ai_->setFixedSize(36, 36);
    btn_ai_->setStyleSheet(QStringLiteral("font-size:13px; font-weight:bold; color:#81c784;"));
    btn_ai_->setToolTip(QStringLiteral("播放 AI 发音：机器合成朗读（快捷键 -）"));
    sentence_row->addWidget(sentence_view_, 1);
    sentence_row->addWidget(btn_film_);
    sentence_row->addWidget(btn_ai_);
    layout->addLayout(sentence_row);

    coloured_ = new QLabel(this);
    coloured_->setObjectName(QStringLiteral("scored_sentence"));
    coloured_->setTextFormat(Qt::RichText);
    coloured_->setWordWrap(true);
    // Scoped to the label: a rule without a selector would also paint the word tooltips shown
    // for it (they take their style from it), leaving their default black text on this black.
    coloured_->setStyleSheet(
        QStringLiteral("#scored_sentence { font-size:18px; font-weight:bold; padding:10px; "
                       "background:#1a1a1a; border-radius:6px; }"));
    connect(coloured_, &QLabel::linkHovered, this, &PronunciationPanel::on_detail_hovered);
    layout->addWidget(coloured_);

    auto *take_row = new QHBoxLayout;
    btn_record_ = unfocused_button(QStringLiteral("按住录音 / 点击开始"), this);
    btn_record_->setCheckable(true);
    btn_record_->setToolTip(QStringLiteral("读完整句后稍停，录音会自动结束并评分；也可以再点一次结束"));
    btn_play_ = unfocused_button(QStringLiteral("播放录音"), this);
    btn_play_->setEnabled(false);
    level_ = new QProgressBar(this);
    level_->setRange(0, 100);
    level_->setTextVisible(false);
    level_->setValue(0);
    level_->setMaximumHeight(10);
    level_->setToolTip(QStringLiteral("麦克风音量"));
    take_row->addWidget(btn_record_);
    take_row->addWidget(btn_play_);
    layout->addLayout(take_row);
    layout->addWidget(level_);

    auto *grid = new QGridLayout;
    for (int i = 0; i < 7; ++i) {
        bars_[i] = new QProgressBar(this);
        bars_[i]->setRange(0, 100);
        bars_[i]->setValue(0);
        bars_[i]->setFormat(QString::fromUtf8(BAR_FORMATS[i]));
        grid->addWidget(bars_[i], i < 4 ? 0 : 1, i < 4 ? i : i - 4);
    }
    layout->addLayout(grid);

    total_ = new QLabel(QStringLiteral("总分：-"), this);
    total_->setAlignment(Qt::AlignCenter);
    total_->setStyleSheet(QStringLiteral("font-size:20px; font-weight:bold; color:#4fc3f7;"));
    layout->addWidget(total_);

    result_ = new QTextEdit(this);
    result_->setReadOnly(true);
    result_->setAcceptRichText(false);
    result_->setFocusPolicy(Qt::NoFocus);
    result_->setPlaceholderText(QStringLiteral("评分结果将显示在这里..."));
    layout->addWidget(result_, 1);

    btn_assess_ = unfocused_button(QStringLiteral("开始评分"), this);
    btn_assess_->setEnabled(false);
    layout->addWidget(btn_assess_);

    clock_ = new QLabel(QStringLiteral("00:00"), this);
    clock_->setAlignment(Qt::AlignCenter);
    layout->addWidget(clock_);
    status_ = new QLabel(this);
    status_->setAlignment(Qt::AlignCenter);
    status_->setStyleSheet(QStringLiteral("color:#9e9e9e;"));
    layout->addWidget(status_);

    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] {
        ++record_seconds_;
        clock_->setText(QStringLiteral("%1:%2")
                            .arg(record_seconds_ / 60, 2, 10, QLatin1Char('0'))
                            .arg(record_seconds_ % 60, 2, 10, QLatin1Char('0')));
    });

    connect(btn_film_, &QPushButton::clicked, this, [this] {
        if (host_.replay_current_cue)
            host_.replay_current_cue();
    });
    connect(btn_ai_, &QPushButton::clicked, this, &PronunciationPanel::play_ai_voice);
    connect(btn_record_, &QPushButton::clicked, this, &PronunciationPanel::toggle_record);
    connect(btn_play_, &QPushButton::clicked, this, &PronunciationPanel::play_take);
    connect(btn_assess_, &QPushButton::clicked, this, &PronunciationPanel::start_assessment);
}

void PronunciationPanel::start_preparing()
{
    if (!services_.prepare) {
        prepared_ = true;
        return;
    }
    // Loading the recogniser takes seconds the first time; done while the learner listens and
    // speaks, the first take is scored as fast as the others.
    auto prepare = services_.prepare;
    auto *worker = track(new Worker([prepare] {
        prepare();
        return QVariant(true);
    }));
    tasks_.append(worker);
    connect(worker, &QThread::finished, this, [this] {
        prepared_ = true;
        if (assessing_)
            result_->setPlainText(QStringLiteral("正在评分，请稍候..."));
    });
    worker->start();
}

void PronunciationPanel::reload_shortcuts()
{
    for (QShortcut *s : std::as_const(shortcuts_)) {
        s->setEnabled(false);
        delete s;
    }
    shortcuts_.clear();
    const auto call = [](const std::function<void()> &f) {
        if (f)
            f();
    };
    const std::vector<std::pair<const char *, std::function<void()>>> actions = {
        {"record", [this] { toggle_record(); }},
        {"assess", [this] { start_assessment(); }},
        {"play_recording", [this] { play_take(); }},
        {"prev_sentence", [this] { step_sentence(false); }},
        {"next_sentence", [this] { step_sentence(true); }},
        {"speed_up", [this, call] { call(host_.speed_up); }},
        {"speed_down", [this, call] { call(host_.speed_down); }},
        {"replay_cue_video", [this, call] { call(host_.replay_current_cue); }},
        {"play_cue_tts", [this] { play_ai_voice(); }},
    };
    const Settings keys = load_shortcuts();
    for (const auto &[command, action] : actions) {
        const auto it = keys.find(command);
        if (it == keys.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
            continue;
        auto *shortcut = new QShortcut(
            shortcut_keys::parse_sequence(QString::fromStdString(it->get<std::string>())), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setObjectName(QString::fromLatin1(command));
        connect(shortcut, &QShortcut::activated, this, action);
        shortcuts_.append(shortcut);
    }
}

void PronunciationPanel::sync_sentence(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t == sentence_ || recording_ || assessing_)
        return;
    set_sentence(t);
}

void PronunciationPanel::set_sentence(const QString &text)
{
    if (recording_)
        stop_take();
    sentence_ = text;
    ++take_serial_;
    assessing_ = false; // an answer still coming is for the line left behind
    sentence_view_->setHtml(pronunciation_report::sentence_html(text));
    ai_play_pending_ = false;
    prefetch(text);
    audio_path_.clear();
    take_.reset();
    btn_play_->setEnabled(false);
    btn_assess_->setEnabled(false);
    reset_scores();
    record_seconds_ = 0;
    clock_->setText(QStringLiteral("00:00"));
}

void PronunciationPanel::reset_scores()
{
    clear_scores();
    result_->clear();
    status_->clear();
}

void PronunciationPanel::clear_scores()
{
    last_result_ = AssessmentResult{};
    coloured_->clear();
    total_->setText(QStringLiteral("总分：-"));
    for (QProgressBar *b : bars_)
        b->setValue(0);
}

void PronunciationPanel::step_sentence(bool forward)
{
    const auto &move = forward ? host_.next_cue : host_.prev_cue;
    if (!move)
        return;
    const std::optional<SubtitleCue> cue = move();
    if (!cue || cue->text.trimmed().isEmpty())
        return;
    set_sentence(cue->text.trimmed());
}

void PronunciationPanel::toggle_record()
{
    if (recording_)
        finish_take();
    else
        start_take();
}

void PronunciationPanel::finish_take()
{
    if (!recording_)
        return;
    stop_take();
    start_assessment();
}

void PronunciationPanel::start_take()
{
    recording_ = true;
    ++take_serial_;
    // Whatever the last take's scoring still answers is not about this one.
    assessing_ = false;
    btn_record_->setText(QStringLiteral("录音中... 说完自动评分"));
    btn_record_->setChecked(true);
    btn_play_->setEnabled(false);
    btn_assess_->setEnabled(false);
    record_seconds_ = 0;
    clock_->setText(QStringLiteral("00:00"));
    if (recorder_) {
        recorder_->close();
        recorder_->deleteLater();
    }
    recorder_ = services_.make_recorder();
    recorder_->set_watch_speech_end(true);
    connect(
        recorder_, &AudioRecorder::speech_ended, this,
        [this, recorder = recorder_] {
            if (recorder == recorder_) // not a late word from the last take's recorder
                finish_take();
        },
        Qt::QueuedConnection);
    connect(
        recorder_, &AudioRecorder::level_changed, this,
        [this](double rms, double) {
            if (recording_)
                level_->setValue(meter_value(rms));
        },
        Qt::QueuedConnection);
    try {
        recorder_->start();
    } catch (const std::exception &e) {
        recording_ = false;
        btn_record_->setText(QStringLiteral("开始录音"));
        btn_record_->setChecked(false);
        btn_play_->setEnabled(false);
        btn_assess_->setEnabled(false);
        warn(QStringLiteral("录音失败"), QString::fromUtf8(e.what()));
        return;
    }
    tick_->start();
}

void PronunciationPanel::stop_take()
{
    recording_ = false;
    tick_->stop();
    level_->setValue(0);
    try {
        audio_path_ = recorder_ ? recorder_->stop() : QString();
    } catch (const std::exception &e) {
        audio_path_.clear();
        warn(QStringLiteral("录音失败"), QString::fromUtf8(e.what()));
    }
    take_ = audio_path_.isEmpty() ? nullptr : std::make_unique<HeldTempFile>(audio_path_);
    btn_record_->setText(QStringLiteral("重新录音"));
    btn_record_->setChecked(false);
    btn_play_->setEnabled(!audio_path_.isEmpty());
    btn_assess_->setEnabled(!audio_path_.isEmpty() && !assessing_);
}

void PronunciationPanel::play_take()
{
    if (audio_path_.isEmpty() || !QFileInfo::exists(audio_path_))
        return;
    try {
        services_.play(audio_path_);
    } catch (const std::exception &e) {
        warn(QStringLiteral("播放失败"), QString::fromUtf8(e.what()));
    }
}

void PronunciationPanel::start_assessment()
{
    if (recording_ || audio_path_.isEmpty())
        return;
    if (assessing_) {
        // One assessment at a time: a second would race the first for the model and the bars.
        status_->setText(QStringLiteral("正在评分，请等当前结果出来"));
        return;
    }
    assessing_ = true;
    btn_assess_->setEnabled(false);
    status_->clear();
    // The bars must not show the last take's scores as this one's while it is scored.
    clear_scores();
    result_->setPlainText(prepared_ ? QStringLiteral("正在评分，请稍候...")
                                    : QStringLiteral("正在准备评分…"));
    const QString path = audio_path_;
    const QString sentence = sentence_;
    const int take = take_serial_;
    auto out = std::make_shared<AssessmentResult>();
    auto assess = services_.assess;
    // A report of "the program hung" or "it quit while scoring" needs to know a take was out.
    log_info(QStringLiteral("[跟读] 开始评分（%1）").arg(current_engine()));
    auto *worker = track(new Worker([assess, path, sentence, out] {
        *out = assess(path, sentence);
        return QVariant(true);
    }));
    tasks_.append(worker);
    // A result belongs to the take it scored: one that arrives after a new take or after the
    // panel moved on to another line would colour the wrong words.
    const auto settle = [this, take] {
        if (take != take_serial_)
            return false;
        assessing_ = false;
        btn_assess_->setEnabled(!recording_ && !audio_path_.isEmpty());
        return true;
    };
    connect(worker, &Worker::result, this, [settle, out, this] {
        log_info(QStringLiteral("[跟读] 评分完成"));
        if (settle())
            show_result(*out);
    });
    connect(worker, &Worker::error, this, [settle, this](const QString &message) {
        log_info(QStringLiteral("[跟读] 评分失败：%1").arg(message));
        if (settle())
            show_failure(message);
    });
    worker->start();
}

void PronunciationPanel::show_result(const AssessmentResult &r)
{
    last_result_ = r;
    const double scale = r.scale_max();
    const std::optional<double> values[7] = {r.accuracy, r.fluency,  r.completeness, r.rhythm,
                                             r.standard, r.word_avg, r.syll_avg};
    const bool xfyun = r.source == QLatin1String("xfyun");
    for (int i = 0; i < 7; ++i) {
        bars_[i]->setValue(pronunciation_report::bar_value(values[i], scale));
        if (i >= 3)
            bars_[i]->setVisible(xfyun);
    }
    total_->setText(QStringLiteral("总分：%1").arg(pronunciation_report::bar_value(r.pronunciation, scale)));
    coloured_->setText(pronunciation_report::coloured_sentence_html(r));
    result_->setPlainText(pronunciation_report::report_text(r, services_.converter_name));
}

void PronunciationPanel::show_failure(const QString &message)
{
    const QString engine = current_engine();
    if (engine == QLatin1String("wav2vec2") && !services_.wav2vec2_installed()) {
        offer_download(QStringLiteral("本地音素评测模型（wav2vec2，约 1.2GB）"));
        return;
    }
    const bool online = engine == QLatin1String("aliyun") || engine == QLatin1String("xfyun");
    // Without a Whisper model the local engine scores with the built-in recogniser, so a
    // failure there is not for want of a download.
    const QString hint =
        !online && engine != QLatin1String("wav2vec2") && !services_.whisper_installed()
            ? QStringLiteral(
                "提示：当前使用内置识别，请靠近麦克风、清楚地读出整句；下载 Whisper 模型可提高识别准确度。")
            : pronunciation_report::failure_hint(engine);
    result_->setPlainText(QStringLiteral("评分失败：%1\n\n%2").arg(message, hint));
}

void PronunciationPanel::offer_download(const QString &what)
{
    result_->setPlainText(
        QStringLiteral(
            "本地发音评分需要下载%1。\n你也可以在设置里把发音评分引擎切换到在线（讯飞/阿里/百度）。")
            .arg(what));
    auto *box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("需要下载本地模型"),
        QStringLiteral(
            "本地发音评分需要%1，尚未下载。是否现在去下载？\n（也可在「设置 → 下载本地模型」中操作）")
            .arg(what),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("download_offer"));
    box->setDefaultButton(QMessageBox::Yes);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes && host_.show_model_download)
            host_.show_model_download();
    });
    box->open();
}

void PronunciationPanel::prefetch(const QString &text)
{
    const QString s = text.trimmed();
    if (s.isEmpty() || voice_cache_.contains(s) || prefetch_sentence_ == s)
        return;
    prefetch_sentence_ = s;
    auto speak = services_.speak_sentence;
    auto *worker = track(new Worker([speak, s] { return QVariant(speak(s)); }));
    tasks_.append(worker);
    connect(worker, &Worker::result, this,
            [this, s](const QVariant &path) { on_synthesised(s, path.toString()); });
    connect(worker, &Worker::error, this, [this, s](const QString &m) { on_synthesis_failed(s, m); });
    worker->start();
}

void PronunciationPanel::on_synthesised(const QString &s, const QString &path)
{
    if (!path.isEmpty())
        voice_cache_.insert(s, path);
    if (s == prefetch_sentence_)
        prefetch_sentence_.clear();
    if (ai_play_pending_ && sentence_.trimmed() == s && !path.isEmpty()) {
        ai_play_pending_ = false;
        try {
            services_.play(path);
        } catch (const std::exception &) {
        }
    }
}

void PronunciationPanel::on_synthesis_failed(const QString &s, const QString &message)
{
    if (s == prefetch_sentence_)
        prefetch_sentence_.clear();
    if (ai_play_pending_) {
        ai_play_pending_ = false;
        warn(QStringLiteral("播放失败"), message);
    }
}

void PronunciationPanel::play_ai_voice()
{
    const QString s = sentence_.trimmed();
    if (s.isEmpty())
        return;
    const QString cached = voice_cache_.value(s);
    if (!cached.isEmpty() && QFileInfo::exists(cached)) {
        try {
            services_.play(cached);
        } catch (const std::exception &e) {
            warn(QStringLiteral("播放失败"), QString::fromUtf8(e.what()));
        }
        return;
    }
    ai_play_pending_ = true;
    prefetch(s);
}

void PronunciationPanel::on_word_clicked(const QString &word)
{
    if (word.isEmpty())
        return;
    auto speak = services_.speak_word;
    auto play = services_.play;
    auto *voice = track(new Worker([speak, word] { return QVariant(speak(word)); }));
    tasks_.append(voice);
    connect(voice, &Worker::result, this, [play](const QVariant &path) {
        try {
            play(path.toString());
        } catch (const std::exception &) {
        }
    });
    voice->start();
    auto meaning = services_.meaning;
    auto *look = track(new Worker([meaning, word] { return QVariant(meaning(word)); }));
    tasks_.append(look);
    connect(look, &Worker::result, this, [this, word](const QVariant &value) {
        const QString text = value.toString().isEmpty() ? QStringLiteral("未找到释义") : value.toString();
        auto *popup = new QLabel(this, Qt::Popup | Qt::FramelessWindowHint);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setObjectName(QStringLiteral("word_popup"));
        popup->setTextFormat(Qt::RichText);
        popup->setWordWrap(true);
        popup->setStyleSheet(QStringLiteral("background:#2a2a2a; border:1px solid #444; border-radius:8px; "
                                            "padding:12px; color:white; font-size:14px;"));
        popup->setText(QStringLiteral("<b style=\"font-size:16px; color:#4fc3f7;\">%1</b><br>%2")
                           .arg(word.toHtmlEscaped(), text.toHtmlEscaped()));
        popup->setMaximumWidth(sentence_view_->width());
        popup->adjustSize();
        const QPoint top = sentence_view_->mapToGlobal(QPoint(sentence_view_->width() / 2, 0));
        popup->move(top.x() - popup->width() / 2, top.y() - 8 - popup->height());
        popup->show();
        Q_EMIT word_meaning_shown(word, text);
    });
    look->start();
}

void PronunciationPanel::on_detail_hovered(const QString &link)
{
    if (!link.startsWith(QLatin1String("detail:")) || !last_result_.word_details) {
        QToolTip::hideText();
        return;
    }
    const int index = link.mid(7).toInt();
    if (index < 0 || index >= last_result_.word_details->size())
        return;
    QToolTip::showText(QCursor::pos(),
                       pronunciation_report::word_detail_text(last_result_.word_details->at(index),
                                                              last_result_.scale_max()),
                       coloured_);
}

void PronunciationPanel::warn(const QString &title, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("panel_warning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void PronunciationPanel::done(int result)
{
    clean_up();
    QDialog::done(result);
}

void PronunciationPanel::clean_up()
{
    if (cleaned_up_)
        return;
    cleaned_up_ = true;
    if (recording_) {
        recording_ = false;
        tick_->stop();
        try {
            recorder_->stop();
        } catch (const std::exception &) {
        }
    }
    if (recorder_) {
        recorder_->close();
        delete recorder_;
        recorder_ = nullptr;
    }
    ai_play_pending_ = false;
    take_.reset();
    // The tasks run to their end under the task registry; only their answers stop coming here.
    for (const QPointer<Worker> &w : std::as_const(tasks_))
        if (w)
            disconnect(w, nullptr, this, nullptr);
    tasks_.clear();
    prefetch_sentence_.clear();
    if (host_.cancel_play_once)
        host_.cancel_play_once();
}
