#include "ui/controllers/pronunciation_controller.h"

#include "ui/session/study_session.h"

#include <QPushButton>

PronunciationController::PronunciationController(QWidget *window, StudySession *session, QPushButton *button,
                                                 PronunciationHost host, std::function<QString()> live_line,
                                                 std::function<void(const QString &, int)> status)
    : QObject(window), window_(window), session_(session), button_(button), host_(std::move(host)),
      live_line_(std::move(live_line)), status_(std::move(status))
{
    connect(button_, &QPushButton::clicked, this, &PronunciationController::show_pronunciation);
}

void PronunciationController::show_pronunciation()
{
    const std::optional<SubtitleCue> &cue = session_->current_cue();
    if (!cue) {
        status_(QStringLiteral("请先加载视频和英文字幕"), 3000);
        return;
    }
    QString sentence = cue->text;
    if (sentence.trimmed().isEmpty())
        sentence = live_line_();
    if (sentence.trimmed().isEmpty()) {
        status_(QStringLiteral("当前没有可跟读的句子，请稍候或切换到有字幕的视频"), 3000);
        return;
    }
    open_panel(sentence);
    Q_EMIT pronunciation_requested(sentence);
}

void PronunciationController::reload_shortcuts()
{
    if (panel_)
        panel_->reload_shortcuts();
}

void PronunciationController::open_panel(const QString &sentence)
{
    if (panel_) {
        panel_->set_sentence(sentence);
    } else {
        auto *panel = new PronunciationPanel(
            sentence, host_, services_ ? services_() : PronunciationServices::defaults(), window_);
        connect(session_, &StudySession::sentence_changed, panel,
                [panel](const QString &text) { panel->sync_sentence(text); });
        connect(panel, &QDialog::finished, this, [this, panel] {
            if (panel_ == panel)
                panel_ = nullptr;
            panel->deleteLater();
        });
        panel_ = panel;
    }
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
}
