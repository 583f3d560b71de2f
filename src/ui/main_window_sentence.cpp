/*
 * Keeps the subtitle line, sentence stepping, looping, single replay, word card and keyboard
 * shortcuts in step with the video. Cue time is video time plus the offset: update_subtitle
 * converts that way to find a line, and _media_time converts back for the times sent to the
 * player. The session's current cue is what replay, loop and word card work on, while _stepped_cue
 * holds a line the learner stepped to until the time has left it. A replay ends through position
 * reports, and a new step or seek cancels it first, which also brings a suspended loop back.
 */
#include "ui/controllers/line_pause_controller.h"
#include "ui/controllers/pronunciation_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include "storage/settings.h"
#include "storage/shortcuts.h"
#include "subtitles/live_subtitle_manager.h"
#include "ui/dialogs/shortcut_dialog.h"
#include "ui/dialogs/shortcut_keys.h"
#include "ui/player/vlc_widget.h"
#include "ui/study_logic.h"
#include "ui/subtitles/subtitle_label.h"
#include "ui/word_card_view.h"

#include "ui/pronunciation/pronunciation_panel.h"
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>

#include <QPushButton>
#include <QScreen>
#include <QShortcut>

void MainWindow::update_subtitle()
{
    // Told of the mode and the time before any of the early returns, so the pause after a line
    // also works in gaps and with live subtitles.
    _line_pause->set_live(_live_on);
    _line_pause->on_tick(video->current_time());
    if (_live_on) {
        _refresh_live_subtitle();
        return;
    }
    if (_session->en_cues().isEmpty())
        return;
    const double t = video->current_time() + _session->subtitle_offset();
    // A seek may land just before the line; without this hold the search would put the previous
    // line back.
    if (_stepped_cue && study::keeps_stepped_line(*_stepped_cue, t))
        return;
    _stepped_cue.reset();
    const qsizetype pos = find_current_position(_session->en_cues(), t);
    if (pos < 0)
        return; // a gap: the last line stays
    const SubtitleCue &cue = _session->en_cues()[pos];
    _show_cue(cue);
}

void MainWindow::_show_cue(const SubtitleCue &cue)
{
    // Ticks come many times within one line, and this keeps them from setting and announcing it
    // again. Code that replaces or retimes the cues must clear the current cue, or a new line with
    // the same index is never shown.
    if (_session->current_cue() && _session->current_cue()->index == cue.index)
        return;
    _session->set_current_cue(cue);
    subtitle_label->set_subtitle(cue.text, cue.translation);
    _session->announce_sentence(cue.text, cue.translation);
}

// Undoes the shift made in update_subtitle: with an offset of 1.5, a cue at 12 s belongs to 10.5 s
// of video.
double MainWindow::_media_time(double cue_time) const
{
    return study::media_time(cue_time, _session->subtitle_offset());
}

void MainWindow::set_subtitle_offset(double seconds)
{
    double offset = study::clamp_offset(seconds);
    // Steps such as 0.1 added and taken away again can leave a tiny remainder or a negative zero;
    // both become a plain 0.
    if (std::abs(offset) < 1e-9)
        offset = 0.0;
    _session->set_subtitle_offset(offset);
    show_status(study::offset_message(_session->subtitle_offset()), 3000);
    // The player holds the loop in video time, so a new offset moves the range even though the cue
    // is the same.
    if (_loop_cue && btn_loop->isChecked())
        video->set_loop(true, _media_time(_loop_cue->start), _media_time(_loop_cue->end));
}

void MainWindow::adjust_subtitle_offset(double delta)
{
    set_subtitle_offset(_session->subtitle_offset() + delta);
}

