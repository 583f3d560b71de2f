#include "ui/panels/review_panel.h"

#include "storage/vocab_schedule.h"
#include "utils/app_error.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel *centred(const QString &text, const QString &style, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    // Words, phonetics and messages come from the book and from services: shown as text,
    // never interpreted as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    if (!style.isEmpty())
        l->setStyleSheet(style);
    return l;
}

} // namespace

QString ReviewPanel::_fmt_interval(double hours)
{
    const long h = std::lround(hours);
    if (h < 24)
        return QStringLiteral("%1 小时").arg(h);
    const double days = h / 24.0;
    return (days == std::floor(days) ? QString::number(int(days)) : QString::number(days, 'f', 1))
           + QStringLiteral(" 天");
}

ReviewPanel::ReviewPanel(Pronounce pronounce, QWidget *parent, Clock clock)
    : QDialog(parent), pronounce_(std::move(pronounce)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    setWindowTitle(QStringLiteral("艾宾浩斯复习"));
    setMinimumSize(540, 500);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(14);
    layout->addWidget(centred(QStringLiteral("今日复习"),
                              QStringLiteral("font-size: 18px; font-weight: bold; color: #4fc3f7;"), this));
    progress_label = centred(QStringLiteral("进度：0 / 0"), {}, this);
    layout->addWidget(progress_label);
    progress_bar = new QProgressBar(this);
    progress_bar->setTextVisible(false);
    layout->addWidget(progress_bar);
    word_label = centred(QStringLiteral("加载中..."), QStringLiteral("font-size: 30px; font-weight: bold; color: white;"), this);
    layout->addWidget(word_label);
    phonetic_label = centred(QString(), {}, this);
    layout->addWidget(phonetic_label);
    ladder_label = centred(QString(), QStringLiteral("color: #9a9a9a; font-size: 12px;"), this);
    layout->addWidget(ladder_label);
    btn_replay = new QPushButton(QStringLiteral("🔊 再听一遍"), this);
    layout->addWidget(btn_replay, 0, Qt::AlignCenter);
    text_box = new QTextEdit(this);
    text_box->setReadOnly(true);
    text_box->setPlaceholderText(QStringLiteral("先回忆，再点「显示释义」对答案"));
    layout->addWidget(text_box, 1);
    btn_reveal = new QPushButton(QStringLiteral("显示释义"), this);
    layout->addWidget(btn_reveal, 0, Qt::AlignCenter);
    auto *ratings = new QHBoxLayout;
    btn_forgot = new QPushButton(QStringLiteral("忘记"), this);
    btn_forgot->setToolTip(QStringLiteral("回到第一阶，稍后本轮还会再出现一次"));
    btn_vague = new QPushButton(QStringLiteral("模糊"), this);
    btn_vague->setToolTip(QStringLiteral("原地巩固：间隔减半后再见"));
    btn_known = new QPushButton(QStringLiteral("认识"), this);
    btn_known->setToolTip(QStringLiteral("进入下一阶；走完全部阶梯自动标记掌握"));
    for (QPushButton *b : {btn_forgot, btn_vague, btn_known})
        ratings->addWidget(b);
    layout->addLayout(ratings);
    // How the last rating moved the word: shown below the buttons, where showing the next
    // word does not overwrite it.
    feedback_label = centred(QString(), QStringLiteral("color: #9a9a9a; font-size: 12px;"), this);
    layout->addWidget(feedback_label);

    connect(btn_replay, &QPushButton::clicked, this, [this] {
        if (current_item && pronounce_)
            pronounce_(current_item->word);
    });
    connect(btn_reveal, &QPushButton::clicked, this, &ReviewPanel::reveal);
    connect(btn_forgot, &QPushButton::clicked, this, [this] { rate(QStringLiteral("forgot")); });
    connect(btn_vague, &QPushButton::clicked, this, [this] { rate(QStringLiteral("vague")); });
    connect(btn_known, &QPushButton::clicked, this, [this] { rate(QStringLiteral("known")); });

    try {
        queue = vocab::list_due_words(clock_());
    } catch (const AppError &e) {
        feedback_label->setText(e.message());
    }
    total = int(queue.size());
    progress_bar->setRange(0, std::max(total, 1));
    show_next();
}

