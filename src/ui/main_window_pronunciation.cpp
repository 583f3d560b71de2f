// The shadowing panel: one at a time, following the video's line while it is open.
#include "ui/main_window.h"
#include "ui/pronunciation/pronunciation_panel.h"
#include "ui/session/study_session.h"

PronunciationPanel *MainWindow::pronunciation_panel() const { return _pronunciation_panel; }

// An open panel is kept and only given the new sentence; a second one would compete with it for
// the same cue stepping and replay.
void MainWindow::_open_pronunciation_panel(const QString &sentence)
{
    if (_pronunciation_panel) {
        _pronunciation_panel->set_sentence(sentence);
    } else {
        PronunciationHost host;
        host.prev_cue = [this] { return prev_cue(); };
        host.next_cue = [this] { return next_cue(); };
        host.replay_current_cue = [this] { replay_current_cue(); };
        host.speed_up = [this] { _playback->speed_up(); };
        host.speed_down = [this] { _playback->speed_down(); };
        host.cancel_play_once = [this] { _cancel_play_once(); };
        host.show_model_download = [this] { show_model_download(); };
        // A factory set on the window replaces the default services.
        auto *panel = new PronunciationPanel(
            sentence, std::move(host),
            pronunciation_services ? pronunciation_services() : PronunciationServices::defaults(), this);
        // The panel is the connection's context, so the connection ends with it and the captured
        // pointer is never used after deletion.
        connect(_session, &StudySession::sentence_changed, panel,
                [panel](const QString &text) { panel->sync_sentence(text); });
        // The pointer is cleared first, so the next call builds a new panel; deleteLater() is
        // needed because the panel is still emitting this signal.
        connect(panel, &QDialog::finished, this, [this, panel] {
            if (_pronunciation_panel == panel)
                _pronunciation_panel = nullptr;
            panel->deleteLater();
        });
        _pronunciation_panel = panel;
    }
    _pronunciation_panel->show();
    _pronunciation_panel->raise();
    _pronunciation_panel->activateWindow();
}
