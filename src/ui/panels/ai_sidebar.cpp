/*
 * Shows the current subtitle line and holds a chat about it with an AI model. A question passes
 * through ask, which starts a worker; its chunks collect in stream_buffer_ and are redrawn at
 * intervals until on_reply or on_error ends the stream. Two records run side by side:
 * history_html_ is what the view shows, while history_ is what is sent along with the next
 * question. One answer runs at a time, guarded by streaming_ and worker_. A question on a new line
 * empties history_ but leaves the earlier exchanges on screen.
 */
#include "ui/panels/ai_sidebar.h"

#include "ai/ai_chat_worker.h"
#include "ai/md_to_html.h"
#include "ai/sidebar_prompts.h"
#include "storage/settings.h"
#include "storage/settings_store.h"
#include "ui/widgets/answer_view.h"
#include "utils/worker.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const QString ICON_BUTTON_STYLE =
    QStringLiteral("QPushButton { background: transparent; border: none; padding: 0; }"
                   "QPushButton:hover { background: rgba(255,255,255,0.08); }");
const QString AI_NAME = QStringLiteral("AI");

// The speaker is escaped because the result goes into the view as HTML.
QString speaker_html(const QString &speaker)
{
    const QString color = speaker == AI_NAME ? QStringLiteral("#4fc3f7") : QStringLiteral("#ffffff");
    return QStringLiteral("<b style='color:%1;'>%2:</b>").arg(color, speaker.toHtmlEscaped());
}

} // namespace

