#include "models/model_download.h"

#include "models/model_download_internal.h"
#include "models/model_registry.h"
#include "storage/settings.h"
#include "utils/endpoints.h"
#include "utils/service_clock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace model_download {
namespace {

using detail::stop_requested;
using detail::throw_cancelled;

void make_parent(const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw AppError(QStringLiteral("无法创建模型文件夹：%1").arg(QFileInfo(path).absolutePath()));
}

void open_or_fail(QFile &file, QIODevice::OpenMode mode)
{
    if (!file.open(mode))
        throw AppError(QStringLiteral("无法写入模型文件：%1").arg(file.fileName()));
}

void write_or_fail(QFile &file, const char *data, qint64 n)
{
    if (file.write(data, n) != n)
        throw AppError(QStringLiteral("无法写入模型文件：%1").arg(file.fileName()));
}

void move_into_place(const QString &part, const QString &dest)
{
    QFile::remove(dest);
    if (!QFile::rename(part, dest))
        throw AppError(QStringLiteral("无法写入模型文件：%1").arg(dest));
}

void raise_for_download_status(int status)
{
    if (status < 200 || status >= 300)
        throw HttpError(HttpError::Kind::Status, http_status_message(status), status);
}

// Verification marker: written only after the file matched its published hash or size.
void write_marker(const QString &dest, const FileMeta &meta)
{
    if (!meta.known())
        return;
    QFile marker(dest + QStringLiteral(".ok"));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write(meta.sha256.isEmpty() ? QByteArray("size:") + QByteArray::number(meta.size)
                                           : meta.sha256.toUtf8());
}

bool matches(const QString &path, const FileMeta &meta, StopFlag stop)
{
    if (meta.size > 0 && QFileInfo(path).size() != meta.size)
        return false;
    return meta.sha256.isEmpty() || file_sha256(path, stop) == meta.sha256;
}

// Copies the body into `out` in 512 KiB chunks, checking for a stop before each.
template <typename OnChunk> void copy_body(HttpStream &stream, QFile &out, StopFlag stop, OnChunk on_chunk)
{
    QByteArray buffer(CHUNK_BYTES, Qt::Uninitialized);
    for (;;) {
        if (stop_requested(stop))
            throw_cancelled();
        qint64 got = 0, n = 0;
        while (got < CHUNK_BYTES && (n = stream.read(buffer.data() + got, CHUNK_BYTES - got)) > 0)
            got += n;
        if (stop_requested(stop))
            throw_cancelled();
        if (got > 0) {
            write_or_fail(out, buffer.constData(), got);
            on_chunk(buffer.constData(), got);
        }
        if (n <= 0)
            return;
    }
}

enum class Attempt { Done, RetryNow };

// One attempt of hf_download_file on one host.
Attempt hf_attempt(const QString &url, const QString &dest, const FileMeta &meta, const ProgressFn &progress,
                   qint64 base_done, qint64 base_total, StopFlag stop)
{
    const QString part = dest + QStringLiteral(".part");
    qint64 have = QFileInfo(part).isFile() ? QFileInfo(part).size() : 0;
    if (meta.size > 0 && have > meta.size)
        have = 0;
    HttpRequest request = detail::download_request(url, stop);
    if (have > 0)
        request.headers.append({"Range", "bytes=" + QByteArray::number(have) + "-"});
    auto stream = detail::open_following(request);
    const int status = stream->status();
    if (status != 416) {
        raise_for_download_status(status);
        if (have > 0 && status != 206)
            have = 0;
        if (have > 0) {
            static const QRegularExpression range_start(QStringLiteral("bytes (\\d+)-"));
            const auto m = range_start.match(QString::fromLatin1(stream->header("content-range")));
            if (!m.hasMatch() || m.captured(1).toLongLong() != have) {
                QFile::remove(part);
                throw AppError(OFFSET_MISMATCH_MESSAGE);
            }
        }
        QFile out(part);
        open_or_fail(out, have > 0 ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate);
        const qint64 total = meta.size > 0 ? meta.size : stream->header("content-length").toLongLong() + have;
        qint64 done = have;
        copy_body(*stream, out, stop, [&](const char *, qint64 n) {
            done += n;
            if (progress)
                progress(base_done + done, base_total > 0 ? base_total : total);
        });
        if (!out.flush())
            throw AppError(QStringLiteral("无法写入模型文件：%1").arg(part));
    }
    // The connection is not needed while a large file is hashed.
    stream.reset();
    if (!matches(part, meta, stop)) {
        QFile::remove(part);
        return Attempt::RetryNow;
    }
    move_into_place(part, dest);
    write_marker(dest, meta);
    return Attempt::Done;
}

} // namespace

