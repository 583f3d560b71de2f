#include "audio/resample.h"
#include "audio/wav.h"
#include "fakes/wav_files.h"
#include "recognition/audio_samples.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using audio::Samples;
using namespace wav_files;

Q_DECLARE_METATYPE(Samples)

namespace {

QList<double> doubles(std::initializer_list<double> v) { return QList<double>(v); }

// Amplitude of a sine in the middle of `s` (the ends see only half the kernel).
double amplitude(const Samples &s, int rate)
{
    const size_t edge = size_t(rate / 10);
    double power = 0;
    for (size_t i = edge; i < s.size() - edge; ++i)
        power += double(s[i]) * s[i];
    return std::sqrt(2 * power / double(s.size() - 2 * edge));
}

} // namespace

class TestAudio : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void to_pcm16_data();
    void to_pcm16();
    void from_pcm16_scale();
    void reader_data();
    void reader();
    void writer_round_trip();
    void resampler_drops_aliases_data();
    void resampler_drops_aliases();
    void raising_by_repeating_data();
    void raising_by_repeating();
    void too_short_boundary();
};

void TestAudio::to_pcm16_data()
{
    QTest::addColumn<float>("sample");
    QTest::addColumn<int>("pcm");
    QTest::newRow("silence") << 0.0f << 0;
    QTest::newRow("half: 16383.5 truncated") << 0.5f << 16383;
    QTest::newRow("negative half truncated toward zero") << -0.5f << -16383;
    QTest::newRow("full scale") << 1.0f << 32767;
    QTest::newRow("negative full scale") << -1.0f << -32767;
    // Past full scale the product leaves the 16-bit range: unclamped it wraps to the other sign.
    QTest::newRow("too loud clamps, not wraps") << 1.5f << 32767;
    QTest::newRow("too loud negative clamps") << -1.5f << -32767;
    QTest::newRow("far too loud") << 3.0f << 32767;
    QTest::newRow("just under one") << 0.99999f << 32766;
}

void TestAudio::to_pcm16()
{
    QFETCH(float, sample);
    QFETCH(int, pcm);
    const QByteArray bytes = audio::to_pcm16({0.25f, sample});
    QCOMPARE(bytes.size(), 4);
    QCOMPARE(int(qFromLittleEndian<qint16>(bytes.constData() + 2)), pcm);
    QCOMPARE(int(qFromLittleEndian<qint16>(bytes.constData())), 8191);
}

void TestAudio::from_pcm16_scale()
{
    const QByteArray pcm = le16(quint16(-32768)) + le16(16384) + le16(32767) + le16(0);
    const Samples s = audio::from_pcm16(pcm + QByteArray(1, '\x7f')); // odd last byte ignored
    QCOMPARE(s, (Samples{-1.0f, 0.5f, 32767.0f / 32768.0f, 0.0f}));
}

void TestAudio::reader_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<Samples>("mono");
    QTest::addColumn<QString>("refusal"); // a piece of the message; "ffmpeg" for UnsupportedAudio

    const auto row = [](const char *name, const QByteArray &file, int rate, int channels,
                        const Samples &mono) {
        QTest::newRow(name) << file << rate << channels << mono << QString();
    };
    const QList<double> stereo = doubles({0.5, 0.0, -0.5, -0.25});
    row("16-bit mono", wav(encode(doubles({0.5, -0.5, 0}), {}), {}, 1, 22050), 22050, 1, {0.5f, -0.5f, 0.0f});
    row("16-bit stereo averaged per frame", wav(encode(stereo, {}), {}, 2, 44100), 44100, 2,
        {0.25f, -0.375f});
    row("16-bit, three channels", wav(encode(doubles({0.1, 0.1, 0.1}), {}), {}, 3, 16000), 16000, 3,
        {3277.0f / 32768.0f});
    row("8-bit unsigned", wav(encode(doubles({0.5, -0.5}), {1, 8}), {1, 8}, 1, 8000), 8000, 1, {0.5f, -0.5f});
    row("24-bit", wav(encode(doubles({0.5, -0.25}), {1, 24}), {1, 24}, 1, 48000), 48000, 1, {0.5f, -0.25f});
    row("32-bit integer", wav(encode(doubles({0.5, -0.25}), {1, 32}), {1, 32}, 1, 16000), 16000, 1,
        {0.5f, -0.25f});
    row("32-bit float", wav(encode(doubles({0.5, -0.25}), {3, 32}), {3, 32}, 1, 16000), 16000, 1,
        {0.5f, -0.25f});
    row("extensible 24-bit stereo", wav(encode(stereo, {1, 24, true}), {1, 24, true}, 2, 96000), 96000, 2,
        {0.25f, -0.375f});
    row("extensible float, six channels",
        wav(encode(doubles({0.6, 0.6, 0.6, 0.6, 0.6, 0.6}), {3, 32, true}), {3, 32, true}, 6, 48000), 48000,
        6, {0.6f});
    // A LIST chunk of odd length is padded to even before the next chunk.
    QByteArray listed = wav(encode(doubles({0.5}), {}), {}, 1, 16000);
    listed.insert(36, "LIST" + le32(3) + "abc" + QByteArray(1, '\0'));
    row("data after an odd-sized chunk", listed, 16000, 1, {0.5f});
    QByteArray empty_chunk = wav(encode(doubles({0.5}), {}), {}, 1, 16000);
    empty_chunk.insert(36, "fact" + le32(0));
    row("data after an empty chunk", empty_chunk, 16000, 1, {0.5f});
    row("header claims more data than the file has: what is there",
        wav(encode(doubles({0.5, -0.5}), {}), {}, 1, 16000, 0x7ffffff0), 16000, 1, {0.5f, -0.5f});
    row("trailing partial frame dropped", wav(encode(doubles({0.5, 0.5, 0.25}), {}), {}, 2, 16000), 16000, 2,
        {0.5f});

    for (const Hostile &h : hostile_files())
        QTest::newRow(h.name) << h.bytes << 0 << 0 << Samples() << h.message;
    QByteArray long_list = wav(tone_frames(), {}, 1, 16000);
    long_list.insert(12, "LIST" + le32(0x7ffffff0));
    QTest::newRow("a chunk longer than the file")
        << long_list << 0 << 0 << Samples() << QStringLiteral("数据块长度超出文件");
    QTest::newRow("A-law is left to ffmpeg")
        << wav(QByteArray(100, '\x55'), {6, 8}, 1, 8000) << 0 << 0 << Samples() << QStringLiteral("ffmpeg");
    QTest::newRow("not a WAV") << QByteArray("ID3\x04\0\0\0\0\0\0 mp3 frames") << 0 << 0 << Samples()
                               << QStringLiteral("ffmpeg");
}

