#pragma once

// Writes a Whisper model in whisper.cpp's ggml layout with very small dimensions and random
// weights: a real file for the real loader and real inference, meaningless words.
// Layout: magic, eleven int32 hyper-parameters, the mel filter bank (n_mel, n_fft, floats), the
// vocabulary (count, then length + bytes per token), then each tensor as n_dims, name length,
// type, the dims (innermost first), the name and the data.

#include <QByteArray>
#include <QFile>
#include <QFloat16>
#include <QRandomGenerator>
#include <QString>
#include <QtEndian>

#include <optional>
#include <vector>

namespace tiny_whisper {

inline constexpr qint32 N_VOCAB = 51864;       // the English-only vocabulary size
inline constexpr qint32 N_TEXT_TOKENS = 50256; // ordinary tokens; the special ones follow
inline constexpr qint32 STATE = 16;
inline constexpr qint32 HEADS = 2;
inline constexpr qint32 AUDIO_CTX = 1500;
inline constexpr qint32 TEXT_CTX = 16;
inline constexpr qint32 N_MELS = 80;

class Writer {
public:
    explicit Writer(quint32 seed) : rng_(seed) {}

    QByteArray model()
    {
        i32(0x67676d6c);
        for (qint32 v : {N_VOCAB, AUDIO_CTX, STATE, HEADS, 1, TEXT_CTX, STATE, HEADS, 1, N_MELS, 1 /* F16 */})
            i32(v);
        i32(N_MELS);
        i32(201);
        for (int i = 0; i < N_MELS * 201; ++i)
            f32(float(rng_.bounded(0.02)));
        i32(N_TEXT_TOKENS);
        for (qint32 t = 0; t < N_TEXT_TOKENS; ++t) {
            // The decoder looks up the blank token by its text; it sits where the real one does.
            const QByteArray word = t == 220 ? QByteArray(" ") : " w" + QByteArray::number(t);
            i32(qint32(word.size()));
            out_ += word;
        }
        encoder();
        decoder();
        return out_;
    }

private:
    void encoder()
    {
        tensor("encoder.positional_embedding", {STATE, AUDIO_CTX});
        matrix("encoder.conv1.weight", {3, N_MELS, STATE});
        tensor("encoder.conv1.bias", {1, STATE});
        matrix("encoder.conv2.weight", {3, STATE, STATE});
        tensor("encoder.conv2.bias", {1, STATE});
        norm("encoder.ln_post");
        block("encoder.blocks.0.", {"attn"});
    }

    void decoder()
    {
        tensor("decoder.positional_embedding", {STATE, TEXT_CTX});
        matrix("decoder.token_embedding.weight", {STATE, N_VOCAB});
        norm("decoder.ln");
        block("decoder.blocks.0.", {"attn", "cross_attn"});
    }

    void block(const QByteArray &prefix, const std::vector<QByteArray> &attentions)
    {
        norm(prefix + "mlp_ln");
        matrix(prefix + "mlp.0.weight", {STATE, 4 * STATE});
        tensor(prefix + "mlp.0.bias", {4 * STATE});
        matrix(prefix + "mlp.2.weight", {4 * STATE, STATE});
        tensor(prefix + "mlp.2.bias", {STATE});
        for (const QByteArray &attn : attentions) {
            norm(prefix + attn + "_ln");
            matrix(prefix + attn + ".query.weight", {STATE, STATE});
            tensor(prefix + attn + ".query.bias", {STATE});
            matrix(prefix + attn + ".key.weight", {STATE, STATE});
            matrix(prefix + attn + ".value.weight", {STATE, STATE});
            tensor(prefix + attn + ".value.bias", {STATE});
            matrix(prefix + attn + ".out.weight", {STATE, STATE});
            tensor(prefix + attn + ".out.bias", {STATE});
        }
    }

    // Layer norms start as the identity, as a trained model's roughly are.
    void norm(const QByteArray &prefix)
    {
        tensor(prefix + ".weight", {STATE}, 1.0f);
        tensor(prefix + ".bias", {STATE}, 0.0f);
    }

    // Weight matrices and convolution kernels are half floats, as in the published models
    // (whisper.cpp's convolution takes nothing else); the rest is 32-bit.
    void matrix(const QByteArray &name, const std::vector<qint32> &dims) { tensor(name, dims, {}, true); }

    void tensor(const QByteArray &name, const std::vector<qint32> &dims, std::optional<float> fill = {},
                bool half = false)
    {
        i32(qint32(dims.size()));
        i32(qint32(name.size()));
        i32(half ? 1 : 0);
        qint64 n = 1;
        for (qint32 d : dims) {
            i32(d);
            n *= d;
        }
        out_ += name;
        for (qint64 i = 0; i < n; ++i) {
            const float v = fill ? *fill : float(rng_.bounded(2.0) - 1.0) * 0.5f;
            if (half) {
                const qfloat16 h(v);
                out_.append(reinterpret_cast<const char *>(&h), 2);
            } else {
                f32(v);
            }
        }
    }

    void i32(qint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        out_.append(b, 4);
    }
    void f32(float v)
    {
        char b[4];
        qToLittleEndian(v, b);
        out_.append(b, 4);
    }

    QRandomGenerator rng_;
    QByteArray out_;
};

inline QByteArray model(quint32 seed = 7) { return Writer(seed).model(); }

} // namespace tiny_whisper
