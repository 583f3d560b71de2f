#include "ui/word_card/word_card.h"

#include "learning/dictionary/dict_offline.h"
#include "learning/dictionary/dictionary_sources.h"
#include "learning/translation/translation_engine.h"
#include "storage/settings.h"
#include "storage/stats_store.h"
#include "storage/vocab_store.h"
#include "ui/styles.h"
#include "ui/widgets/icon_button.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"
#include "utils/worker.h"

#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

bool has_cjk(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

QLabel *plain_label(const QString &style, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // Everything a dictionary or translation service sends is shown as plain text.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(style);
    return l;
}

} // namespace

WordCardServices WordCardServices::real()
{
    WordCardServices s;
    // The Chinese is filled in by the card's own worker, which never waits for the index.
    s.lookup = [](const QString &w) { return dictionary_sources::lookup(w, {}, std::nullopt); };
    s.translate_word = [](const QString &w) { return translation_engine::translate_word(w); };
    s.offline_lookup = [](const QString &w) { return dict_offline::find(w); };
    s.offline_if_ready = [](const QString &w) { return dict_offline::find_if_ready(w); };
    s.waiting_note = [] { return dict_offline::preparing_note(); };
    return s;
}

WordCard::WordCard(QWidget *parent, WordCardServices services)
    : WordCardView(parent), services_(std::move(services))
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("word_card"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "#word_card { background-color: #1e1e1e; border: 1px solid #333333; border-radius: 14px; }"
        "#word_card QLabel { background: transparent; color: #e8e8e8; }"));
    setFixedWidth(320);
    QFont f;
    f.setFamilies(ui_font_families());
    setFont(f);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);

    auto *header = new QHBoxLayout;
    word_label = plain_label(QStringLiteral("font-size: 20pt; font-weight: bold; color: white;"), this);
    btn_settings = new IconButton(QStringLiteral("settings"), QStringLiteral("设置"), 26, this);
    header->addStretch();
    header->addWidget(word_label);
    header->addStretch();
    header->addWidget(btn_settings);
    column->addLayout(header);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(18);
    btn_copy = new IconButton(QStringLiteral("copy"), QStringLiteral("复制"), 32, this);
    btn_mastered = new IconButton(QStringLiteral("check"), QStringLiteral("添加已掌握"), 32, this);
    btn_add = new IconButton(QStringLiteral("add_vocab"), QStringLiteral("添加到生词本"), 32, this);
    actions->addStretch();
    for (IconButton *b : {btn_copy, btn_mastered, btn_add})
        actions->addWidget(b);
    actions->addStretch();
    column->addLayout(actions);

    auto *phonetics = new QHBoxLayout;
    phonetics->setSpacing(8);
    phonetic_label = plain_label(QStringLiteral("font-size: 13pt; color: #b0b0b0;"), this);
    phonetic_label->setAlignment(Qt::AlignCenter); // lines are broken by show_phonetics only
    btn_speaker = new IconButton(QStringLiteral("speaker"), QStringLiteral("播放发音"), 26, this);
    phonetics->addStretch();
    phonetics->addWidget(phonetic_label);
    phonetics->addWidget(btn_speaker);
    phonetics->addStretch();
    column->addLayout(phonetics);

    auto *line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background-color: #333333;"));
    column->addWidget(line);

    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    tab_zh = new QPushButton(QStringLiteral("中文"), this);
    tab_en = new QPushButton(QStringLiteral("英文"), this);
    tab_example = new QPushButton(QStringLiteral("例句"), this);
    for (QPushButton *t : {tab_zh, tab_en, tab_example}) {
        t->setCheckable(true);
        t->setFlat(true);
        t->setFixedHeight(28);
        t->setFocusPolicy(Qt::NoFocus);
        tabs->addWidget(t);
    }
    tabs->addStretch();
    offline_mark = plain_label(QStringLiteral("font-size: 9pt; color: #9e9e9e; border: 1px solid #555555; "
                                              "border-radius: 4px; padding: 0 4px;"),
                               this);
    offline_mark->setText(QStringLiteral("离线词典"));
    offline_mark->hide();
    tabs->addWidget(offline_mark);
    column->addLayout(tabs);

    auto *scroll = definition_area = new QScrollArea(this);
    scroll->setMaximumHeight(150);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    definition_label = plain_label(QStringLiteral("font-size: 12pt; color: #d8d8d8;"), scroll);
    definition_label->setWordWrap(true);
    definition_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    definition_label->setText(QStringLiteral("正在查询..."));
    scroll->setWidget(definition_label);
    column->addWidget(scroll);

    status_label = plain_label(QStringLiteral("font-size: 10pt; color: #81c784;"), this);
    status_label->setAlignment(Qt::AlignCenter);
    status_label->hide();
    column->addWidget(status_label);
    note_timer_ = new QTimer(this);
    note_timer_->setSingleShot(true);
    note_timer_->setInterval(2500);
    connect(note_timer_, &QTimer::timeout, this, [this] {
        status_label->hide();
        adjustSize();
        keep_placed();
    });
    wait_timer_ = new QTimer(this);
    wait_timer_->setInterval(300);
    connect(wait_timer_, &QTimer::timeout, this, &WordCard::show_waiting);
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);

    connect(btn_settings, &QPushButton::clicked, this, &WordCard::show_gear_menu);
    connect(btn_copy, &QPushButton::clicked, this, &WordCard::copy_word);
    connect(btn_mastered, &QPushButton::clicked, this, &WordCard::mark_mastered);
    connect(btn_add, &QPushButton::clicked, this, &WordCard::save_word);
    connect(btn_speaker, &QPushButton::clicked, this, &WordCard::_play);
    connect(tab_zh, &QPushButton::clicked, this, [this] { select_tab(QStringLiteral("zh")); });
    connect(tab_en, &QPushButton::clicked, this, [this] { select_tab(QStringLiteral("en")); });
    connect(tab_example, &QPushButton::clicked, this, [this] { select_tab(QStringLiteral("example")); });
    restyle_tabs();
    hide();
}

