#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class QIODevice;

// A minimal zip archive writer: entries stored or deflated, no encryption, no zip64 (entries
// and the archive stay below 4 GiB, 65535 entries). Entries go to the device as they are
// added; the central directory follows on finish(). Failures throw AppError.
class ZipWriter {
public:
    enum class Method { Stored, Deflated };

    // The device must be open for writing and stay alive until finish().
    explicit ZipWriter(QIODevice *out);

    // Names are UTF-8 (flagged as such), '/'-separated, relative.
    void add(const QString &name, const QByteArray &data, Method method = Method::Deflated);
    void finish();

private:
    struct Entry {
        QByteArray name;
        uint32_t crc = 0;
        uint32_t compressed = 0;
        uint32_t size = 0;
        uint16_t method = 0;
        uint32_t offset = 0;
    };
    void write(const QByteArray &bytes);

    QIODevice *out_;
    std::vector<Entry> entries_;
    uint32_t written_ = 0;
    bool finished_ = false;
};

// Raw deflate (no zlib header), as zip entries carry it.
QByteArray deflate_raw(const QByteArray &data);
