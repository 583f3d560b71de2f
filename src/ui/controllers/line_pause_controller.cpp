/*
 * Stops playback at the end of a subtitle line while the mode is on. Position ticks feed the
 * session's English cues, or the last live line, to the pause logic, which decides when a line's
 * end was crossed. Whatever makes the remembered position meaningless, such as a new video, other
 * cues or a switch of source, resets that logic.
 */
#include "ui/controllers/line_pause_controller.h"

#include "storage/settings.h"
#include "ui/session/study_session.h"

#include <QAction>
#include <QWidget>

namespace {
constexpr const char *SETTING = "pause_after_line";
}

LinePauseController::LinePauseController(QWidget *window, StudySession *session, Host host)
    : QObject(window), session_(session), host_(std::move(host))
{
    action_ = new QAction(QStringLiteral("逐句暂停"), this);
    action_->setObjectName(QStringLiteral("pause_after_line"));
    action_->setCheckable(true);
    // Set before toggled is connected, so restoring the saved state neither writes the settings
    // again nor shows a message.
    action_->setChecked(setting_bool(load_settings(), SETTING, false));
    connect(action_, &QAction::toggled, this, &LinePauseController::toggled);
    connect(session_, &StudySession::video_opened, this, &LinePauseController::forget);
    connect(session_, &StudySession::en_cues_changed, this, [this] { pause_.reset(); });
}

bool LinePauseController::enabled() const { return action_->isChecked(); }

void LinePauseController::toggled(bool on)
{
    update_settings([on](Settings &s) { s[SETTING] = on; });
    pause_.reset();
    holding_ = false;
    if (host_.status)
        host_.status(on ? QStringLiteral("逐句暂停已开启：每句说完自动暂停，按播放键或“下一句”继续")
                        : QStringLiteral("逐句暂停已关闭"),
                     4000);
}

void LinePauseController::forget()
{
    pause_.reset();
    live_line_.reset();
    holding_ = false;
}

void LinePauseController::set_live(bool on)
{
    if (live_ == on)
        return;
    live_ = on;
    live_line_.reset();
    pause_.reset();
}

// An empty line is ignored rather than stored, which keeps the previous one until its end has been
// crossed.
void LinePauseController::set_live_line(const std::optional<SubtitleCue> &line)
{
    if (line && !line->text.isEmpty())
        live_line_ = line;
}

void LinePauseController::on_tick(double media_pos)
{
    if (!enabled())
        return;
    // Holds one cue or none, and must outlive the reference below that may bind to it.
    const SubtitleCues live = live_line_ ? SubtitleCues{*live_line_} : SubtitleCues{};
    const SubtitleCues &cues = live_ ? live : session_->en_cues();
    const bool loop = host_.loop_on && host_.loop_on();
    if (pause_.should_pause(cues, session_->subtitle_offset(), media_pos, loop) && host_.pause) {
        host_.pause();
        holding_ = true;
    }
}

void LinePauseController::on_paused_changed(bool paused)
{
    if (!paused)
        holding_ = false;
}