AiSidebar::AiSidebar(QWidget *parent, AiSidebarHooks hooks) : QWidget(parent), hooks_(std::move(hooks))
{
    setMinimumWidth(300);
    setMaximumWidth(460);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("AI 陪看助手"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold; color: #4fc3f7;"));
    column->addWidget(title);

    premise_edit = new QLineEdit(this);
    premise_edit->setPlaceholderText(QStringLiteral("剧情/背景（可选），如：正在看《老友记》S01"));
    premise_edit->setToolTip(QStringLiteral("填写你在看的剧集或背景，AI 每次回答都会参考。\n"
                                            "换台词、清空对话都不会清除它；换剧时改这里即可。"));
    premise_ = setting_string(load_settings(), "ai_show_context");
    premise_edit->setText(premise_);
    connect(premise_edit, &QLineEdit::editingFinished, this, &AiSidebar::save_premise_if_changed);
    // corvane-cli or another window may set the premise; what the learner is typing wins.
    connect(&SettingsStore::instance(), &SettingsStore::changed, this, [this](const QStringList &keys) {
        // The focus test protects text that is being typed and not yet saved.
        if (!keys.contains(QLatin1String("ai_show_context")) || premise_edit->hasFocus())
            return;
        const QString stored = setting_string(load_settings(), "ai_show_context");
        if (stored == premise_)
            return;
        premise_ = stored;
        premise_edit->setText(stored);
    });
    column->addWidget(premise_edit);

    // The icons come first: the line box and the question field below use speaker_grey_, and
    // update_mode_button uses mode_icons_.
    build_icons();
    column->addWidget(build_line_box());
    column->addWidget(build_quick_row());

    chat_view = new AnswerView(this);
    chat_view->setPlaceholderText(QStringLiteral("AI 回复将显示在这里..."));
    chat_view->setStyleSheet(QStringLiteral("QTextBrowser { background: #161616; color: #e8e8e8; "
                                            "border: 1px solid #2a2a2a; }"));
    chat_view->document()->setDefaultStyleSheet(QStringLiteral("b { color: #4fc3f7; }"));
    column->addWidget(chat_view, 1);

    question_edit = new QLineEdit(this);
    question_edit->setPlaceholderText(QStringLiteral("输入问题，按回车发送"));
    act_play_reply = question_edit->addAction(speaker_grey_, QLineEdit::TrailingPosition);
    act_play_reply->setToolTip(QStringLiteral("播放 AI 最后回复"));
    connect(act_play_reply, &QAction::triggered, this, &AiSidebar::play_last_reply);
    connect(question_edit, &QLineEdit::returnPressed, this, &AiSidebar::send_free_question);
    column->addWidget(question_edit);

    column->addWidget(build_send_row());

    // Both need the label and button made by build_line_box, so they run once the widgets exist.
    update_line_label();
    update_mode_button();
}

AiSidebar::~AiSidebar()
{
    // Going with the window: the answer is not wanted any more, and the thread must not
    // outlive the objects it reports to.
    if (worker_) {
        disconnect(worker_, nullptr, this, nullptr);
        worker_->cancel();
        // cancel() only asks the worker to stop. A QThread must not be destroyed while it runs, so
        // wait() blocks until it has finished.
        worker_->wait();
        delete worker_.data();
    }
}

QWidget *AiSidebar::build_line_box()
{
    auto *box = new QWidget(this);
    box->setObjectName(QStringLiteral("ai_line_box"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#ai_line_box { background: #1a1a1a; border-radius: 4px; }"));
    auto *grid = new QGridLayout(box);
    grid->setContentsMargins(8, 8, 4, 8);
    line_label = new QLabel(box);
    line_label->setWordWrap(true);
    // Subtitle text is shown literally, even if it contains something that looks like a tag.
    line_label->setTextFormat(Qt::PlainText);
    line_label->setStyleSheet(QStringLiteral("color: #aaaaaa; font-size: 13px; background: transparent;"));
    grid->addWidget(line_label, 0, 0);

    auto *corner = new QVBoxLayout;
    corner->setSpacing(2);
    btn_play_line = new QPushButton(box);
    btn_play_line->setToolTip(QStringLiteral("播放当前台词"));
    btn_mode = new QPushButton(box);
    for (QPushButton *b : {btn_play_line, btn_mode}) {
        b->setFixedSize(32, 32);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(ICON_BUTTON_STYLE);
        corner->addWidget(b);
    }
    btn_play_line->setIcon(speaker_grey_);
    btn_play_line->setIconSize(QSize(18, 18));
    btn_mode->setIconSize(QSize(28, 28));
    corner->addStretch();
    grid->addLayout(corner, 0, 1, Qt::AlignTop | Qt::AlignRight);
    grid->setColumnStretch(0, 1);
    connect(btn_play_line, &QPushButton::clicked, this, &AiSidebar::play_sentence);
    connect(btn_mode, &QPushButton::clicked, this, &AiSidebar::cycle_display_mode);
    return box;
}

QWidget *AiSidebar::build_quick_row()
{
    auto *row = new QWidget(this);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    quick_combo = new QComboBox(row);
    quick_combo->addItems(ai::quick_choices());
    quick_combo->setFocusPolicy(Qt::NoFocus);
    btn_quick_send = new QPushButton(QStringLiteral("发送"), row);
    btn_quick_send->setFocusPolicy(Qt::NoFocus);
    connect(btn_quick_send, &QPushButton::clicked, this, &AiSidebar::send_quick_question);
    h->addWidget(quick_combo, 1);
    h->addWidget(btn_quick_send);
    return row;
}

QWidget *AiSidebar::build_send_row()
{
    auto *row = new QWidget(this);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    btn_clear = new QPushButton(QStringLiteral("清空对话"), row);
    btn_clear->setToolTip(QStringLiteral("清空对话记录，下一个问题重新开始"));
    btn_send = new QPushButton(QStringLiteral("发送"), row);
    for (QPushButton *b : {btn_clear, btn_send})
        b->setFocusPolicy(Qt::NoFocus);
    connect(btn_clear, &QPushButton::clicked, this, &AiSidebar::clear_conversation);
    connect(btn_send, &QPushButton::clicked, this, &AiSidebar::send_free_question);
    h->addWidget(btn_clear);
    h->addWidget(btn_send, 1);
    return row;
}

void AiSidebar::set_current_sentence(const QString &english, const QString &chinese)
{
    // Only the line box follows the video: an answer on screen is being read while the video
    // goes on, so the conversation waits for the next question to move to the new line.
    current_en_ = english;
    current_zh_ = chinese;
    update_line_label();
}

// Compares the current pair of texts with the one the conversation was started on. On a difference
// the model's history is emptied and a rule with the new line is added to the view. After a reset
// conversation_line_ holds nothing, so the next question on a non-empty line starts a new context
// even if the line is the same.
void AiSidebar::start_context_if_line_changed()
{
    const std::pair<QString, QString> key{current_en_.trimmed(), current_zh_.trimmed()};
    // A question asked in a gap between lines belongs to the conversation already going.
    if ((key.first.isEmpty() && key.second.isEmpty()) || conversation_line_ == key)
        return;
    conversation_line_ = key;
    history_.clear();
    // If the display mode shows a side that is empty, such as Chinese only on a line without a
    // translation, the English text heads the section.
    const QString line = display_text().trimmed().isEmpty() ? key.first : display_text().trimmed();
    history_html_ << QStringLiteral("<hr><p style='margin:4px 0px; color:#888888;'>%1</p>")
                         .arg(line.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

void AiSidebar::clear_conversation()
{
    // Stopped first, so that nothing of the running answer can arrive in the emptied conversation.
    stop_worker();
    reset_conversation();
}

void AiSidebar::reset_conversation()
{
    history_.clear();
    history_html_.clear();
    conversation_line_.reset();
    streaming_ = false;
    stream_buffer_.clear();
    redraw_pending_ = false;
    chat_view->clear();
}

// Mode 1 is English, 2 is Chinese, and 0 is both on separate lines, without a trailing line break
// when there is no Chinese. The result is also the text put into the prompts, so the mode decides
// what the model is asked about.
QString AiSidebar::display_text() const
{
    if (display_mode_ == 1)
        return current_en_;
    if (display_mode_ == 2)
        return current_zh_;
    return current_zh_.isEmpty() ? current_en_ : current_en_ + QLatin1Char('\n') + current_zh_;
}

void AiSidebar::update_line_label()
{
    const QString text = display_text();
    line_label->setText(text.trimmed().isEmpty() ? QStringLiteral("当前台词将显示在这里") : text);
}

void AiSidebar::cycle_display_mode()
{
    // Runs 0, 1, 2 and back to 0, as (2 + 1) % 3 is 0. TIPS and mode_icons_ are indexed by this
    // value and must keep the same order as display_text.
    display_mode_ = (display_mode_ + 1) % 3;
    update_mode_button();
    update_line_label();
}

void AiSidebar::update_mode_button()
{
    static const char *const TIPS[] = {"当前显示：全部（点击切换）", "当前显示：仅英文（点击切换）",
                                       "当前显示：仅中文（点击切换）"};
    btn_mode->setIcon(mode_icons_[display_mode_]);
    btn_mode->setToolTip(QString::fromUtf8(TIPS[display_mode_]));
}

void AiSidebar::save_premise_if_changed()
{
    const QString premise = premise_edit->text().trimmed();
    if (premise == premise_)
        return;
    // Updated before the write, so that the store's change handler finds the same text and leaves
    // the field alone.
    premise_ = premise;
    update_settings([&premise](Settings &s) { s["ai_show_context"] = premise.toStdString(); });
}

void AiSidebar::send_quick_question()
{
    const QString text = display_text();
    if (text.isEmpty())
        return;
    // The model gets the full prompt, while the conversation shows just the short name of the
    // choice.
    ask(ai::quick_prompt(quick_combo->currentText(), text), quick_combo->currentText());
}

void AiSidebar::send_free_question()
{
    const QString question = question_edit->text().trimmed();
    if (question.isEmpty())
        return;
    question_edit->clear();
    // A free question may be asked with no line showing; the line text is then simply empty.
    ask(ai::free_prompt(display_text(), question), question);
}

// Starts one answer and does nothing while another is running. The premise is saved first because
// the send buttons take no focus, so a text just typed may not have triggered editingFinished. The
// context check comes before the question is shown, which puts the new line's heading above it and
// empties history_ before the worker receives its copy.
void AiSidebar::ask(const QString &prompt, const QString &shown)
{
    if (streaming_ || worker_)
        return;
    save_premise_if_changed();
    start_context_if_line_changed();
    append_message(QStringLiteral("你"), shown, false);
    ++reply_counter_;
    // The third question gets the anchor reply3. The streaming block and the finished answer share
    // it, so the view can return to the start of the same answer after every redraw.
    current_anchor_ = QStringLiteral("reply%1").arg(reply_counter_);
    streaming_ = true;
    stream_buffer_.clear();
    redraw_pending_ = false;
    render(true);
    scroll_to_anchor();
    set_send_enabled(false);

    // Sends at most the newest HISTORY_SENT messages; the lower bound of 0 covers a shorter
    // history. The new question is not among them, since on_reply adds it once it has been
    // answered.
    auto *worker = new ai::AiChatWorker(
        prompt, history_.mid(std::max<qsizetype>(0, history_.size() - HISTORY_SENT)), premise_);
    worker_ = worker;
    connect(worker, &ai::AiChatWorker::chunk, this, &AiSidebar::on_chunk);
    connect(worker, &ai::AiChatWorker::reply_ready, this, &AiSidebar::on_reply);
    connect(worker, &ai::AiChatWorker::error, this, &AiSidebar::on_error);
    // The worker is its own receiver here, so this connection survives the disconnect in
    // stop_worker and the object is still deleted after a cancelled run.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    track_thread(worker, [worker] { worker->cancel(); });
    worker->start();
}

void AiSidebar::on_chunk(const QString &text)
{
    if (!streaming_)
        return;
    stream_buffer_ += text;
    // If three pieces arrive within one interval, the first schedules the redraw and the other two
    // are only appended; the single redraw then shows them together.
    if (redraw_pending_)
        return;
    // Re-rendering the whole conversation for every piece makes the view stutter.
    redraw_pending_ = true;
    hooks_.later(REDRAW_MS, this, [this] { redraw_stream(); });
}

void AiSidebar::redraw_stream()
{
    redraw_pending_ = false;
    // The stream may have ended while the timer was running, and the finished text must not be
    // drawn over.
    if (!streaming_)
        return;
    render(true);
    scroll_to_anchor();
}

void AiSidebar::on_reply(const QString &text)
{
    // Read before end_stream, which clears worker_.
    const QString prompt = worker_ ? worker_->prompt() : QString();
    end_stream();
    history_html_ << answer_block(ai::md_to_html(text));
    render(false);
    scroll_to_anchor();
    // Question and answer enter the history together. Failed and cancelled questions stay on
    // screen but are not sent to the model later.
    history_ << ai::ChatMessage{QStringLiteral("user"), prompt}
             << ai::ChatMessage{QStringLiteral("assistant"), text};
    // The cap counts messages, two for each exchange, and the oldest go first.
    if (history_.size() > HISTORY_CAP)
        history_ = history_.mid(history_.size() - HISTORY_CAP);
}

void AiSidebar::on_error(const QString &message)
{
    // Ended first, so that append_message renders without the waiting block.
    end_stream();
    append_message(AI_NAME, QStringLiteral("[错误] ") + message, false);
}

void AiSidebar::end_stream()
{
    streaming_ = false;
    stream_buffer_.clear();
    worker_ = nullptr; // it deletes itself once its thread has finished
    set_send_enabled(true);
}

void AiSidebar::set_send_enabled(bool enabled)
{
    // The clear button is not in this list: it stays usable during an answer and is the way to
    // stop one.
    for (QWidget *w : std::initializer_list<QWidget *>{btn_send, btn_quick_send, question_edit})
        w->setEnabled(enabled);
}

void AiSidebar::stop_worker()
{
    if (!worker_)
        return;
    // Chunks or a reply still on their way would otherwise be added after the stop.
    disconnect(worker_, nullptr, this, nullptr);
    worker_->cancel();
    end_stream();
    // Takes the unfinished answer off the screen, as it was never added to history_html_.
    render(false);
}

void AiSidebar::closeEvent(QCloseEvent *event)
{
    stop_worker();
    stop_all_playback();
    QWidget::closeEvent(event);
}

QString AiSidebar::answer_block(const QString &body_html) const
{
    // The body is appended after arg() has run, so a "%1" inside an answer is not taken for a
    // placeholder.
    return QStringLiteral("<a name='%1'></a><p style='margin:4px 0px;'>%2</p>")
               .arg(current_anchor_, speaker_html(AI_NAME))
           + body_html;
}

void AiSidebar::append_message(const QString &speaker, const QString &text, bool rich)
{
    const QString fragment =
        rich && speaker == AI_NAME
            ? QStringLiteral("<p style='margin:4px 0px;'>%1</p>").arg(speaker_html(speaker))
                  + ai::md_to_html(text)
            : QStringLiteral("<p style='margin:4px 0px;'>%1 %2</p>")
                  .arg(speaker_html(speaker), text.toHtmlEscaped());
    history_html_ << fragment;
    render(streaming_);
    scroll_to_bottom();
}

// Rebuilds the whole document from the stored fragments, followed by the running answer if there
// is one. Before the first chunk that block holds a waiting note. The document is replaced each
// time, so callers that want a certain position have to scroll afterwards.
void AiSidebar::render(bool with_stream_block)
{
    QString html = history_html_.join(QString());
    if (with_stream_block && streaming_) {
        const QString body = stream_buffer_.isEmpty()
                                 ? QStringLiteral("<p style='color:#888888;'>AI 正在思考...</p>")
                                 : ai::md_to_html(stream_buffer_);
        html += answer_block(body);
    }
    chat_view->setHtml(html);
    ++render_count_;
}

void AiSidebar::scroll_to_anchor() { chat_view->scrollToAnchor(current_anchor_); }

void AiSidebar::scroll_to_bottom()
{
    QScrollBar *bar = chat_view->verticalScrollBar();
    bar->setValue(bar->maximum());
}
