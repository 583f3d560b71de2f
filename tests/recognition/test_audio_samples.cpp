/*
 * Checks the conversions between float samples and 16-bit PCM, WAV parsing and writing, rate
 * changes by picking samples, and the minimum length of a take. The inputs are small enough to
 * work out by hand. wav_file() builds its files byte by byte, so an error shared by the writer and
 * the parser can't hide; wav_round_trip() is the test that joins those two.
 */
#include "recognition/audio_samples.h"
#include "utils/app_error.h"

#include <QtEndian>
#include <QtTest>

using audio_samples::Samples;

namespace {

// A 16-bit PCM WAV file with interleaved frames, written by hand (not by the code under test).
QByteArray wav_file(int channels, int rate, const QList<qint16> &interleaved, bool extra_chunk = false)
{
    QByteArray pcm;
    for (qint16 v : interleaved) {
        char b[2];
        qToLittleEndian(v, b);
        pcm.append(b, 2);
    }
    auto u32 = [](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        return QByteArray(b, 4);
    };
    auto u16 = [](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        return QByteArray(b, 2);
    };
    // For 2 channels at 22050 Hz the byte rate is 88200 and a frame takes 4 bytes. Without the
    // extra chunk the header is 44 bytes long, which from_pcm16_scale() uses to cut it off.
    QByteArray fmt = u16(1) + u16(quint16(channels)) + u32(quint32(rate)) + u32(quint32(rate * 2 * channels))
                     + u16(quint16(2 * channels)) + u16(16);
    QByteArray body = "WAVE" + QByteArray("fmt ") + u32(16) + fmt;
    // The size field says 3 and leaves out the padding byte, so a parser that skips just 3 bytes
    // looks for the next chunk one byte too early.
    if (extra_chunk)
        body += "LIST" + u32(3) + "abc" + QByteArray(1, '\0'); // odd size: padded to even
    body += "data" + u32(quint32(pcm.size())) + pcm;
    return "RIFF" + u32(quint32(body.size())) + body;
}

} // namespace

class TestAudioSamples : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void to_pcm16_data();
    void to_pcm16();
    void from_pcm16_scale();
    void wav_channels_data();
    void wav_channels();
    void wav_round_trip();
    void resample_pick_data();
    void resample_pick();
    void too_short_boundary();
};

void TestAudioSamples::to_pcm16_data()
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
    // Wrapping wouldn't change the sign here: 3 * 32767 = 98301 wraps to 32765, so it takes the
    // exact value to tell clamping from wrapping.
    QTest::newRow("far too loud") << 3.0f << 32767;
    QTest::newRow("just under one") << 0.99999f << 32766;
}

void TestAudioSamples::to_pcm16()
{
    QFETCH(float, sample);
    QFETCH(int, pcm);
    // The 0.25 in front shows that a neighbour isn't disturbed: 0.25 * 32767 = 8191.75 is cut to
    // 8191, and the tested sample starts at byte 2.
    const QByteArray bytes = audio_samples::to_pcm16({0.25f, sample});
    QCOMPARE(bytes.size(), 4);
    QCOMPARE(int(qFromLittleEndian<qint16>(bytes.constData() + 2)), pcm);
    QCOMPARE(int(qFromLittleEndian<qint16>(bytes.constData())), 8191);
}

void TestAudioSamples::from_pcm16_scale()
{
    const QByteArray pcm = wav_file(1, 16000, {-32768, 16384, 32767, 0}).mid(44);
    const Samples s = audio_samples::from_pcm16(pcm + QByteArray(1, '\x7f')); // odd last byte ignored
    // Reading divides by 32768, while to_pcm16() multiplies by 32767. So -32768 gives exactly
    // -1.0, and 32767 stays just below 1.
    QCOMPARE(s, (Samples{-1.0f, 0.5f, 32767.0f / 32768.0f, 0.0f}));
}