std::optional<SubtitleCue> MainWindow::_step(int delta)
{
    // The lists may have been replaced since the current cue was taken from them: the step
    // is held to the list as it is now.
    std::optional<qsizetype> from;
    if (_session->current_cue())
        from = std::clamp<qsizetype>(_session->current_cue()->index, 0, _session->en_cues().size() - 1);
    // With no current line, from is empty and the cue time alone says where the step starts.
    const qsizetype index = study::step_target(_session->en_cues(), from,
                                               video->current_time() + _session->subtitle_offset(), delta);
    if (index < 0)
        return std::nullopt;
    const SubtitleCue target = _session->en_cues()[index];
    _jump_to_cue(target);
    // The line shown is the one stepped to, wherever the seek lands: a paused player stops a
    // frame short of it, and stepping on from there must go on from this line.
    _stepped_cue = target;
    _show_cue(target);
    return target;
}

std::optional<SubtitleCue> MainWindow::_jump_to_cue(const SubtitleCue &target)
{
    // The loop moves to the target before the seek; otherwise the player would go on repeating the
    // line just left.
    if (btn_loop->isChecked()) {
        _loop_cue = target;
        video->set_loop(true, _media_time(target.start), _media_time(target.end));
    }
    video->seek(_media_time(target.start));
    return target;
}

std::optional<SubtitleCue> MainWindow::_live_step(int delta)
{
    // Live subtitles step by their 3-second segments; a segment past the end is no target.
    const double t = video->current_time() + _session->subtitle_offset();
    const bool held = _stepped_cue && study::keeps_stepped_line(*_stepped_cue, t);
    // While the stepped segment still holds, the count goes on from it and not from the clock, so
    // two quick presses move two segments even if the first seek landed short.
    const int index = (held ? int(_stepped_cue->index) : LiveSubtitleManager::segment_index(t)) + delta;
    const std::optional<SubtitleCue> target = _live_cue(index);
    if (!target)
        return std::nullopt;
    // Only index and times are kept, so the cue returned to the caller has no text either; the
    // live refresh supplies what is shown.
    _stepped_cue = SubtitleCue{target->index, target->start, target->end, {}, {}};
    return _jump_to_cue(*_stepped_cue);
}

std::optional<SubtitleCue> MainWindow::prev_cue()
{
    // Cancelled before the jump: the old replay end would otherwise pause the video in the middle
    // of the new line.
    _cancel_play_once();
    if (_live_manager)
        return _live_step(-1);
    return _step(-1);
}

std::optional<SubtitleCue> MainWindow::next_cue()
{
    _cancel_play_once();
    // Paused at a line's end by 逐句暂停: the next line is where the learner goes on.
    const bool go_on = _line_pause->holding();
    const std::optional<SubtitleCue> target = _live_manager ? _live_step(1) : _step(1);
    // Only the pause made at a line's end is lifted; a video the learner paused stays paused after
    // the step.
    if (go_on && target)
        video->resume();
    return target;
}

std::optional<SubtitleCue> MainWindow::replay_current_cue()
{
    if (!_session->current_cue())
        return std::nullopt;
    // An active loop would jump back at the line's end instead of letting the replay stop there.
    // The button stays down meanwhile, so pressing replay twice still remembers to restore the
    // loop.
    if (_loop_cue || btn_loop->isChecked()) {
        _play_once_restore_loop = true;
        video->set_loop(false);
    } else {
        _play_once_restore_loop = false;
    }
    // Stored in video time, to be compared directly with the positions the player reports.
    _play_once_end = _media_time(_session->current_cue()->end);
    _play_once_armed = false;
    video->seek(_media_time(_session->current_cue()->start));
    video->resume();
    return _session->current_cue();
}

void MainWindow::_check_play_once_finished(double pos)
{
    if (!_play_once_end)
        return;
    if (pos < *_play_once_end) {
        // Seen before the end at least once: a stale position from before the seek must
        // not stop playback at once.
        _play_once_armed = true;
        return;
    }
    if (!_play_once_armed)
        return;
    // Copied, because _cancel_play_once empties the optional.
    const double end = *_play_once_end;
    video->pause_only();
    // Done before the seek: the position just short of the end would otherwise arm the replay
    // again, and the next resume would pause at once.
    _cancel_play_once();
    // Rests 0.05 s inside the line, so the sentence just heard is still the one at the playhead:
    // an end at 12.0 gives 11.95.
    video->seek(std::max(0.0, end - 0.05));
}

