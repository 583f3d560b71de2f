// corvane-cli models: what is installed, and fetching a model from the command line.
#include "cli/cli_common.h"

#include "models/model_download.h"
#include "models/model_download_task.h"
#include "models/model_registry.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> interrupted(false);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted = true; }

nlohmann::ordered_json models_json()
{
    using namespace model_registry;
    nlohmann::ordered_json whisper = nlohmann::ordered_json::array();
    for (const QString &name : installed_whisper_models())
        whisper.push_back(name.toStdString());
    const QString selected = selected_whisper_model();
    return {
        {"installed",
         {{"whisper", whisper},
          {"wav2vec2", is_wav2vec2_installed()},
          {"opus", is_opus_installed()},
          {"piper", is_piper_installed()},
          {"nltk", is_installed(QStringLiteral("nltk"))}}},
        {"selected",
         {{"whisper",
           selected.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(selected.toStdString())}}},
        {"download_dir", models_download_dir().toStdString()},
    };
}

// "tiny.en" or "whisper:tiny.en" for Whisper; wav2vec2, opus, piper for the rest.
QString download_key(const QString &name)
{
    if (name == QLatin1String("wav2vec2") || name == QLatin1String("opus") || name == QLatin1String("piper"))
        return name;
    const QString bare = name.startsWith(QLatin1String("whisper:")) ? name.mid(8) : name;
    for (const auto &choice : model_registry::whisper_choices())
        if (choice.name == bare)
            return QStringLiteral("whisper:") + bare;
    throw UsageError(
        QStringLiteral("未知的模型：%1（可选 wav2vec2、opus、piper 或 Whisper 大小）").arg(name));
}

// One line on standard error, rewritten in place as the download moves on.
void show_progress(const QString &key, qint64 done, qint64 total, qint64 &last_mb)
{
    const qint64 mb = done / model_download::MIB;
    if (mb == last_mb)
        return;
    last_mb = mb;
    const QString line =
        total > 0 ? QStringLiteral("\r%1: %2 / %3 MB").arg(key).arg(mb).arg(total / model_download::MIB)
                  : QStringLiteral("\r%1: 已下载 %2 MB").arg(key).arg(mb);
    std::fputs(line.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

int download(const QStringList &args)
{
    const bool force = args.contains(QStringLiteral("--force"));
    QStringList rest = args;
    rest.removeAll(QStringLiteral("--force"));
    reject_options(rest);
    if (rest.size() != 1)
        throw UsageError(QStringLiteral("用法: models download NAME [--force]"));
    const QString key = download_key(rest.first());
    // Ctrl-C stops at the next chunk (or at once, mid-read); the part file stays for the next run.
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    qint64 last_mb = -1;
    const auto progress = [&](qint64 done, qint64 total) { show_progress(key, done, total, last_mb); };
    try {
        download_job(key, force)(progress, &interrupted);
    } catch (...) {
        if (last_mb >= 0)
            std::fputc('\n', stderr);
        throw;
    }
    if (last_mb >= 0)
        std::fputc('\n', stderr);
    print_json(models_json());
    return CLI_OK;
}

} // namespace

int cmd_models(const QStringList &args)
{
    if (args.isEmpty()) {
        print_json(models_json());
        return CLI_OK;
    }
    if (args.first() == QLatin1String("download"))
        return download(args.mid(1));
    throw UsageError(QStringLiteral("未知的 models 子命令: %1").arg(args.first()));
}
