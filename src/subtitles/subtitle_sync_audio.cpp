// The ffmpeg side of subtitle re-sync: the sound track streams through the speech detector
// as it is decoded, so a feature film never sits in memory as samples.
#include "subtitles/speech_activity.h"
#include "subtitles/subtitle_sync.h"

#include "utils/app_error.h"
#include "utils/ffmpeg_tool.h"

#include <QFileInfo>
#include <QProcess>

namespace {

// Passed both to ffmpeg and to the detector; the two must agree, or the speech flags would drift
// against the video's time.
constexpr int SYNC_SAMPLE_RATE = 16000;
// Also the longest a cancel request goes unnoticed while ffmpeg is silent.
constexpr int READ_WAIT_MS = 200;
// With no byte for this long the source is stuck (a dead network share).
constexpr int STALL_MS = 60000;

} // namespace

QStringList ffmpeg_speech_args(const QString &media, double max_seconds)
{
    QStringList args = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                        QStringLiteral("-nostdin"),     QStringLiteral("-vn"),       QStringLiteral("-sn"),
                        QStringLiteral("-dn")};
    // Placed ahead of -i, -t limits how much of the input is read. Zero or a negative value reads
    // the whole track.
    if (max_seconds > 0)
        args << QStringLiteral("-t") << QString::number(max_seconds, 'f', 3);
    // Raw 16-bit little-endian samples with no header go to standard output, so the bytes can be
    // fed to the detector as they arrive.
    args << QStringLiteral("-i") << media << QStringLiteral("-map") << QStringLiteral("0:a:0")
         << QStringLiteral("-ac") << QStringLiteral("1") << QStringLiteral("-ar")
         << QString::number(SYNC_SAMPLE_RATE) << QStringLiteral("-f") << QStringLiteral("s16le")
         << QStringLiteral("-");
    return args;
}

std::vector<std::uint8_t> extract_speech(const QString &media, double max_seconds,
                                         const std::atomic_bool *cancel)
{
    const QString exe = get_ffmpeg_exe();
    if (!QFileInfo(exe).isFile())
        throw AppError(QStringLiteral("未找到 ffmpeg，请确认 ffmpeg 已正确打包或已安装并加入 PATH"));
    QProcess p;
    p.setProgram(exe);
    p.setArguments(ffmpeg_speech_args(media, max_seconds));
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(10000))
        throw AppError(QStringLiteral("提取音频失败：无法启动 ffmpeg"));

    SpeechDetector detector(SYNC_SAMPLE_RATE);
    QByteArray pending; // an odd byte left over between reads
    qint64 total = 0;
    int idle_ms = 0;
    // Feeds only whole two-byte samples: of 7 pending bytes, 6 go in as 3 samples and the last
    // waits for the next read. Dropping it would misalign every later sample.
    const auto drain = [&] {
        pending += p.readAllStandardOutput();
        const qsizetype whole = pending.size() & ~qsizetype(1);
        detector.feed(reinterpret_cast<const std::int16_t *>(pending.constData()), std::size_t(whole / 2));
        total += whole;
        pending.remove(0, whole);
    };
    while (p.state() != QProcess::NotRunning) {
        if (cancel && cancel->load()) {
            p.kill();
            p.waitForFinished(3000);
            return {};
        }
        const bool got = p.waitForReadyRead(READ_WAIT_MS);
        // Any output resets the count, so only an unbroken silence of 300 waits of 200 ms ends the
        // run, however long the track is.
        idle_ms = got ? 0 : idle_ms + READ_WAIT_MS;
        if (idle_ms >= STALL_MS) {
            p.kill();
            p.waitForFinished(3000);
            throw AppError(QStringLiteral("提取音频超时：长时间没有读到数据"));
        }
        drain();
    }
    // Collects what was still buffered when the process ended, even if it ended before the loop's
    // first pass.
    drain();
    // A normal exit without a single sample counts as a failure too. As ffmpeg logs errors only,
    // its error output can serve as the message.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || total == 0) {
        QString err = QString::fromUtf8(p.readAllStandardError()).trimmed().left(500);
        if (err.isEmpty())
            err = QStringLiteral("没有得到音频数据");
        throw AppError(QStringLiteral("提取音频失败：%1").arg(err));
    }
    return detector.finish();
}