// Does nothing without a replay under way, so stepping and seeking can call it freely.
void MainWindow::_cancel_play_once()
{
    if (!_play_once_end)
        return;
    _play_once_end.reset();
    _play_once_armed = false;
    if (_play_once_restore_loop) {
        _play_once_restore_loop = false;
        // Checked again because the learner may have released the loop button during the replay.
        // The range is computed now, with the offset as it stands.
        if (btn_loop->isChecked() && _loop_cue)
            video->set_loop(true, _media_time(_loop_cue->start), _media_time(_loop_cue->end));
    }
}

void MainWindow::toggle_loop()
{
    // Without a line to repeat, the button that has just gone down is released again, so it never
    // shows a loop that isn't there.
    if (!_session->current_cue() || (_session->en_cues().isEmpty() && !_live_manager)) {
        btn_loop->setChecked(false);
        _loop_cue.reset();
        video->set_loop(false);
        return;
    }
    if (btn_loop->isChecked()) {
        _loop_cue = _session->current_cue();
        video->set_loop(true, _media_time(_session->current_cue()->start),
                        _media_time(_session->current_cue()->end));
    } else {
        _loop_cue.reset();
        video->set_loop(false);
    }
}

// click() flips the button's checked state as the mouse would, and toggle_loop works from that
// state.
void MainWindow::_toggle_loop_from_shortcut() { btn_loop->click(); }

void MainWindow::_update_subtitle_visibility()
{
    const bool en = btn_toggle_en->isChecked(), zh = btn_toggle_zh->isChecked();
    subtitle_label->set_display_mode(en && zh ? QStringLiteral("both")
                                     : en     ? QStringLiteral("en_only")
                                     : zh     ? QStringLiteral("zh_only")
                                              : QStringLiteral("hide"));
}

// May be null: the word card methods here check before they use it.
void MainWindow::set_word_card(WordCardView *card) { _word_card = card; }

void MainWindow::on_word_clicked(const QString &word, const QPoint &pos) { _show_word_card(word, pos); }

// The setting governs hovering only; a click shows the card regardless. A repeated hover over the
// word already shown is ignored, so the card isn't rebuilt under the pointer.
void MainWindow::on_word_hovered(const QString &word, const QPoint &pos)
{
    if (!setting_bool(load_settings(), "word_auto_show", true))
        return;
    if (_word_card && _word_card->isVisible() && _word_card->word == word)
        return;
    _show_word_card(word, pos);
}

void MainWindow::on_word_hover_left()
{
    // The close poll decides: the pointer may be on its way to the card.
}