QString WordCard::phonetic_line(const DictionaryEntry &entry)
{
    return phonetic_parts(entry).join(QStringLiteral("  "));
}

QStringList WordCard::phonetic_parts(const DictionaryEntry &entry)
{
    const QString p = entry.value("phonetic");
    const QStringList texts = entry.phonetic_texts();
    QStringList parts;
    if (!p.isEmpty())
        parts << QStringLiteral("英 ") + p;
    if (texts.size() >= 2 && texts[1] != p)
        parts << QStringLiteral("美 ") + texts[1];
    else if (texts.size() == 1 && !p.isEmpty())
        parts << QStringLiteral("美 ") + p;
    return parts;
}

QString WordCard::fit_phonetics(const QStringList &parts, QFont font, int width, int points, int *chosen)
{
    const QString one_line = parts.join(QStringLiteral("  "));
    for (; points > 8; --points) {
        font.setPointSize(points);
        const QFontMetrics m(font);
        int widest = 0;
        for (const QString &part : parts)
            widest = std::max(widest, m.horizontalAdvance(part));
        if (widest <= width)
            break;
    }
    font.setPointSize(points);
    if (chosen)
        *chosen = points;
    return QFontMetrics(font).horizontalAdvance(one_line) <= width ? one_line : parts.join(QLatin1Char('\n'));
}

