/*
 * Turns the given words into speech: cmd_tts reads the options, joins the words with spaces, gets
 * an audio path from tts::speak and prints it as JSON. With --play the clip is played first by
 * play_to_end, which blocks, so the path appears after playback.
 */
#include "cli/cli_common.h"

#include "learning/speech/tts.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

// How long --play waits for the clip to start (a very short clip may be over before the
// first look), and at most for it to end.
constexpr int START_WAIT_MS = 1000;
constexpr int PLAY_LIMIT_MS = 10 * 60 * 1000;

// Both loops share one clock, so the ten-minute limit includes the wait for the start. A clip that
// never starts costs about one second.
void play_to_end(const QString &path)
{
    tts::play(path);
    QElapsedTimer clock;
    clock.start();
    while (!tts::is_playing() && clock.elapsed() < START_WAIT_MS)
        QThread::msleep(20);
    while (tts::is_playing() && clock.elapsed() < PLAY_LIMIT_MS)
        QThread::msleep(50);
    tts::stop();
}

} // namespace

int cmd_tts(const QStringList &args)
{
    QString engine;
    bool sentence = false;
    bool play = false;
    QStringList words;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--engine")) {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("--engine 需要一个引擎名"));
            engine = args[++i];
            if (!tts::engine_ids().contains(engine))
                throw UsageError(QStringLiteral("未知的发音引擎: %1（可选: %2）")
                                     .arg(engine, tts::engine_ids().join(QStringLiteral(", "))));
        } else if (a == QLatin1String("--sentence")) {
            sentence = true;
        } else if (a == QLatin1String("--play")) {
            play = true;
        } else if (a == QLatin1String("--")) {
            // Everything after -- is spoken, even if it looks like an option: "-- --play" says
            // "--play".
            words += args.mid(i + 1);
            break;
        } else if (a.startsWith(QLatin1String("--"))) {
            throw UsageError(QStringLiteral("未知选项: %1").arg(a));
        } else {
            words << a;
        }
    }
    if (sentence && !engine.isEmpty())
        throw UsageError(QStringLiteral("--sentence 与 --engine 只能选一个"));
    if (words.isEmpty())
        throw UsageError(QStringLiteral("tts 需要要朗读的文字"));

    // "sentence" goes in the engine's place, which is why the two options exclude each other
    // above.
    const QString path = tts::speak(words.join(QLatin1Char(' ')), sentence ? QStringLiteral("sentence") : engine);
    if (play)
        play_to_end(path);
    print_json({{"path", path.toStdString()}});
    return CLI_OK;
}
