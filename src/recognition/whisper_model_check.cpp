/*
 * Decides whether a Whisper model file is whole enough to hand to the loader, without loading it.
 * The file is mapped into memory and a Cursor walks it in file order: magic number, header fields,
 * mel filters, vocabulary, then one record per tensor. Each step returns a Fault and the first one
 * that is not None ends the walk, since every later position depends on the sizes read before it.
 * The tensor count expected from the header tells a file cut between two records from a complete
 * one. The fault finally becomes a message for the user, or an empty text when the file may be
 * loaded.
 */
#include "recognition/whisper_runtime.h"

#include <ggml.h>

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <optional>

namespace whisper_runtime {
namespace {

constexpr quint32 GGML_MAGIC = 0x67676d6c; // "ggml", little-endian

// Generous bounds: the largest published model stays far inside them, and a damaged header
// that names more is refused before anything is allocated from it.
constexpr qint32 MAX_DIM = 1 << 20;
constexpr qint32 MAX_TOKEN_BYTES = 1 << 16;
constexpr qint32 MAX_TENSOR_NAME = 1 << 10;

// Truncated means the data ended too early, Corrupt that a value is out of bounds or bytes are
// left over. A new value needs its own case in check_model_file(), which otherwise falls through
// to the empty text that means loadable.
enum class Fault { None, Truncated, Corrupt, Unsupported };

// Reads little-endian fields from the mapped file; a read past the end marks it truncated.
class Cursor {
public:
    Cursor(const uchar *data, qint64 size) : data_(data), size_(size) {}
    std::optional<qint32> i32()
    {
        // The bounds check comes first and moves the position, so the copy reads the four bytes
        // just passed. Copying rather than casting the pointer matters because names and tokens of
        // any length leave later fields unaligned.
        if (!skip(4))
            return std::nullopt;
        qint32 v;
        std::memcpy(&v, data_ + pos_ - 4, 4);
        return v;
    }
    bool skip(qint64 bytes)
    {
        // Compares with the bytes that remain instead of adding to pos_, so a huge count cannot
        // overflow. A refused skip leaves the position where it was.
        if (bytes < 0 || bytes > size_ - pos_)
            return false;
        pos_ += bytes;
        return true;
    }
    bool at_end() const { return pos_ == size_; }

private:
    const uchar *data_;
    qint64 size_;
    qint64 pos_ = 0;
};

// An absent value counts as out of range, so callers test for absence first when they want to
// report Truncated instead of Corrupt.
bool in_range(std::optional<qint32> v, qint32 lo, qint32 hi) { return v && *v >= lo && *v <= hi; }

struct Hparams {
    qint32 n_vocab, audio_ctx, audio_state, audio_head, audio_layer;
    qint32 text_ctx, text_state, text_head, text_layer, n_mels, ftype;
};

// Reads the header and refuses values that cannot belong together. The file type is judged modulo
// 1000: 0 and 1000 are Unsupported, 1 and 1001 pass.
Fault read_hparams(Cursor &c, Hparams &h)
{
    // This is the order of the fields in the file; swapping two would put values in the wrong
    // members without any read failing.
    qint32 *fields[] = {&h.n_vocab,     &h.audio_ctx, &h.audio_state, &h.audio_head,
                        &h.audio_layer, &h.text_ctx,  &h.text_state,  &h.text_head,
                        &h.text_layer,  &h.n_mels,    &h.ftype};
    for (qint32 *field : fields) {
        const auto v = c.i32();
        if (!v)
            return Fault::Truncated;
        *field = *v;
    }
    // The order of the tests matters: each head count is known to be above zero before it is used
    // as a divisor.
    const bool sane = h.n_vocab > 0 && h.n_vocab <= MAX_DIM && h.audio_ctx > 0 && h.audio_ctx <= MAX_DIM
                      && h.audio_state > 0 && h.audio_state <= MAX_DIM && h.audio_head > 0
                      && h.audio_state % h.audio_head == 0 && h.audio_layer > 0 && h.audio_layer <= 1024
                      && h.text_ctx > 0 && h.text_ctx <= MAX_DIM && h.text_state == h.audio_state
                      && h.text_head > 0 && h.text_state % h.text_head == 0 && h.text_layer > 0
                      && h.text_layer <= 1024 && h.n_mels > 0 && h.n_mels <= 4096 && h.ftype >= 0;
    if (!sane)
        return Fault::Corrupt;
    // All-F32 files load, but the pinned runtime's convolution takes half floats only and
    // aborts the process on the first inference.
    return h.ftype % 1000 == 0 ? Fault::Unsupported : Fault::None;
}

Fault read_filters_and_vocab(Cursor &c)
{
    const auto n_mel = c.i32();
    const auto n_fft = c.i32();
    // Testing the last read is enough. A failed read does not move the cursor, so once one field
    // is missing the next one is missing too.
    if (!n_fft)
        return Fault::Truncated;
    if (!in_range(n_mel, 1, 4096) || !in_range(n_fft, 1, 1 << 16))
        return Fault::Corrupt;
    // Each filter value takes four bytes: 80 by 201 values skip 64320 bytes.
    if (!c.skip(qint64(*n_mel) * *n_fft * 4))
        return Fault::Truncated;
    const auto n_tokens = c.i32();
    if (!n_tokens)
        return Fault::Truncated;
    if (!in_range(n_tokens, 0, MAX_DIM))
        return Fault::Corrupt;
    // A token is a length followed by that many bytes; a length of zero is accepted and skips
    // nothing.
    for (qint32 i = 0; i < *n_tokens; ++i) {
        const auto len = c.i32();
        if (!len)
            return Fault::Truncated;
        if (!in_range(len, 0, MAX_TOKEN_BYTES))
            return Fault::Corrupt;
        if (!c.skip(*len))
            return Fault::Truncated;
    }
    return Fault::None;
}

// One tensor record: dims, name length, type, the dims, the name, the data.
Fault read_tensor(Cursor &c)
{
    const auto n_dims = c.i32();
    const auto name_len = c.i32();
    const auto type = c.i32();
    if (!type)
        return Fault::Truncated;
    if (!in_range(n_dims, 1, 4) || !in_range(name_len, 1, MAX_TENSOR_NAME)
        || !in_range(type, 0, GGML_TYPE_COUNT - 1))
        return Fault::Corrupt;
    const auto ggml_t = ggml_type(*type);
    const qint64 block = ggml_blck_size(ggml_t);
    const qint64 type_size = qint64(ggml_type_size(ggml_t));
    // Also guards the modulo and the division below against a block size of zero.
    if (block <= 0 || type_size <= 0)
        return Fault::Corrupt;
    qint64 elements = 1;
    for (qint32 d = 0; d < *n_dims; ++d) {
        const auto ne = c.i32();
        if (!ne)
            return Fault::Truncated;
        if (!in_range(ne, 1, MAX_DIM * 64))
            return Fault::Corrupt;
        elements *= *ne;
        if (elements > (qint64(1) << 40))
            return Fault::Corrupt;
    }
    // Quantised types store elements in fixed blocks, so a count that does not fill whole blocks
    // cannot be right. With blocks of 32 elements in 18 bytes, 64 elements make 2 blocks and 36
    // bytes.
    if (elements % block != 0)
        return Fault::Corrupt;
    return c.skip(*name_len) && c.skip(elements / block * type_size) ? Fault::None : Fault::Truncated;
}

Fault check(const uchar *data, qint64 size)
{
    Cursor c(data, size);
    const auto magic = c.i32();
    if (!magic)
        return Fault::Truncated;
    if (quint32(*magic) != GGML_MAGIC)
        return Fault::Corrupt; // not a ggml file at all (an error page, a pickle, zeros)
    Hparams h{};
    if (const Fault f = read_hparams(c, h); f != Fault::None)
        return f;
    if (const Fault f = read_filters_and_vocab(c); f != Fault::None)
        return f;
    // The encoder has 7 tensors plus 15 per layer, the decoder 4 plus 24 per layer.
    const qint64 expected = 7 + 15 * qint64(h.audio_layer) + 4 + 24 * qint64(h.text_layer);
    qint64 count = 0;
    // Ends at whichever comes first, the end of the data or the expected count. With 4 audio and 4
    // text layers that count is 7 + 60 + 4 + 96 = 167.
    while (!c.at_end() && count < expected) {
        if (const Fault f = read_tensor(c); f != Fault::None)
            return f;
        ++count;
    }
    if (count < expected)
        return Fault::Truncated;
    // Bytes after the last expected tensor mean that header and contents disagree.
    return c.at_end() ? Fault::None : Fault::Corrupt;
}

} // namespace

QString check_model_file(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取 Whisper 模型文件：%1").arg(name);
    const qint64 size = file.size();
    // An empty file is not mapped. check() then gets a null pointer with size 0, and its first
    // read fails before the pointer is used, which reports the file as incomplete.
    const uchar *data = size > 0 ? file.map(0, size) : nullptr;
    if (size > 0 && !data)
        return QStringLiteral("无法读取 Whisper 模型文件：%1").arg(name);
    // The mapping belongs to the QFile, so the walk has to finish while file is still open.
    switch (check(data, size)) {
    case Fault::Truncated:
        return QStringLiteral(
                   "Whisper 模型文件不完整（可能下载中断）：%1。请在「设置 → 下载本地模型」中重新下载。")
            .arg(name);
    case Fault::Corrupt:
        return QStringLiteral(
                   "Whisper 模型文件已损坏或不是 ggml 格式：%1。请在「设置 → 下载本地模型」中重新下载。")
            .arg(name);
    case Fault::Unsupported:
        return QStringLiteral(
                   "Whisper 模型文件格式不受支持（32 位浮点权重）：%1。请下载模型列表中的 ggml 模型。")
            .arg(name);
    case Fault::None:
        break;
    }
    return {};
}

} // namespace whisper_runtime
