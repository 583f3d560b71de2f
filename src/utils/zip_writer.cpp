#include "utils/zip_writer.h"

#include "utils/app_error.h"

#include <QIODevice>

#include <zlib.h>

#include <limits>

namespace {

constexpr uint16_t VERSION_NEEDED = 20; // deflate
constexpr uint16_t FLAG_UTF8 = 0x0800;
// 1980-01-01 00:00 in DOS format: the archive carries no meaningful times, and a fixed stamp
// makes two exports of the same book byte-identical.
constexpr uint16_t DOS_TIME = 0;
constexpr uint16_t DOS_DATE = (0 << 9) | (1 << 5) | 1;

void put16(QByteArray &b, uint16_t v) { b.append(char(v & 0xff)).append(char(v >> 8)); }

void put32(QByteArray &b, uint32_t v)
{
    put16(b, uint16_t(v & 0xffff));
    put16(b, uint16_t(v >> 16));
}

uint32_t crc_of(const QByteArray &data)
{
    return uint32_t(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(data.constData()),
                            size_t(data.size())));
}

} // namespace

QByteArray deflate_raw(const QByteArray &data)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw AppError(QStringLiteral("压缩数据失败"));
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const auto produced = qsizetype(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw AppError(QStringLiteral("压缩数据失败"));
    out.truncate(produced);
    return out;
}

ZipWriter::ZipWriter(QIODevice *out) : out_(out) {}

void ZipWriter::write(const QByteArray &bytes)
{
    if (out_->write(bytes) != bytes.size())
        throw AppError(QStringLiteral("写入压缩包失败：%1").arg(out_->errorString()));
    const uint64_t total = uint64_t(written_) + uint64_t(bytes.size());
    if (total > std::numeric_limits<uint32_t>::max())
        throw AppError(QStringLiteral("压缩包超过 4 GB，无法写入"));
    written_ = uint32_t(total);
}

void ZipWriter::add(const QString &name, const QByteArray &data, Method method)
{
    if (finished_ || entries_.size() >= 0xffff)
        throw AppError(QStringLiteral("压缩包条目过多"));
    Entry e;
    e.name = name.toUtf8();
    e.crc = crc_of(data);
    e.size = uint32_t(data.size());
    QByteArray body = method == Method::Deflated ? deflate_raw(data) : data;
    // Data that does not shrink (pictures, audio) is kept as it is.
    if (method == Method::Deflated && body.size() >= data.size())
        body = data, method = Method::Stored;
    e.method = method == Method::Deflated ? 8 : 0;
    e.compressed = uint32_t(body.size());
    e.offset = written_;

    QByteArray header;
    put32(header, 0x04034b50);
    put16(header, VERSION_NEEDED);
    put16(header, FLAG_UTF8);
    put16(header, e.method);
    put16(header, DOS_TIME);
    put16(header, DOS_DATE);
    put32(header, e.crc);
    put32(header, e.compressed);
    put32(header, e.size);
    put16(header, uint16_t(e.name.size()));
    put16(header, 0);
    header += e.name;
    write(header);
    write(body);
    entries_.push_back(std::move(e));
}

void ZipWriter::finish()
{
    if (finished_)
        return;
    const uint32_t directory_at = written_;
    QByteArray dir;
    for (const Entry &e : entries_) {
        put32(dir, 0x02014b50);
        put16(dir, (3 << 8) | VERSION_NEEDED); // made on Unix
        put16(dir, VERSION_NEEDED);
        put16(dir, FLAG_UTF8);
        put16(dir, e.method);
        put16(dir, DOS_TIME);
        put16(dir, DOS_DATE);
        put32(dir, e.crc);
        put32(dir, e.compressed);
        put32(dir, e.size);
        put16(dir, uint16_t(e.name.size()));
        put16(dir, 0); // extra
        put16(dir, 0); // comment
        put16(dir, 0); // disk
        put16(dir, 0); // internal attributes
        put32(dir, uint32_t(0100644) << 16);
        put32(dir, e.offset);
        dir += e.name;
    }
    write(dir);
    QByteArray end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, uint16_t(entries_.size()));
    put16(end, uint16_t(entries_.size()));
    put32(end, uint32_t(dir.size()));
    put32(end, directory_at);
    put16(end, 0);
    write(end);
    finished_ = true;
}