qint64 hf_download_file(const QString &repo, const QString &file, const QString &dest,
                        const ProgressFn &progress, qint64 base_done, qint64 base_total, StopFlag stop)
{
    make_parent(dest);
    const FileMeta meta = hf_file_meta(repo, file, stop);
    const QStringList hosts = hf_mirrors();
    const std::atomic<bool> never(false);
    for (int attempt = 0; attempt < HF_ATTEMPTS; ++attempt) {
        if (stop_requested(stop))
            throw_cancelled();
        try {
            const QString url = hf_file_url(hosts.at(attempt % hosts.size()), repo, file);
            if (hf_attempt(url, dest, meta, progress, base_done, base_total, stop) == Attempt::Done)
                return QFileInfo(dest).size();
            continue; // damaged: straight on to the other host
        } catch (const std::exception &) {
            if (stop_requested(stop))
                throw_cancelled();
        }
        if (attempt + 1 < HF_ATTEMPTS)
            service_clock::sleep_for(std::chrono::milliseconds(RETRY_WAIT_MS), stop ? *stop : never);
    }
    throw AppError(file + QStringLiteral(" 多次重试仍下载失败（HF 连接不稳，请重试或挂代理）"));
}

qint64 ensure_hf_file(const QString &repo, const QString &file, const QString &dest,
                      const ProgressFn &progress, qint64 base_done, qint64 base_total, bool force_verify,
                      StopFlag stop)
{
    if (QFileInfo(dest).isFile()) {
        const QString marker = dest + QStringLiteral(".ok");
        if (QFileInfo::exists(marker) && !force_verify)
            return QFileInfo(dest).size();
        const FileMeta meta = hf_file_meta(repo, file, stop);
        if (matches(dest, meta, stop)) {
            write_marker(dest, meta);
            return QFileInfo(dest).size();
        }
        QFile::remove(dest);
        QFile::remove(marker);
    }
    return hf_download_file(repo, file, dest, progress, base_done, base_total, stop);
}

std::optional<QString> whisper_model_url(const QString &name)
{
    for (const auto &choice : model_registry::whisper_choices()) {
        if (choice.name == name)
            return hf_file_url(service_base(HF_SERVICE, HF_DEFAULT_BASE), WHISPER_REPO,
                               model_registry::whisper_model_filename(name));
    }
    return std::nullopt;
}

const HfModel &wav2vec2_model()
{
    static const HfModel m{QStringLiteral("wav2vec2"),
                           QStringLiteral("facebook/wav2vec2-lv-60-espeak-cv-ft"),
                           {},
                           model_registry::WAV2VEC2_DIRNAME,
                           {"config.json", "preprocessor_config.json", "vocab.json", "tokenizer_config.json",
                            "special_tokens_map.json", model_registry::WEIGHTS_FILE},
                           WAV2VEC2_SIZE_MB * MIB};
    return m;
}

const HfModel &opus_model()
{
    static const HfModel m{QStringLiteral("opus"),
                           QStringLiteral("Helsinki-NLP/opus-mt-en-zh"),
                           {},
                           model_registry::OPUS_DIRNAME,
                           {"config.json", "generation_config.json", "tokenizer_config.json", "vocab.json",
                            "source.spm", "target.spm", model_registry::WEIGHTS_FILE},
                           OPUS_SIZE_MB * MIB};
    return m;
}

const HfModel &piper_model()
{
    static const HfModel m{QStringLiteral("piper"),
                           QStringLiteral("rhasspy/piper-voices"),
                           QStringLiteral("en/en_US/lessac/medium"),
                           model_registry::PIPER_DIRNAME,
                           {model_registry::PIPER_VOICE_CONFIG, model_registry::PIPER_VOICE},
                           0};
    return m;
}

void download_hf_model(const HfModel &model, const ProgressFn &progress, bool force_verify, StopFlag stop)
{
    qint64 acc = 0;
    for (const QString &file : model.files) {
        const QString remote = model.subfolder.isEmpty() ? file : model.subfolder + QLatin1Char('/') + file;
        const QString dest = model_registry::user_path({model.dirname, file});
        const qint64 base = model.progress_total > 0 ? acc : 0;
        acc += ensure_hf_file(model.repo, remote, dest, progress, base, model.progress_total, force_verify,
                              stop);
    }
}

void download_wav2vec2(const ProgressFn &progress, bool force_verify, StopFlag stop)
{
    download_hf_model(wav2vec2_model(), progress, force_verify, stop);
}

void download_opus(const ProgressFn &progress, bool force_verify, StopFlag stop)
{
    download_hf_model(opus_model(), progress, force_verify, stop);
}

void download_piper(const ProgressFn &progress, bool force_verify, StopFlag stop)
{
    download_hf_model(piper_model(), progress, force_verify, stop);
}

void download_whisper(const QString &name, const ProgressFn &progress, StopFlag stop, bool force_verify)
{
    if (!whisper_model_url(name))
        throw AppError(QStringLiteral("未知的 Whisper 模型：%1").arg(name));
    // A ggml model is one large repository file: the resumable, mirrored path fetches it, checked
    // against the hub's published SHA-256, so a stopped download continues where it ended.
    const QString filename = model_registry::whisper_model_filename(name);
    ensure_hf_file(WHISPER_REPO, filename,
                   model_registry::user_path({model_registry::WHISPER_DIRNAME, filename}), progress, 0, 0,
                   force_verify, stop);
    update_settings([&](Settings &s) { s["whisper_model"] = name.toStdString(); });
}

} // namespace model_download