void WordCard::set_word(const QString &new_word, const QString &new_context, const QString &video_path)
{
    word = new_word;
    context = new_context;
    source_video = video_path;
    data.reset();
    _auto_played = false;
    _query_word = new_word;
    word_label->setText(new_word);
    phonetic_label->clear();
    offline_mark->hide();
    status_label->hide();
    note_timer_->stop();
    definition_label->setText(QStringLiteral("正在查询..."));
    wait_timer_->start();
    btn_add->setEnabled(true);
    btn_add->setToolTip(QStringLiteral("添加到生词本"));

    bool mastered = false;
    try {
        const auto stored = vocab::get_word(new_word);
        mastered = stored && stored->proficiency == vocab::PROFICIENCY_MASTERED;
    } catch (...) {
    }
    btn_mastered->setEnabled(!mastered);
    btn_mastered->setToolTip(mastered ? QStringLiteral("已掌握") : QStringLiteral("添加已掌握"));
    select_tab_from_settings();

    const WordCardServices services = services_;
    auto *worker = track(new Worker([services, new_word]() -> QVariant {
        dictionary_sources::ChineseSources chinese;
        chinese.translate_word = services.translate_word;
        chinese.offline_entry = services.offline_lookup;
        // The gloss only from a built index: a first-start build never holds the online answer.
        chinese.offline_gloss = services.offline_if_ready;
        DictionaryEntry entry;
        try {
            entry = services.lookup(new_word);
        } catch (...) {
            entry.set("word", new_word);
            entry.set("source", QStringLiteral("error"));
            entry.set("definition", QStringLiteral("查询失败：") + current_exception_message());
            dictionary_sources::ChineseSources offline_only;
            offline_only.offline_entry = chinese.offline_entry;
            const DictionaryEntry filled = dictionary_sources::with_chinese(entry, new_word, offline_only);
            if (filled.value("source") != QLatin1String(dict_offline::SOURCE_ID))
                throw;
            return QVariant::fromValue(filled);
        }
        entry = dictionary_sources::with_chinese(std::move(entry), new_word, chinese);
        return QVariant::fromValue(entry);
    }));
    connect(worker, &Worker::result, this,
            [this, new_word](const QVariant &v) { on_lookup_result(new_word, v); });
    connect(worker, &Worker::error, this,
            [this, new_word](const QString &m) { on_lookup_error(new_word, m); });
    worker->start();
    QTimer::singleShot(0, this, &WordCard::run_auto_actions);
}

void WordCard::run_auto_actions()
{
    if (_auto_played)
        return;
    _auto_played = true;
    const Settings s = load_settings();
    if (setting_bool(s, "word_auto_pronounce", false))
        _play();
    if (setting_bool(s, "word_auto_copy", false))
        copy_word();
}

void WordCard::on_lookup_result(const QString &asked, const QVariant &value)
{
    const DictionaryEntry entry = value.value<DictionaryEntry>();
    const QString answered = entry.value("word").isEmpty() ? asked : entry.value("word");
    // A late answer for an earlier word is dropped; letter case does not make a new word.
    if (!isVisible() || answered.compare(_query_word, Qt::CaseInsensitive) != 0)
        return;
    wait_timer_->stop();
    data = entry;
    try {
        stats::record_word_lookup(word);
    } catch (...) {
        log_error(QStringLiteral("[Stats] 记录查词失败：") + current_exception_message());
    }
    redraw();
}

void WordCard::on_lookup_error(const QString &asked, const QString &message)
{
    if (!isVisible() || asked != _query_word)
        return;
    wait_timer_->stop();
    DictionaryEntry failed;
    failed.set("word", asked);
    failed.set("definition", QStringLiteral("查询失败：") + message);
    data = failed;
    redraw();
}

