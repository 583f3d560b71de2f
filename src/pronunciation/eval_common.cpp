#include "pronunciation/eval_common.h"

#include "services/online_common.h"
#include "utils/runtime_log.h"

#include <QRegularExpression>
#include <QtEndian>

namespace eval_common {

std::optional<WavPcm> read_wav(const QByteArray &bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    std::optional<WavPcm> out;
    bool have_format = false;
    WavPcm wav;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const qint64 size = u32(at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
            const quint16 format = u16(body);
            if (format != 1 && format != 0xFFFE)
                return std::nullopt;
            wav.channels = u16(body + 2);
            wav.sample_rate = int(u32(body + 4));
            wav.sample_width = u16(body + 14) / 8;
            have_format = wav.channels > 0 && wav.sample_width > 0;
        } else if (id == "data" && have_format) {
            // A writer that never learnt the length leaves it open; take what is there.
            wav.pcm = bytes.mid(body, qsizetype(qMin<qint64>(size, bytes.size() - body)));
            out = wav;
            break;
        }
        at = body + qsizetype(size) + (size & 1);
    }
    return out;
}

QString scrub(const QString &text, const QStringList &secrets)
{
    static const QRegularExpression query(
        QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s?#\"'<>]*)[?#][^\\s\"'<>]*"));
    QString out = text;
    out.replace(query, QStringLiteral("\\1"));
    return mask_secrets(out, secrets);
}

} // namespace eval_common
