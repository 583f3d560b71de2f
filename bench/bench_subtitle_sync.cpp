// Seconds to re-sync a subtitle file against a 45-minute episode's sound, beside ffmpeg's own
// time to decode that sound (16 kHz mono, the same arguments, output thrown away) in the same
// run. The episode is nine minutes of espeak-ng sentences between random pauses, played five
// times over, with AAC sound and a tiny picture; its subtitle file is 2.4 s late and timed
// for 23.976 fps against 25.
//   bench_subtitle_sync [minutes]   (default 45)
#include "fakes/speech_media.h"
#include "subtitles/subtitle_sync.h"
#include "utils/ffmpeg_tool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr double PIECE_SECONDS = 540;

double seconds_of(const std::function<void()> &fn)
{
    QElapsedTimer t;
    t.start();
    fn();
    return double(t.nsecsElapsed()) / 1e9;
}

int run_ffmpeg(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(get_ffmpeg_exe(), args);
    p.waitForFinished(-1);
    return p.exitCode();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 45.0;
    const int loops = std::max(1, int(std::lround(minutes * 60 / PIECE_SECONDS)));
    QTemporaryDir dir;
    const speech_media::Track piece = speech_media::make_track(PIECE_SECONDS, 42);
    const double period = double(piece.samples.size()) / speech_media::RATE;
    const QString wav = dir.filePath(QStringLiteral("piece.wav"));
    const QString episode = dir.filePath(QStringLiteral("episode.mkv"));
    speech_media::write_wav(wav, piece.samples);
    const double make = seconds_of([&] {
        run_ffmpeg(
            {"-hide_banner", "-loglevel", "error", "-y",    "-stream_loop", QString::number(loops - 1),
             "-i",           wav,         "-f",    "lavfi", "-i",           "color=c=black:s=64x36:r=5",
             "-shortest",    "-c:v",      "mpeg4", "-c:a",  "aac",          "-b:a",
             "96k",          episode});
    });

    // The file's cues: every piece's cues, 2.4 s late, timed for 23.976 fps.
    const double offset = -2.4, scale = 24000.0 / 1001.0 / 25.0;
    SubtitleCues in_file;
    for (int k = 0; k < loops; ++k)
        for (SubtitleCue c : piece.cues) {
            c.start = (c.start + k * period - offset) / scale;
            c.end = (c.end + k * period - offset) / scale;
            in_file.append(c);
        }

    QStringList decode = ffmpeg_speech_args(episode, 0);
    decode.last() = QStringLiteral("/dev/null");
    decode.insert(decode.size() - 1, QStringLiteral("-y"));
    const double ffmpeg_alone = seconds_of([&] { run_ffmpeg(decode); });

    std::vector<std::uint8_t> speech;
    SubtitleSync found;
    const double extract = seconds_of([&] { speech = extract_speech(episode); });
    const double match = seconds_of([&] { found = find_subtitle_sync(speech, in_file); });

    std::printf("episode: %.1f min (%d × %.0f s), %lld cues, built in %.1f s\n", speech.size() / 6000.0,
                loops, period, (long long)in_file.size(), make);
    std::printf("ffmpeg decode alone:        %.2f s\n", ffmpeg_alone);
    std::printf("decode + speech detection:  %.2f s\n", extract);
    std::printf("offset/drift search:        %.2f s\n", match);
    std::printf("sync total:                 %.2f s (%.2f × ffmpeg alone; goal <= 10 s)\n", extract + match,
                (extract + match) / ffmpeg_alone);
    std::printf("found offset %.3f s (true %.3f), scale %.6f (true %.6f), confidence %.3f\n", found.offset,
                offset, found.scale, scale, found.confidence);
    return 0;
}