void WordCard::redraw()
{
    if (!isVisible() || !data)
        return;
    show_phonetics();
    const bool offline_entry = data->value("source") == QLatin1String(dict_offline::SOURCE_ID);
    bool offline_gloss = false;
    QString text;
    if (current_tab == QLatin1String("en"))
        text =
            data->value("definition_en").isEmpty() ? data->value("definition") : data->value("definition_en");
    else if (current_tab == QLatin1String("example"))
        text = data->value("example");
    else
        text = chinese_text(&offline_gloss);
    if (offline_entry) {
        offline_mark->setText(QStringLiteral("离线词典"));
        offline_mark->setToolTip(data->value("online_failure"));
    } else if (offline_gloss) {
        offline_mark->setText(QStringLiteral("离线释义"));
        offline_mark->setToolTip(QStringLiteral("在线词典没有中文释义，这是离线词典的释义"));
    }
    offline_mark->setVisible(offline_entry || offline_gloss);
    definition_label->setText(text.isEmpty() ? QStringLiteral("暂无释义") : text);
    btn_add->setEnabled(true);
    // The area is as tall as the text, up to 150 px; longer text scrolls.
    const int text_height = definition_label->heightForWidth(definition_area->viewport()->width() - 4);
    definition_area->setFixedHeight(std::clamp(text_height + 4, 24, 150));
    adjustSize();
    keep_placed();
}

QString WordCard::chinese_text(bool *offline_gloss) const
{
    // Never an English gloss under "中文": the online Chinese, a Chinese definition, the local
    // dictionary's Chinese, or a plain word that there is none.
    if (!data->value("translation").isEmpty()) {
        *offline_gloss =
            data->value("translation_note") == QString::fromUtf8(dictionary_sources::OFFLINE_GLOSS_NOTE);
        return data->value("translation");
    }
    if (has_cjk(data->value("definition")))
        return data->value("definition");
    return QStringLiteral("暂无中文释义");
}

void WordCard::show_phonetics()
{
    // Room beside the speaker button inside the card's margins.
    const int width = 320 - 2 * 18 - btn_speaker->width() - 8 - 4;
    int points = 13;
    const QString text = fit_phonetics(phonetic_parts(*data), phonetic_label->font(), width, 13, &points);
    phonetic_label->setStyleSheet(QStringLiteral("font-size: %1pt; color: #b0b0b0;").arg(points));
    phonetic_label->setText(text);
}

void WordCard::show_waiting()
{
    const QString note = services_.waiting_note ? services_.waiting_note() : QString();
    const QString text =
        note.isEmpty() ? QStringLiteral("正在查询...") : QStringLiteral("正在查询...\n") + note;
    if (definition_label->text() != text) {
        definition_label->setText(text);
        adjustSize();
        keep_placed();
    }
}

void WordCard::show_note(const QString &text)
{
    status_label->setText(text);
    status_label->show();
    adjustSize();
    keep_placed();
    note_timer_->start();
}

bool WordCard::eventFilter(QObject *watched, QEvent *event)
{
    // Some window managers take the keyboard from the main window when a window that refuses
    // it is clicked; it goes back as soon as the click is over.
    if (event->type() == QEvent::MouseButtonRelease)
        QTimer::singleShot(0, this, &WordCard::return_focus);
    return WordCardView::eventFilter(watched, event);
}

void WordCard::return_focus()
{
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner && owner->isVisible() && !owner->isActiveWindow() && !_menu_open)
        owner->activateWindow();
}

void WordCard::select_tab(const QString &tab)
{
    current_tab = tab;
    restyle_tabs();
    redraw();
}

void WordCard::select_tab_from_settings()
{
    current_tab = setting_bool(load_settings(), "word_priority_english", false) ? QStringLiteral("en")
                                                                                : QStringLiteral("zh");
    restyle_tabs();
}

void WordCard::restyle_tabs()
{
    const QList<QPair<QPushButton *, QString>> tabs = {{tab_zh, QStringLiteral("zh")},
                                                       {tab_en, QStringLiteral("en")},
                                                       {tab_example, QStringLiteral("example")}};
    for (const auto &[button, id] : tabs) {
        const bool current = id == current_tab;
        button->setChecked(current);
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; font-size: 13px; "
                           "padding: 0 8px; color: %1; } QPushButton:hover { color: white; }")
                .arg(current ? QStringLiteral("white") : QStringLiteral("#999999")));
    }
}

void WordCard::_play()
{
    if (!word.isEmpty() && isVisible() && services_.pronounce)
        services_.pronounce(word);
}

