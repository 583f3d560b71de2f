#include "subtitles/subtitle_encoding.h"

#include "utils/app_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <uchardet/uchardet.h>

namespace {

struct UchardetDeleter {
    void operator()(uchardet_t u) const { uchardet_delete(u); }
};

class Iconv {
public:
    Iconv(const QByteArray &to, const QByteArray &from) : cd_(iconv_open(to.constData(), from.constData())) {}
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool ok() const { return cd_ != iconv_t(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Files without a byte-order mark in UTF-16 are not recognised by the detector, but they
// betray themselves: subtitle text is full of ASCII (numbers, arrows, English), which in
// UTF-16 puts a NUL byte beside nearly every character. UTF-8 text never holds NUL bytes.
QString utf16_from_nul_bytes(const QByteArray &bytes)
{
    qsizetype even = 0, odd = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0')
            ++((i % 2) ? odd : even);
    }
    // Even one SubRip time line holds 29 ASCII characters; a few stray NULs prove nothing.
    const qsizetype pairs = bytes.size() / 2;
    if (odd >= 16 && odd * 4 >= pairs && even * 20 < odd)
        return QStringLiteral("UTF-16LE");
    if (even >= 16 && even * 4 >= pairs && odd * 20 < even)
        return QStringLiteral("UTF-16BE");
    return {};
}

// How many bytes to skip over an undecodable sequence: a code unit of the encoding.
int unit_size(const QString &encoding)
{
    const QString e = encoding.toUpper();
    if (e.startsWith(QLatin1String("UTF-16")) || e.startsWith(QLatin1String("UCS-2")))
        return 2;
    if (e.startsWith(QLatin1String("UTF-32")) || e.startsWith(QLatin1String("UCS-4")))
        return 4;
    return 1;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF): exactly what iconv passes through unchanged from UTF-8, and with `ascii` only
// 7-bit bytes, what it passes through from ASCII.
bool passes_unchanged(const QByteArray &bytes, bool ascii)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *const end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time: most subtitle files are ASCII nearly throughout.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (ascii)
            return false;
        const unsigned char c = *p;
        int tail = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            tail = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            tail = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            tail = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (end - p <= tail || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= tail; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        }
        p += tail + 1;
    }
    return true;
}

QString without_bom(QString text)
{
    // A byte-order mark left in the text would glue itself to the first line: the first
    // SubRip number would no longer be a number and the first cue would be lost.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

} // namespace

QString detect_subtitle_encoding(const QByteArray &bytes)
{
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, UchardetDeleter> detector(uchardet_new());
    if (!detector)
        return {};
    if (uchardet_handle_data(detector.get(), bytes.constData(), size_t(bytes.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    const char *name = uchardet_get_charset(detector.get());
    return name ? QString::fromLatin1(name) : QString();
}

QString decoder_for_guess(const QString &guess, const QByteArray &bytes)
{
    const QString lower = guess.toLower();
    if (lower == QLatin1String("gb2312") || lower == QLatin1String("gbk")
        || lower == QLatin1String("gb18030"))
        return QStringLiteral("GB18030");
    // Big5 must be read as Big5: read as GB18030 every traditional character comes out as
    // some other, unrelated character. HKSCS is the superset that also covers the Hong Kong
    // characters found in Cantonese subtitles.
    if (lower == QLatin1String("big5") || lower == QLatin1String("big5-hkscs"))
        return QStringLiteral("BIG5-HKSCS");
    if (guess.isEmpty()) {
        const QString utf16 = utf16_from_nul_bytes(bytes);
        return utf16.isEmpty() ? QStringLiteral("UTF-8") : utf16;
    }
    return guess;
}

QString decode_bytes(const QByteArray &bytes, const QString &encoding, qsizetype *dropped)
{
    // Most files are UTF-8 or plain ASCII with nothing to drop: read straight, they skip
    // iconv's character-by-character copy and a buffer twice the file's size.
    const bool utf8 = encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
    const bool ascii = encoding.compare(QLatin1String("ASCII"), Qt::CaseInsensitive) == 0;
    if ((utf8 || ascii) && passes_unchanged(bytes, ascii)) {
        if (dropped)
            *dropped = 0;
        return without_bom(QString::fromUtf8(bytes));
    }
    qsizetype skipped = 0;
    Iconv cd("UTF-8", encoding.toLatin1());
    if (!cd.ok())
        throw AppError(QStringLiteral("不支持的字幕编码：%1").arg(encoding));
    const int unit = unit_size(encoding);
    QByteArray out;
    out.resize(bytes.size() * 2 + 16);
    char *in_ptr = const_cast<char *>(bytes.constData());
    size_t in_left = size_t(bytes.size());
    char *out_ptr = out.data();
    size_t out_left = size_t(out.size());
    while (in_left > 0) {
        if (iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left) != size_t(-1))
            break;
        if (errno == E2BIG) {
            const qsizetype used = out_ptr - out.data();
            out.resize(out.size() * 2);
            out_ptr = out.data() + used;
            out_left = size_t(out.size() - used);
        } else if (errno == EILSEQ) {
            // Undecodable input is dropped, the rest of the file still counts.
            const size_t skip = std::min(in_left, size_t(unit));
            in_ptr += skip;
            in_left -= skip;
            skipped += qsizetype(skip);
        } else {
            skipped += qsizetype(in_left); // EINVAL: a sequence cut off by the end of the file
            break;
        }
    }
    if (dropped)
        *dropped = skipped;
    out.resize(out_ptr - out.data());
    return without_bom(QString::fromUtf8(out));
}

DecodedSubtitle decode_subtitle_bytes(const QByteArray &bytes)
{
    DecodedSubtitle decoded;
    decoded.encoding = decoder_for_guess(detect_subtitle_encoding(bytes), bytes);
    decoded.text = decode_bytes(bytes, decoded.encoding, &decoded.dropped_bytes);
    return decoded;
}

DecodedSubtitle read_subtitle_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法打开字幕文件：%1（%2）").arg(path, file.errorString()));
    const auto too_large = [&path] {
        return AppError(QStringLiteral("字幕文件过大（超过 %1 MB），可能不是字幕文件：%2")
                            .arg(MAX_SUBTITLE_FILE_BYTES / (1024 * 1024))
                            .arg(path));
    };
    QByteArray bytes;
    if (!file.isSequential()) {
        if (file.size() > MAX_SUBTITLE_FILE_BYTES)
            throw too_large();
        bytes = file.readAll();
    } else {
        // Pipes and devices report no size (and /dev/zero never ends): read up to the limit.
        while (bytes.size() <= MAX_SUBTITLE_FILE_BYTES) {
            const QByteArray chunk = file.read(1 << 20);
            if (chunk.isEmpty())
                break;
            bytes += chunk;
        }
    }
    if (file.error() != QFileDevice::NoError)
        throw AppError(QStringLiteral("无法读取字幕文件：%1（%2）").arg(path, file.errorString()));
    if (bytes.size() > MAX_SUBTITLE_FILE_BYTES)
        throw too_large();
    return decode_subtitle_bytes(bytes);
}