void TestAudioSamples::wav_channels_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<QList<int>>("interleaved");
    QTest::addColumn<bool>("extra_chunk");
    QTest::addColumn<QList<float>>("mono");
    QTest::newRow("mono as it is") << 1 << QList<int>{16384, -16384, 0} << false
                                   << QList<float>{0.5f, -0.5f, 0.0f};
    // Left and right are averaged frame by frame: (16384 + 0) / 2 = 8192, and 8192 / 32768 = 0.25.
    QTest::newRow("stereo averaged per frame") << 2 << QList<int>{16384, 0, -16384, -16384, 8192, -8192}
                                               << false << QList<float>{0.25f, -0.5f, 0.0f};
    QTest::newRow("stereo after another chunk")
        << 2 << QList<int>{16384, 16384, 0, 16384} << true << QList<float>{0.5f, 0.25f};
    QTest::newRow("three channels") << 3 << QList<int>{3276, 3276, 3276} << false
                                    << QList<float>{3276.0f / 32768.0f};
}

void TestAudioSamples::wav_channels()
{
    QFETCH(int, channels);
    QFETCH(QList<int>, interleaved);
    QFETCH(bool, extra_chunk);
    QFETCH(QList<float>, mono);
    QList<qint16> values;
    for (int v : interleaved)
        values.append(qint16(v));
    const audio_samples::WavAudio audio =
        audio_samples::parse_wav(wav_file(channels, 22050, values, extra_chunk));
    // channels keeps the file's count although the samples are already mixed down to one channel.
    QCOMPARE(audio.channels, channels);
    QCOMPARE(audio.sample_rate, 22050);
    QCOMPARE(QList<float>(audio.samples.begin(), audio.samples.end()), mono);
}

void TestAudioSamples::wav_round_trip()
{
    const Samples in{0.5f, -0.25f, 1.7f};
    const audio_samples::WavAudio audio = audio_samples::parse_wav(audio_samples::wav_bytes(in, 8000));
    QCOMPARE(audio.sample_rate, 8000);
    QCOMPARE(audio.channels, 1);
    // The trip isn't exact: 0.5 is written as 16383 and read back as 16383 / 32768, and 1.7 is
    // clamped to 32767 on writing.
    QCOMPARE(audio.samples, (Samples{16383.0f / 32768.0f, -8191.0f / 32768.0f, 32767.0f / 32768.0f}));
    // A header with no chunks after it is an error, not empty audio. The length 12 is given
    // because the literal contains zero bytes.
    QVERIFY_THROWS_EXCEPTION(AppError, audio_samples::parse_wav(QByteArray("RIFF\x04\0\0\0WAVE", 12)));
}

void TestAudioSamples::resample_pick_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<float>>("in");
    QTest::addColumn<QList<float>>("out");
    QTest::newRow("doubling uses each sample twice")
        << 8000 << 16000 << QList<float>{1, 2, 3} << QList<float>{1, 1, 2, 2, 3, 3};
    QTest::newRow("halving rounds the length up")
        << 16000 << 8000 << QList<float>{1, 2, 3} << QList<float>{1, 3};
    QTest::newRow("same rate unchanged") << 16000 << 16000 << QList<float>{1, 2} << QList<float>{1, 2};
    // Output i takes input floor(i * 32000 / 48000), which for i = 0 to 5 is 0, 0, 1, 2, 2, 3.
    // Samples are repeated or skipped, not blended.
    QTest::newRow("2:3 picks by floor")
        << 32000 << 48000 << QList<float>{1, 2, 3, 4} << QList<float>{1, 1, 2, 3, 3, 4};
}

void TestAudioSamples::resample_pick()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<float>, in);
    QFETCH(QList<float>, out);
    const Samples result = audio_samples::resample_pick(Samples(in.begin(), in.end()), from, to);
    QCOMPARE(QList<float>(result.begin(), result.end()), out);
}

void TestAudioSamples::too_short_boundary()
{
    // The limit is 0.2 s, so the sample count depends on the rate: 3200 at 16 kHz is just long
    // enough, while 1599 at 8 kHz falls one short.
    QVERIFY(audio_samples::too_short(3199, 16000));
    QVERIFY(!audio_samples::too_short(3200, 16000));
    QVERIFY(audio_samples::too_short(1599, 8000));
}

QTEST_GUILESS_MAIN(TestAudioSamples)
#include "test_audio_samples.moc"