void ReviewPanel::set_ratings_enabled(bool on)
{
    for (QPushButton *b : {btn_forgot, btn_vague, btn_known})
        b->setEnabled(on);
}

void ReviewPanel::show_next()
{
    text_box->clear();
    btn_reveal->setEnabled(true);
    set_ratings_enabled(false);
    if (queue.isEmpty()) {
        finish();
        return;
    }
    current_item = queue.front();
    word_label->setText(current_item->word);
    phonetic_label->setText(current_item->phonetic);
    const int stage = std::clamp(current_item->review_stage, 0, int(vocab::REVIEW_INTERVALS_HOURS.size()) - 1);
    ladder_label->setText(QStringLiteral("记忆阶梯：第 %1 / %2 阶").arg(stage + 1).arg(vocab::REVIEW_INTERVALS_HOURS.size()));
    progress_label->setText(QStringLiteral("进度：%1 / %2").arg(done_count + 1).arg(total));
    progress_bar->setValue(done_count);
    btn_replay->setEnabled(true);
    if (pronounce_)
        pronounce_(current_item->word);
}

void ReviewPanel::reveal()
{
    if (!current_item)
        return;
    const vocab::VocabItem &w = *current_item;
    QStringList lines;
    if (!w.translation.isEmpty())
        lines << QStringLiteral("中文：") + w.translation;
    if (!w.definition.isEmpty() && w.definition != w.translation)
        lines << QStringLiteral("释义：") + w.definition;
    if (!w.pos.isEmpty())
        lines << QStringLiteral("词性：") + w.pos;
    if (!w.example.isEmpty())
        lines << QString() << QStringLiteral("例句:") + w.example;
    if (!w.source_sentence.isEmpty())
        lines << QStringLiteral("出处台词:") + w.source_sentence;
    text_box->setPlainText(lines.isEmpty() ? QStringLiteral("（无释义，可回生词本补充）") : lines.join(QLatin1Char('\n')));
    btn_reveal->setEnabled(false);
    set_ratings_enabled(true);
}

void ReviewPanel::rate(const QString &rating)
{
    if (!current_item || queue.isEmpty())
        return;
    vocab::ReviewResult result;
    try {
        result = vocab::apply_review(queue.front().id, rating, clock_());
    } catch (const AppError &e) {
        // The word stays at the front: nothing was stored, so it must still be rated.
        feedback_label->setText(QStringLiteral("保存复习结果失败：%1").arg(e.message()));
        return;
    }
    vocab::VocabItem taken = queue.takeFirst();
    if (rating == QLatin1String("forgot")) {
        taken.review_stage = 0;
        queue.append(taken);
        feedback_label->setText(QStringLiteral("已排到本轮队尾，稍后再来一遍"));
    } else {
        ++done_count;
        if (result.graduated)
            feedback_label->setText(QStringLiteral("🎉 %1 已毕业（掌握）").arg(taken.word));
        else if (result.next_review)
            feedback_label->setText(QStringLiteral("下次复习：约 %1 后")
                                        .arg(_fmt_interval(clock_().secsTo(*result.next_review) / 3600.0)));
    }
    show_next();
}

void ReviewPanel::finish()
{
    current_item.reset();
    const bool had_words = total > 0;
    word_label->setText(had_words ? QStringLiteral("今日复习完成 🎉") : QStringLiteral("暂无到期的单词"));
    phonetic_label->clear();
    ladder_label->clear();
    text_box->setPlainText(had_words ? QStringLiteral("所有到期单词都过完了，按各自的记忆阶梯会在到期时回来。")
                                     : QStringLiteral("看片时点词加入生词本，新词会立即进入复习队列。"));
    progress_label->setText(QStringLiteral("进度：%1 / %2").arg(done_count).arg(total));
    progress_bar->setValue(progress_bar->maximum());
    btn_reveal->setEnabled(false);
    btn_replay->setEnabled(false);
    set_ratings_enabled(false);
}
