/*
 * Rewrites the time stamps of subtitle text and saves the result as a file. The path runs from raw
 * bytes through decoding to a QString, then through one of two rewriters picked by file suffix,
 * and back to bytes behind the source's byte order mark. Both rewriters copy the text between
 * stamps untouched and send each parsed stamp through the same mapping, so they agree on rounding
 * and on the floor at zero. Failures surface as AppError, and the target is replaced only once
 * every byte has been written.
 */
#include "subtitles/subtitle_retime.h"

#include "subtitles/subtitle_encoding.h"
#include "utils/app_error.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iconv.h>

namespace {

// Rounds to whole milliseconds before a stamp is split into fields, so a carry reaches seconds,
// minutes and hours. With scale 1 and offset 0.25, 1.5 s gives 1750; with offset -2 it gives 0,
// since a stamp can't hold a negative time.
qint64 mapped_ms(double seconds, double scale, double offset)
{
    return std::max<qint64>(0, std::llround((seconds * scale + offset) * 1000));
}

QString two(qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// "HH:MM:SS,mmm" (SubRip, with the file's own separator) or "[HH:]MM:SS.mmm" (WebVTT, hours
// kept when the stamp had them or needs them).
QString cue_stamp(qint64 ms, QChar separator, bool hours)
{
    const qint64 h = ms / 3600000;
    QString s = (hours || h > 0) ? two(h) + QLatin1Char(':') : QString();
    return s + two(ms / 60000 % 60) + QLatin1Char(':') + two(ms / 1000 % 60) + separator
           + QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString retime_cue_lines(const QString &text, double scale, double offset, bool vtt)
{
    // Groups 1 to 5 are optional hours, minutes, seconds, the separator and the fraction. Either
    // separator is accepted and handed back to cue_stamp, so a file keeps the one it uses.
    static const QRegularExpression stamp(
        QStringLiteral("(?:(\\d+):)?(\\d{1,2}):(\\d{1,2})([,.])(\\d{1,3})"));
    // Splitting on the line feed alone leaves a carriage return at the end of its line, where it
    // is copied along with the cue settings, so CRLF files stay CRLF.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        const qsizetype arrow = line.indexOf(QLatin1String("-->"));
        if (arrow < 0)
            continue;
        // The start stamp before the arrow, the end stamp right after it; cue settings stay.
        QString out;
        qsizetype from = 0;
        for (int k = 0; k < 2; ++k) {
            const QRegularExpressionMatch m = stamp.match(line, k == 0 ? 0 : arrow + 3);
            // Without a start stamp ahead of the arrow nothing has been copied yet, and the line
            // comes out unchanged. If only the end stamp is missing, the new start is kept and the
            // rest is copied as it was.
            if (!m.hasMatch() || (k == 0 && m.capturedEnd() > arrow))
                break;
            // The fraction is scaled by its digit count: "5" means 0.5 s and "050" means 0.05 s.
            const double seconds = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60
                                   + m.captured(3).toDouble()
                                   + m.captured(5).toDouble() / std::pow(10.0, m.captured(5).size());
            const bool hours = !m.captured(1).isEmpty() || !vtt;
            out += line.mid(from, m.capturedStart() - from)
                   + cue_stamp(mapped_ms(seconds, scale, offset), m.captured(4)[0], hours);
            from = m.capturedEnd();
        }
        line = out + line.mid(from);
    }
    return lines.join(QLatin1Char('\n'));
}

QString retime_ass(const QString &text, double scale, double offset)
{
    static const QRegularExpression dialogue(
        QStringLiteral("^(\\s*Dialogue:[^,]*,)(\\d+):(\\d{1,2}):(\\d{1,2})[.](\\d{1,3}),(\\d+):(\\d{1,2}):("
                       "\\d{1,2})[.](\\d{1,3}),"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    // `at` is the first of four consecutive groups: hours, minutes, seconds, fraction. The start
    // time begins at group 2 and the end time at group 6.
    const auto ass_stamp = [&](const QRegularExpressionMatch &m, int at) {
        const double seconds = m.captured(at).toDouble() * 3600 + m.captured(at + 1).toDouble() * 60
                               + m.captured(at + 2).toDouble()
                               + m.captured(at + 3).toDouble() / std::pow(10.0, m.captured(at + 3).size());
        // Rounds to the nearest centisecond on the whole time, not on the fraction alone: 1995 ms
        // becomes 200 cs and prints as 0:00:02.00.
        const qint64 cs = (mapped_ms(seconds, scale, offset) + 5) / 10;
        return QStringLiteral("%1:%2:%3.%4")
            .arg(cs / 360000)
            .arg(two(cs / 6000 % 60), two(cs / 100 % 60), two(cs % 100));
    };
    QString out;
    qsizetype from = 0;
    for (auto it = dialogue.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(from, m.capturedStart() - from) + m.captured(1) + ass_stamp(m, 2) + QLatin1Char(',')
               + ass_stamp(m, 6) + QLatin1Char(',');
        from = m.capturedEnd();
    }
    return out + text.mid(from);
}

QByteArray byte_order_mark(const QByteArray &bytes)
{
    // None of these marks contains a zero byte, so plain C strings can hold them.
    for (const char *bom : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"})
        if (bytes.startsWith(bom))
            return QByteArray(bom);
    return {};
}

// The explicit byte order a BOM stands for: iconv's plain "UTF-16" would pick its own.
QString encoding_for_bom(const QString &encoding, const QByteArray &bom)
{
    if (!encoding.toUpper().startsWith(QLatin1String("UTF-16")))
        return encoding;
    if (bom == "\xFF\xFE")
        return QStringLiteral("UTF-16LE");
    if (bom == "\xFE\xFF")
        return QStringLiteral("UTF-16BE");
    return encoding;
}

} // namespace

QString subtitle_format_of(const QString &path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("vtt"))
        return ext;
    if (ext == QLatin1String("ass") || ext == QLatin1String("ssa"))
        return QStringLiteral("ass");
    return QStringLiteral("srt");
}

QString retime_subtitle_text(const QString &text, const QString &format, double scale, double offset)
{
    // Any format other than "ass" is treated as cue lines with an arrow, and only "vtt" may leave
    // out the hours.
    if (format == QLatin1String("ass"))
        return retime_ass(text, scale, offset);
    return retime_cue_lines(text, scale, offset, format == QLatin1String("vtt"));
}

QByteArray encode_text(const QString &text, const QString &encoding)
{
    iconv_t cd = iconv_open(encoding.toLatin1().constData(), "UTF-8");
    if (cd == iconv_t(-1))
        throw AppError(QStringLiteral("不支持的字幕编码：%1").arg(encoding));
    QByteArray in = text.toUtf8();
    // Four output bytes per UTF-8 input byte, plus a little for a mark iconv may add itself: one
    // call then converts the whole text, with no loop to grow the buffer.
    QByteArray out(in.size() * 4 + 16, '\0');
    char *in_ptr = in.data();
    size_t in_left = size_t(in.size());
    char *out_ptr = out.data();
    size_t out_left = size_t(out.size());
    const size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    // Saved at once, because iconv_close may overwrite errno before it is examined.
    const int error = errno;
    iconv_close(cd);
    if (done == size_t(-1))
        throw AppError(error == EILSEQ ? QStringLiteral("字幕中有无法用 %1 编码保存的字符").arg(encoding)
                                       : QStringLiteral("字幕编码转换失败：%1").arg(encoding));
    out.resize(out_ptr - out.data());
    return out;
}

void write_retimed_subtitle(const QString &in, const QString &out, double scale, double offset)
{
    QFile source(in);
    if (!source.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法打开字幕文件：%1（%2）").arg(in, source.errorString()));
    // Checked before readAll, so an oversized file is never loaded into memory.
    if (source.size() > MAX_SUBTITLE_FILE_BYTES)
        throw AppError(QStringLiteral("字幕文件过大：%1").arg(in));
    const QByteArray bytes = source.readAll();
    const DecodedSubtitle decoded = decode_subtitle_bytes(bytes);
    const QByteArray bom = byte_order_mark(bytes);
    const QString text = retime_subtitle_text(decoded.text, subtitle_format_of(in), scale, offset);
    const QByteArray encoded = bom + encode_text(text, encoding_for_bom(decoded.encoding, bom));
    // QSaveFile writes to a temporary file and renames it in commit(), so a failed or short write
    // leaves an existing file at `out` as it was.
    QSaveFile target(out);
    if (!target.open(QIODevice::WriteOnly) || target.write(encoded) != encoded.size() || !target.commit())
        throw AppError(QStringLiteral("无法写入字幕文件：%1（%2）").arg(out, target.errorString()));
}