void WordCard::copy_word()
{
    QGuiApplication::clipboard()->setText(word);
    btn_copy->setToolTip(QStringLiteral("已复制"));
    show_note(QStringLiteral("✓ 已复制"));
    QTimer::singleShot(800, btn_copy, [this] { btn_copy->setToolTip(QStringLiteral("复制")); });
}

void WordCard::mark_mastered()
{
    try {
        vocab::mark_mastered(word);
    } catch (...) {
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("标记已掌握失败：%1").arg(current_exception_message()));
        return;
    }
    btn_mastered->setEnabled(false);
    btn_mastered->setToolTip(QStringLiteral("已掌握"));
    show_note(QStringLiteral("✓ 已标记为已掌握"));
}

void WordCard::save_word()
{
    if (!data)
        return;
    try {
        if (vocab::get_word(word)) {
            btn_add->setEnabled(false);
            btn_add->setToolTip(QStringLiteral("已在生词本"));
            show_note(QStringLiteral("已在生词本中"));
            return;
        }
        QString english =
            data->value("definition_en").isEmpty() ? data->value("definition") : data->value("definition_en");
        QString chinese = data->value("translation").isEmpty() ? data->value("offline_translation")
                                                               : data->value("translation");
        // A Chinese meaning is not an English definition: it moves to the translation when
        // that is empty, and is not stored twice otherwise.
        if (has_cjk(english)) {
            if (chinese.isEmpty())
                chinese = english;
            english.clear();
        }
        const QString stored_word = data->value("word").isEmpty() ? word : data->value("word");
        const int64_t id = vocab::add_word(stored_word, data->value("phonetic"), data->value("pos"), english,
                                           data->value("example"), source_video, context, chinese);
        if (line_time && line_time->first >= 0 && line_time->second > line_time->first)
            vocab::set_sentence_time(id, line_time->first, line_time->second);
    } catch (...) {
        QMessageBox::warning(this, QStringLiteral("提示"),
                             QStringLiteral("添加到生词本失败：%1").arg(current_exception_message()));
        return;
    }
    try {
        stats::record_word_added(word);
    } catch (...) {
        log_error(QStringLiteral("[Stats] 记录生词失败：") + current_exception_message());
    }
    Q_EMIT add_to_vocab(word);
    btn_add->setEnabled(false);
    btn_add->setToolTip(QStringLiteral("已添加"));
    show_note(QStringLiteral("✓ 已添加到生词本"));
}

void WordCard::show_gear_menu()
{
    const Settings s = load_settings();
    _menu_open = true;
    btn_settings->set_active(true);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("word_card_menu"));
    menu.setStyleSheet(QStringLiteral(
        "QMenu { background-color: #2a2a2a; color: #e8e8e8; border: 1px solid #444444; "
        "border-radius: 8px; } QMenu::item:selected { background-color: #4fc3f7; color: black; }"));
    const QList<QPair<QString, const char *>> entries = {
        {QStringLiteral("自动释义"), "word_auto_show"},
        {QStringLiteral("自动发音"), "word_auto_pronounce"},
        {QStringLiteral("自动复制"), "word_auto_copy"},
        {QStringLiteral("优先显示中文"), "word_priority_chinese"},
        {QStringLiteral("优先显示英文"), "word_priority_english"}};
    for (const auto &[text, key] : entries) {
        QAction *a = menu.addAction(text);
        a->setCheckable(true);
        a->setChecked(setting_bool(s, key, false));
        const std::string k = key;
        connect(a, &QAction::toggled, this, [this, k](bool on) {
            update_settings([&](Settings &now) {
                now[k] = on;
                if (k == "word_priority_chinese")
                    now["word_priority_english"] = !on;
                else if (k == "word_priority_english")
                    now["word_priority_chinese"] = !on;
            });
            select_tab_from_settings();
            redraw();
        });
    }
    menu.exec(btn_settings->mapToGlobal(btn_settings->rect().bottomLeft()));
    _menu_open = false;
    btn_settings->set_active(false);
}