void MainWindow::_show_word_card(const QString &word, const QPoint &pos)
{
    if (!_word_card)
        return;
    _card_close_timer.stop();
    // Cleared first, so a card opened with no current line doesn't keep the times of an earlier
    // one. The times given are video times, with the offset taken out.
    _word_card->line_time.reset();
    if (_session->current_cue())
        _word_card->line_time =
            std::pair(_media_time(_session->current_cue()->start), _media_time(_session->current_cue()->end));
    _word_card->set_word(word, _session->current_cue() ? _session->current_cue()->text : QString(),
                         _session->video_path());
    _word_card->adjustSize();
    // adjustSize() limits a window to two thirds of the screen, so the card is enlarged if its
    // size hint asks for more.
    _word_card->resize(_word_card->sizeHint().expandedTo(_word_card->size()));
    // The word's own box when the pointer is on one in the band; a point-sized box otherwise.
    QRect word_rect = subtitle_label->word_rect_at(pos);
    if (word_rect.isEmpty())
        word_rect = QRect(pos, QSize(1, 1));
    // The card should leave the whole subtitle line readable. If the word isn't in that line, its
    // own box is all there is to keep clear of.
    QRect line = subtitle_label->text_rect();
    if (!line.intersects(word_rect))
        line = word_rect;
    // screenAt() returns null for a point outside every screen; the primary one stands in.
    QScreen *screen = QGuiApplication::screenAt(word_rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    _word_card->place_beside(word_rect, line, screen->availableGeometry());
    _word_card->show();
    _word_card->raise();
    // From here on _maybe_close_word_card decides at each tick whether the card stays.
    _card_close_timer.start();
}

void MainWindow::_hide_word_card()
{
    _card_close_timer.stop();
    if (_word_card)
        _word_card->hide();
}

// The card stays while its menu is open, the pointer is on it or on the way to it, or the pointer
// rests on a word in the subtitle band. In any other case it closes.
void MainWindow::_maybe_close_word_card()
{
    // Something else has hidden the card, so there is nothing left to watch.
    if (!_word_card || !_word_card->isVisible()) {
        _card_close_timer.stop();
        return;
    }
    const QPoint cursor = QCursor::pos();
    if (_word_card->menu_open() || _word_card->frameGeometry().contains(cursor)
        || study::on_way_to_card(cursor, _word_card->word_rect(), _word_card->frameGeometry()))
        return;
    // anchorAt() expects viewport coordinates, while the cursor position is global.
    const QPoint in_band = subtitle_label->viewport()->mapFromGlobal(cursor);
    if (subtitle_label->viewport()->rect().contains(in_band)
        && !SubtitleLabel::word_of_link(subtitle_label->anchorAt(in_band)).isEmpty())
        return;
    _hide_word_card();
}

// Each name in the table is both the key looked up in the stored shortcuts and the object name of
// the QShortcut made for it.
void MainWindow::_init_shortcuts()
{
    const Settings keys = load_shortcuts();
    const std::vector<std::pair<const char *, std::function<void()>>> actions = {
        {"play_pause", [this] { video->pause(); }},
        {"prev_sentence", [this] { prev_cue(); }},
        {"next_sentence", [this] { next_cue(); }},
        {"ab_loop", [this] { _toggle_loop_from_shortcut(); }},
        {"pronounce", [this] { _pronunciation->show_pronunciation(); }},
        {"toggle_en", [this] { btn_toggle_en->click(); }},
        {"toggle_zh", [this] { btn_toggle_zh->click(); }},
        {"speed_up", [this] { _playback->speed_up(); }},
        {"speed_down", [this] { _playback->speed_down(); }},
        {"sync_subtitle", [this] { auto_sync_subtitles(); }},
        {"pause_after_line", [this] { _line_pause->action()->trigger(); }},
    };
    for (const auto &[command, action] : actions) {
        // A command that is missing, not a string or left blank gets no shortcut at all, which is
        // how a key is switched off.
        const auto it = keys.find(command);
        if (it == keys.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
            continue;
        const QString sequence = QString::fromStdString(it->get<std::string>());
        auto *shortcut = new QShortcut(shortcut_keys::parse_sequence(sequence), this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setObjectName(QString::fromLatin1(command));
        // The connection keeps its own copy of the action, so the local table may go away when
        // this method ends.
        connect(shortcut, &QShortcut::activated, this, action);
        _shortcuts.append(shortcut);
    }
}

void MainWindow::_reload_shortcuts()
{
    // The old objects must go first: left attached they keep their keys, clash with the
    // new bindings (an ambiguous key fires nothing) and pile up with every change.
    for (QShortcut *s : std::as_const(_shortcuts)) {
        s->setEnabled(false);
        delete s;
    }
    _shortcuts.clear();
    _init_shortcuts();
}

void MainWindow::show_shortcut_settings()
{
    ShortcutSettingsDialog dialog(this);
    // Cancelling leaves the present bindings in place. After acceptance they are read back from
    // the store, so the dialog must have written them before it returns.
    if (dialog.exec() != QDialog::Accepted)
        return;
    _reload_shortcuts();
    // An open shadowing panel binds its own keys from the same store.
    _pronunciation->reload_shortcuts();
}