void TestAudio::reader()
{
    QFETCH(QByteArray, file);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(Samples, mono);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.wav"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    QString failure;
    audio::Audio audio;
    try {
        audio = audio::read_wav_file(path);
    } catch (const audio::UnsupportedAudio &) {
        failure = QStringLiteral("ffmpeg");
    } catch (const AppError &e) {
        failure = e.message();
    }
    if (!refusal.isEmpty()) {
        QVERIFY2(failure.contains(refusal), qPrintable(failure));
        return;
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(audio.sample_rate, rate);
    QCOMPARE(audio.channels, channels);
    QCOMPARE(audio.samples.size(), mono.size());
    for (size_t i = 0; i < mono.size(); ++i)
        QVERIFY2(std::abs(audio.samples[i] - mono[i]) < 1e-6f, qPrintable(QString::number(audio.samples[i])));
}

void TestAudio::writer_round_trip()
{
    const Samples in{0.5f, -0.25f, 1.7f};
    const audio::Audio audio = audio::to_audio(audio::parse_wav(audio::wav_bytes(in, 8000)));
    QCOMPARE(audio.sample_rate, 8000);
    QCOMPARE(audio.channels, 1);
    QCOMPARE(audio.samples, (Samples{16383.0f / 32768.0f, -8191.0f / 32768.0f, 32767.0f / 32768.0f}));
    // The stereo header names two channels and four bytes a frame.
    const audio::Wav stereo = audio::parse_wav(audio::wav_bytes(encode(doubles({0.5, -0.5}), {}), 44100, 2));
    QCOMPARE(stereo.format.channels, 2);
    QCOMPARE(stereo.frame_count(), 1);
}

void TestAudio::resampler_drops_aliases_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<double>("tone");
    QTest::addColumn<bool>("repeat");
    QTest::addColumn<bool>("kept");
    QTest::newRow("44.1 kHz: 1 kHz kept") << 44100 << 16000 << 1000.0 << false << true;
    QTest::newRow("44.1 kHz: 6 kHz kept") << 44100 << 16000 << 6000.0 << false << true;
    QTest::newRow("44.1 kHz: 12 kHz would fold to 4 kHz") << 44100 << 16000 << 12000.0 << false << false;
    QTest::newRow("44.1 kHz: 20 kHz would fold to 4 kHz") << 44100 << 16000 << 20000.0 << false << false;
    QTest::newRow("48 kHz: 9 kHz would fold to 7 kHz") << 48000 << 16000 << 9000.0 << false << false;
    QTest::newRow("lowering filters even where raising repeats")
        << 44100 << 16000 << 20000.0 << true << false;
    QTest::newRow("8 kHz up: 1 kHz kept") << 8000 << 16000 << 1000.0 << false << true;
}

void TestAudio::resampler_drops_aliases()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(double, tone);
    QFETCH(bool, repeat);
    QFETCH(bool, kept);
    Samples in(static_cast<size_t>(from)); // one second
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(0.5 * std::sin(2 * M_PI * tone * double(i) / from));
    const Samples out =
        audio::resample(in, from, to, repeat ? audio::Upsampling::Repeat : audio::Upsampling::BandLimited);
    QCOMPARE(out.size(), size_t(to));
    const double a = amplitude(out, to);
    if (kept)
        QVERIFY2(a > 0.45 && a < 0.55, qPrintable(QString::number(a)));
    else
        QVERIFY2(a < 0.03, qPrintable(QString::number(a)));
}

void TestAudio::raising_by_repeating_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<float>>("in");
    QTest::addColumn<QList<float>>("out");
    QTest::newRow("doubling uses each sample twice")
        << 8000 << 16000 << QList<float>{1, 2, 3} << QList<float>{1, 1, 2, 2, 3, 3};
    QTest::newRow("2:3 takes the sample at or before")
        << 32000 << 48000 << QList<float>{1, 2, 3, 4} << QList<float>{1, 1, 2, 3, 3, 4};
    QTest::newRow("same rate unchanged") << 16000 << 16000 << QList<float>{1, 2} << QList<float>{1, 2};
}

void TestAudio::raising_by_repeating()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<float>, in);
    QFETCH(QList<float>, out);
    const Samples result =
        audio::resample(Samples(in.begin(), in.end()), from, to, audio::Upsampling::Repeat);
    QCOMPARE(QList<float>(result.begin(), result.end()), out);
}

void TestAudio::too_short_boundary()
{
    QVERIFY(audio_samples::too_short(3199, 16000));
    QVERIFY(!audio_samples::too_short(3200, 16000));
    QVERIFY(audio_samples::too_short(1599, 8000));
}

QTEST_APPLESS_MAIN(TestAudio)
#include "test_audio.moc"
