#include "ui/main_window.h"

#include "learning/speech/tts.h"
#include "storage/vocab_store.h"
#include "ui/panels/review_panel.h"
#include "ui/panels/stats_panel.h"
#include "ui/panels/vocab_panel.h"
#include "ui/word_card/word_card.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"
#include "utils/worker.h"

void MainWindow::pronounce_word(const QString &word)
{
    const QString w = word.trimmed();
    if (w.isEmpty())
        return;
    auto *worker = track(new Worker([w]() -> QVariant {
        const QString path = tts::speak(w);
        if (!path.isEmpty())
            tts::play(path);
        return {};
    }));
    // Pronunciation failures stay silent; the log has the engine chain's lines.
    worker->start();
}

WordCardServices MainWindow::_word_card_services()
{
    WordCardServices services = WordCardServices::real();
    services.pronounce = [this](const QString &w) { pronounce_word(w); };
    return services;
}

void MainWindow::show_vocab()
{
    VocabPanel panel([this](const QString &w) { pronounce_word(w); }, this);
    panel.exec();
}

void MainWindow::show_review()
{
    ReviewPanel panel([this](const QString &w) { pronounce_word(w); }, this);
    panel.exec();
}

void MainWindow::show_stats()
{
    try {
        StatsPanel panel([] { return vocab::count_words(); }, this);
        panel.exec();
    } catch (...) {
        show_status(QStringLiteral("打开学习统计失败：%1").arg(current_exception_message()), 5000);
    }
}
