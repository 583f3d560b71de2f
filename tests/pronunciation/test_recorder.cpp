/*
 * Checks the way from microphone bytes to a finished WAV file: conversion to 16 kHz mono, the
 * search for a device that opens, the capture thread, the level meter and the detection of the end
 * of speech. Most recorder tests replace the hardware with a FakeAudioInput, which is told what
 * opens and which blocks it delivers, and whose log shows what the recorder called and in which
 * order. They typically start a recorder, wait on that log, stop, and inspect the file whose path
 * stop() returns. The last test uses the real PortAudio.
 */
#include "audio/wav.h"
#include "fakes/fake_audio_input.h"
#include "fakes/speech_media.h"
#include "fakes/temp_home.h"
#include "fakes/test_support.h"
#include "pronunciation/audio_convert.h"
#include "pronunciation/audio_recorder.h"
#include "utils/app_temp.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>

#include <sys/stat.h>

#include <portaudio.h>

// QTest data columns hold values by meta-type, so a type used in a column has to be declared; the
// same goes for Stretches below.
Q_DECLARE_METATYPE(SampleFormat)
using Stretches = QList<QPair<double, double>>; // (RMS, seconds), one after the other
Q_DECLARE_METATYPE(Stretches)

namespace {

// Compared character for character, both with the fake input and with real PortAudio, so a change
// of the user's message has to be made here too.
const QString NO_MICROPHONE =
    QStringLiteral("无法打开麦克风。请确认：\n1. 电脑已连接麦克风；\n2. "
                   "系统隐私设置允许此应用访问麦克风；\n3. 麦克风没有被其他程序独占。");

// Writes little-endian bytes whatever the host's order. Values must fit 16 bits, as the cast would
// wrap larger ones.
QByteArray int16_bytes(const QList<int> &samples)
{
    QByteArray out;
    for (int s : samples) {
        char b[2];
        qToLittleEndian(qint16(s), b);
        out.append(b, 2);
    }
    return out;
}

QByteArray float_bytes(const QList<float> &samples)
{
    QByteArray out;
    for (float s : samples) {
        char b[4];
        qToLittleEndian(s, b);
        out.append(b, 4);
    }
    return out;
}

QList<int> as_list(const std::vector<int16_t> &v) { return QList<int>(v.begin(), v.end()); }

// Neither reader checks bounds. verify_wav_header compares the file size first and returns on a
// mismatch, so a short file is not read past its end.
quint32 u32_at(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 u16_at(const QByteArray &b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// The header of a 16 kHz mono 16-bit WAV holding `samples` samples.
void verify_wav_header(const QByteArray &file, int samples)
{
    // For 5000 samples the file has 10044 bytes, the RIFF size is 10036 (all but its first 8
    // bytes) and the data size is 10000. A failed comparison marks the test as failed but leaves
    // only this helper; the caller carries on.
    QCOMPARE(file.size(), 44 + 2 * samples);
    QCOMPARE(file.left(4), QByteArray("RIFF"));
    QCOMPARE(u32_at(file, 4), quint32(36 + 2 * samples));
    QCOMPARE(file.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(u32_at(file, 16), 16u);
    QCOMPARE(u16_at(file, 20), quint16(1)); // PCM
    QCOMPARE(u16_at(file, 22), quint16(1)); // mono
    QCOMPARE(u32_at(file, 24), 16000u);
    QCOMPARE(u32_at(file, 28), 32000u);     // bytes per second
    QCOMPARE(u16_at(file, 32), quint16(2)); // block align
    QCOMPARE(u16_at(file, 34), quint16(16));
    QCOMPARE(file.mid(36, 4), QByteArray("data"));
    QCOMPARE(u32_at(file, 40), quint32(2 * samples));
}

// `frames` frames of `channels` int16 channels cut into reads of CHUNK frames; frame i
// carries i % 1000 on every channel.
QList<QByteArray> ramp_blocks(int frames, int channels)
{
    QList<QByteArray> blocks;
    QList<int> block;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            block << i % 1000;
        // The last block may be short: 5000 mono frames in reads of 1024 give four full blocks and
        // one of 904. With several channels the limit is CHUNK frames, not CHUNK values.
        if (block.size() == CHUNK * channels || i == frames - 1) {
            blocks << int16_bytes(block);
            block.clear();
        }
    }
    return blocks;
}

} // namespace

class TestRecorder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conversion_data();
    void conversion();
    void capture_drops_what_16_khz_cannot_hold_data();
    void capture_drops_what_16_khz_cannot_hold();
    void device_order_data();
    void device_order();
    void recorded_file_data();
    void recorded_file();
    void stream_closed_only_after_capture_thread_ends();
    void thread_still_reading_closes_its_own_stream();
    void recordings_get_unique_private_names();
    void level_meter_reaches_gui_thread_throttled();
    void speech_end_rule_data();
    void speech_end_rule();
    void spoken_take_reports_its_end_data();
    void spoken_take_reports_its_end();
    void real_portaudio_without_microphone();
};

// Expected samples are exact, so rounding direction counts as much as length. In the stereo row
// 32767 + 32767 does not fit 16 bits, so the sum must be wider than a sample, and (-32768 - 32767)
// / 2 = -32767.5 becomes -32767.
void TestRecorder::conversion_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<SampleFormat>("format");
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("16 kHz mono passes through") << int16_bytes({1, -2, 32767, -32768}) << 16000 << 1
                                                << SampleFormat::Int16 << QList<int>{1, -2, 32767, -32768};
    // Means truncate toward zero: (-3 + 0) / 2 is -1, not -2.
    QTest::newRow("16 kHz stereo down-mixes only")
        << int16_bytes({3, 0, -3, 0, 32767, 32767, -32768, -32767}) << 16000 << 2 << SampleFormat::Int16
        << QList<int>{1, -1, 32767, -32767};
    // Other rates are resampled: a steady level stays the same integer, ⌈n × 16000 / rate⌉ of it.
    QTest::newRow("48 kHz mono int16, steady")
        << int16_bytes(QList<int>(30, -1000)) << 48000 << 1 << SampleFormat::Int16 << QList<int>(10, -1000);
    // Left 0.5 and right 0 average to 0.25, and 0.25 × 32768 = 8192. Eleven frames give 11 × 16000
    // / 44100 = 3.99, rounded up to 4 samples.
    QList<float> stereo;
    for (int i = 0; i < 11; ++i)
        stereo << 0.5f << 0.0f;
    QTest::newRow("44.1 kHz stereo float, steady")
        << float_bytes(stereo) << 44100 << 2 << SampleFormat::Float32 << QList<int>(4, 8192);
    // Floats are scaled by 32768, so even 1.0 lands one above the int16 range and must clamp to
    // 32767, while 0.5 gives 16384.
    QTest::newRow("float beyond full scale clamps")
        << float_bytes({1.5f, -1.5f, 0.5f, -0.25f, 1.0f}) << 16000 << 1 << SampleFormat::Float32
        << QList<int>{32767, -32768, 16384, -8192, 32767};
    // The bytes are little-endian: 00000100 is 0x00010000, whose high half is 1. The last value,
    // 0x007fffff, gives 127 and not 128, so the low half is cut off, not rounded.
    QTest::newRow("int32 keeps the high half") << QByteArray::fromHex("00000100"
                                                                      "0000ffff"
                                                                      "ffff7f00")
                                               << 16000 << 1 << SampleFormat::Int32 << QList<int>{1, -1, 127};
    // 1 × 16000 / 48000 is a third of a sample; rounding up keeps one instead of losing the input.
    QTest::newRow("a single frame stays")
        << int16_bytes({70}) << 48000 << 1 << SampleFormat::Int16 << QList<int>{70};
    QTest::newRow("no samples") << QByteArray() << 44100 << 2 << SampleFormat::Int16 << QList<int>{};
    // A stereo int16 frame takes 4 bytes, so these 6 bytes hold one whole frame, (10 + 20) / 2 =
    // 15, and the lone 30 is ignored.
    QTest::newRow("partial trailing frame dropped")
        << int16_bytes({10, 20, 30}) << 16000 << 2 << SampleFormat::Int16 << QList<int>{15};
}

void TestRecorder::conversion()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(SampleFormat, format);
    QFETCH(QList<int>, expected);
    QCOMPARE(as_list(to_target_pcm(bytes, CaptureFormat{rate, channels, format})), expected);
}

void TestRecorder::capture_drops_what_16_khz_cannot_hold_data()
{
    QTest::addColumn<double>("tone");
    QTest::addColumn<bool>("kept");
    QTest::newRow("1 kHz voice kept") << 1000.0 << true;
    // A rate of 16 kHz holds tones only below 8 kHz. Without a low-pass filter, 20 kHz would
    // reappear at 20000 - 16000 = 4000 Hz, in the middle of the speech band.
    QTest::newRow("20 kHz hiss would fold to 4 kHz") << 20000.0 << false;
}

// A 44.1 kHz microphone: one second of a half-scale tone, taken down to 16 kHz.
void TestRecorder::capture_drops_what_16_khz_cannot_hold()
{
    QFETCH(double, tone);
    QFETCH(bool, kept);
    QList<int> in;
    for (int i = 0; i < 44100; ++i)
        in << int(16384 * std::sin(2 * M_PI * tone * i / 44100));
    const std::vector<int16_t> out =
        to_target_pcm(int16_bytes(in), CaptureFormat{44100, 1, SampleFormat::Int16});
    QCOMPARE(out.size(), size_t(16000));
    double power = 0;
    for (size_t i = 1600; i < out.size() - 1600; ++i) // the ends see only half the filter
        power += double(out[i]) * out[i];
    // A sine's amplitude is the square root of twice its mean square, here over the 12800 middle
    // samples. The input's 16384 is 0.5 of full scale, so a kept tone must stay within a tenth of
    // that, and a removed one must fall below 0.02, about 28 dB down.
    const double amplitude = std::sqrt(2 * power / double(out.size() - 3200)) / 32768.0;
    if (kept)
        QVERIFY2(amplitude > 0.45 && amplitude < 0.55, qPrintable(QString::number(amplitude)));
    else
        QVERIFY2(amplitude < 0.02, qPrintable(QString::number(amplitude)));
}

// The rows pin the search order: the default device (-1) at 16 kHz mono, then each device that has
// inputs, by index, with rates rising and mono before stereo. The search ends at the first
// combination that opens.
void TestRecorder::device_order_data()
{
    QTest::addColumn<int>("speaker_at"); // index of a device without inputs, or -1
    QTest::addColumn<QString>("opens");  // the one "device:rate:channels" that opens, or ""
    QTest::addColumn<QStringList>("expected_attempts");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");

    const QStringList all_of_1 = {"1:16000:1", "1:16000:2", "1:22050:1", "1:22050:2",
                                  "1:44100:1", "1:44100:2", "1:48000:1", "1:48000:2"};
    QTest::newRow("default device at 16 kHz mono")
        << 0 << "-1:16000:1" << QStringList{"-1:16000:1"} << 16000 << 1;
    // Device 0 has no inputs and is never tried by index. Only the last of device 1's eight
    // combinations opens, so nine attempts are expected.
    QTest::newRow("speaker skipped, microphone only 48 kHz stereo")
        << 0 << "1:48000:2" << (QStringList{"-1:16000:1"} + all_of_1) << 48000 << 2;
    // No speaker here, so device 0 is tried in full: 1 + 8 + 8 + 3 = 20 attempts until device 2
    // opens.
    QTest::newRow("first microphone refuses, second opens 22.05 kHz mono")
        << -1 << "2:22050:1"
        << (QStringList{"-1:16000:1", "0:16000:1", "0:16000:2", "0:22050:1", "0:22050:2", "0:44100:1",
                        "0:44100:2", "0:48000:1", "0:48000:2"}
            + all_of_1 + QStringList{"2:16000:1", "2:16000:2", "2:22050:1"})
        << 22050 << 1;
    // The zero rate and channel count are placeholders; the test returns before comparing them.
    QTest::newRow("nothing opens") << 0 << "" << (QStringList{"-1:16000:1"} + all_of_1) << 0 << 0;
}

void TestRecorder::device_order()
{
    QFETCH(int, speaker_at);
    QFETCH(QString, opens);
    QFETCH(QStringList, expected_attempts);
    QFETCH(int, rate);
    QFETCH(int, channels);

    FakeAudioInput input;
    // Only the row that opens device 2 needs a third device; more devices in the other rows would
    // add attempts to their lists.
    const int count = opens.startsWith(QLatin1String("2:")) ? 3 : 2;
    for (int i = 0; i < count; ++i)
        input.device_list.push_back({i, QStringLiteral("dev %1").arg(i), i == speaker_at ? 0 : 2});
    // The empty string of the last row equals no combination, so every attempt is refused.
    input.opens = [opens](int d, int r, int c) {
        return QStringLiteral("%1:%2:%3").arg(d).arg(r).arg(c) == opens;
    };
    input.pause = std::chrono::milliseconds(1);
    // Declared after the input it points to, so the recorder is destroyed first.
    AudioRecorder recorder(&input);
    const QString failure = failure_of([&] { recorder.start(); });
    QCOMPARE(input.attempts, expected_attempts);
    if (opens.isEmpty()) {
        QCOMPARE(failure, NO_MICROPHONE);
        // A failed start must not leave a half-open stream behind.
        QVERIFY(!recorder.has_stream());
        return;
    }
    QCOMPARE(failure, QStringLiteral("<no failure>"));
    QCOMPARE(recorder.actual_rate(), rate);
    QCOMPARE(recorder.actual_channels(), channels);
    recorder.close();
    QVERIFY(!recorder.has_stream());
}

// Sample counts are frames × 16000 / rate, rounded up: 1000 frames at 22.05 kHz give 725.6, so
// 726.
void TestRecorder::recorded_file_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("samples");
    QTest::newRow("16 kHz mono kept as captured") << 16000 << 1 << 5000 << 5000;
    QTest::newRow("48 kHz stereo, a third as many") << 48000 << 2 << 48000 << 16000;
    QTest::newRow("44.1 kHz mono, one second") << 44100 << 1 << 44100 << 16000;
    QTest::newRow("22.05 kHz mono, 1000 frames") << 22050 << 1 << 1000 << 726;
}

void TestRecorder::recorded_file()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, frames);
    QFETCH(int, samples);
    TempHome home;
    FakeAudioInput input;
    input.device_list.push_back({0, QStringLiteral("mic"), 2});
    // The default device opens only in the 16 kHz row; in the others the recorder has to fall back
    // to device 0 and find the row's format there.
    input.opens = [=](int d, int r, int c) {
        return (d >= 0 || rate == 16000) && r == rate && c == channels;
    };
    input.blocks = ramp_blocks(frames, channels);
    AudioRecorder recorder(&input);
    recorder.start();
    // Stopping earlier could leave blocks unread and make the file shorter than the row expects.
    QTRY_VERIFY(input.log->exhausted);
    const QByteArray file = read_all(recorder.stop());
    verify_wav_header(file, samples);
    if (rate == 16000) { // exactly the captured bytes
        QByteArray captured;
        for (const QByteArray &b : input.blocks)
            captured += b;
        // The samples start after the 44-byte header.
        QCOMPARE(file.mid(44), captured);
    }
}

void TestRecorder::stream_closed_only_after_capture_thread_ends()
{
    TempHome home;
    FakeAudioInput input;
    input.opens = [](int, int, int) { return true; };
    input.pause = std::chrono::milliseconds(3);
    AudioRecorder recorder(&input);
    recorder.start();
    // Makes sure the capture thread is well into its loop before stop() is called.
    QTRY_VERIFY(input.log->reads >= 3);
    const QString path = recorder.stop();
    QVERIFY(!input.log->closed_during_read);
    const QStringList calls = input.log->snapshot();
    // The last read has to return before the stream is stopped and closed, because the capture
    // thread is still using the stream until then.
    QCOMPARE(calls.mid(calls.size() - 3), (QStringList{"read-end", "stop", "close"}));
    // What was read is in the file: one CHUNK of silence per read.
    verify_wav_header(read_all(path), input.log->reads * CHUNK);
}

void TestRecorder::thread_still_reading_closes_its_own_stream()
{
    TempHome home;
    FakeAudioInput input;
    input.opens = [](int, int, int) { return true; };
    // A gated read blocks until release(), like a device that has stopped answering.
    input.log->gated = true;
    AudioRecorder recorder(&input);
    // Keeps the wait inside stop() short, as the read cannot finish before it.
    recorder.set_join_timeout(std::chrono::milliseconds(20));
    recorder.start();
    QTRY_VERIFY(input.log->in_read);
    const QString path = recorder.stop(); // gives up waiting: the read is stuck
    QVERIFY(QFile::exists(path));
    // The recorder has let go of the stream, yet it is still open: closing it now would pull it
    // from under the blocked read. The capture thread does that itself once its read returns.
    QVERIFY(!input.log->closed);
    QVERIFY(!recorder.has_stream());
    input.log->release();
    QTRY_VERIFY(input.log->closed);
    QVERIFY(!input.log->closed_during_read);
    const QStringList calls = input.log->snapshot();
    // The same order as in a normal stop, only later and on the other side of the handover.
    QCOMPARE(calls.mid(calls.size() - 3), (QStringList{"read-end", "stop", "close"}));
}

void TestRecorder::recordings_get_unique_private_names()
{
    TempHome home;
    const mode_t old_mask = ::umask(0); // the mode must not depend on the caller's umask
    AudioRecorder first, second;
    const QString a = first.stop(); // no take: still a valid, empty WAV
    const QString b = second.stop();
    ::umask(old_mask);
    // The umask belongs to the whole process, so it has been put back before the first check that
    // could leave this function.
    QVERIFY(a != b);
    for (const QString &path : {a, b}) {
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(app_temp_dir()).absoluteFilePath());
        QVERIFY2(QDir::match(QStringLiteral("corvane_rec_*.wav"), QFileInfo(path).fileName()),
                 qPrintable(path));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Only the owner may read or write a recording. With a umask of 0 nothing is masked out,
        // so this mode has to come from the recorder.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        verify_wav_header(read_all(path), 0);
    }
}

void TestRecorder::level_meter_reaches_gui_thread_throttled()
{
    TempHome home;
    FakeAudioInput input;
    input.opens = [](int, int, int) { return true; };
    // 16384 / 32768 is exactly 0.5, and with a constant level RMS and peak are equal, so both can
    // be compared without tolerance.
    QList<int> half(CHUNK, 16384);
    for (int i = 0; i < 10; ++i)
        input.blocks << int16_bytes(half);
    AudioRecorder recorder(&input);
    QList<QThread *> threads;
    QList<double> rms, peak;
    // With this test object as context, a signal emitted on another thread is queued and the
    // lambda runs on the test's own thread, where the lists need no lock.
    connect(&recorder, &AudioRecorder::level_changed, this, [&](double r, double p) {
        threads << QThread::currentThread();
        rms << r;
        peak << p;
    });
    recorder.start();
    QTRY_VERIFY(input.log->exhausted);
    recorder.stop();
    // 10 reads of 1024 frames make six full tenth-of-a-second windows of 1600 frames.
    QTRY_COMPARE(rms.size(), 6);
    for (int i = 0; i < rms.size(); ++i) {
        QCOMPARE(threads[i], QThread::currentThread());
        QCOMPARE(rms[i], 0.5);
        QCOMPARE(peak[i], 0.5);
    }
}

void TestRecorder::speech_end_rule_data()
{
    QTest::addColumn<Stretches>("take");
    QTest::addColumn<double>("ends_at"); // seconds from the start; -1: never
    const double room = 0.0005, voice = 0.05;
    QTest::newRow("sentence, then quiet") << Stretches{{room, 0.5}, {voice, 1.5}, {room, 2}} << 2.6;
    QTest::newRow("a pause inside the sentence is not its end")
        << Stretches{{room, 0.5}, {voice, 0.8}, {room, 0.5}, {voice, 0.8}, {room, 2}} << 3.2;
    QTest::newRow("speaking from the first block") << Stretches{{voice, 1}, {room, 2}} << 1.6;
    QTest::newRow("digital silence after speech") << Stretches{{room, 0.3}, {voice, 1}, {0.0, 1}} << 1.9;
    QTest::newRow("only silence") << Stretches{{0.0, 5}} << -1.0;
    // Six times louder than the voice rows, but 0.1 s is too short to count as speech.
    QTest::newRow("a click is not speech") << Stretches{{room, 0.5}, {0.3, 0.1}, {room, 3}} << -1.0;
    // What counts as quiet has to follow the room. This noise rises only from 0.02 to 0.025, while
    // in the next row speech is 25 times its background, and that background of 0.008 must still
    // pass for quiet afterwards.
    QTest::newRow("a noisy room alone") << Stretches{{0.02, 0.5}, {0.025, 0.5}, {0.02, 3}} << -1.0;
    QTest::newRow("speech over a noisy room") << Stretches{{0.008, 1}, {0.2, 1}, {0.008, 2}} << 2.6;
    QTest::newRow("still speaking") << Stretches{{room, 0.5}, {voice, 5}} << -1.0;
}

// Fed in 50 ms blocks as a recorder would.
void TestRecorder::speech_end_rule()
{
    QFETCH(Stretches, take);
    QFETCH(double, ends_at);
    SpeechEndDetector detector;
    double t = 0, ended = -1;
    int ends = 0;
    for (const auto &[rms, seconds] : take)
        for (int i = 0; i < qRound(seconds / 0.05); ++i) {
            // Time moves on before the block is fed, so a reported end is stamped with the end of
            // its block.
            t += 0.05;
            if (detector.feed(rms, 0.05)) {
                ++ends;
                ended = t;
            }
        }
    QVERIFY(ends <= 1);
    // The tolerance is just over half a block, so the end must fall in the right block; the
    // neighbouring ones are 0.05 s away. A take without an end keeps -1, which the rows use for
    // never.
    QVERIFY2(std::abs(ended - ends_at) < 0.026, qPrintable(QString::number(ended)));
}

void TestRecorder::spoken_take_reports_its_end_data()
{
    QTest::addColumn<double>("quiet_after"); // seconds of quiet after the sentence
    QTest::addColumn<bool>("watch");
    QTest::addColumn<bool>("ends");
    QTest::newRow("quiet shorter than the hold") << AudioRecorder::SPEECH_PAD << true << false;
    QTest::newRow("quiet past the hold") << SpeechEndDetector::HOLD + 0.25 << true << true;
    // Two seconds of quiet would be enough for an end, so silence from the signal here is due to
    // the switch alone.
    QTest::newRow("not watched") << 2.0 << false << false;
}

// A spoken sentence (synthesised) over a little room noise, at the microphone's 22.05 kHz: the
// end is told from the audio alone, once, on the recorder's thread, and the take is cut to it.
void TestRecorder::spoken_take_reports_its_end()
{
    QFETCH(double, quiet_after);
    QFETCH(bool, watch);
    QFETCH(bool, ends);
    TempHome home;
    const int rate = speech_media::RATE;
    const std::vector<float> &sentence = speech_media::spoken()[1];
    QVERIFY(sentence.size() > size_t(rate));
    // The take is 0.4 s of quiet, the sentence, then the row's quiet.
    std::vector<float> take(size_t(0.4 * rate));
    take.insert(take.end(), sentence.begin(), sentence.end());
    take.resize(take.size() + size_t(quiet_after * rate));
    // The fixed seed gives the same noise on each run. It covers the whole take, so the quiet
    // parts are room noise and not digital zeros.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    for (float &x : take)
        x += noise(rng);

    FakeAudioInput input;
    input.device_list.push_back({0, QStringLiteral("mic"), 1});
    input.opens = [rate](int d, int r, int c) { return d == 0 && r == rate && c == 1; };
    input.blocks = pcm_blocks(take);
    AudioRecorder recorder(&input);
    recorder.set_watch_speech_end(watch);
    QSignalSpy ended(&recorder, &AudioRecorder::speech_ended);
    recorder.start();
    QCOMPARE(recorder.actual_rate(), rate);
    QTRY_COMPARE(input.log->reads.load(), int(input.blocks.size()) + 1); // the last read fails
    // Runs the event loop for a moment, so a queued signal arrives and an unwanted second one
    // would show up.
    QTest::qWait(20);
    QCOMPARE(ended.size(), ends ? 1 : 0);
    // A watched take keeps the sentence and a little room around it; else all of it.
    const double kept = double(read_all(recorder.stop()).size() - 44) / 2 / 16000;
    // Watching trims the take even in the row where no end was reported, and the quiet before the
    // sentence is cut to the pad as well.
    const double expected =
        watch ? double(sentence.size()) / rate + 2 * AudioRecorder::SPEECH_PAD : double(take.size()) / rate;
    QVERIFY2(std::abs(kept - expected) < 0.15,
             qPrintable(QStringLiteral("%1 s, not %2 s").arg(kept).arg(expected)));
}

void TestRecorder::real_portaudio_without_microphone()
{
    QVERIFY(portaudio_ready());
    for (const InputDeviceInfo &d : portaudio_input().devices()) {
        // With a microphone present start() could succeed, so the failure below can only be
        // checked on a machine without one.
        if (d.max_input_channels > 0)
            QSKIP("this machine has an input device");
    }
    TempHome home;
    AudioRecorder recorder;
    QCOMPARE(failure_of([&] { recorder.start(); }), NO_MICROPHONE);
    QVERIFY(!recorder.has_stream());
    // Stopping after a failed start still yields a valid WAV with no samples.
    verify_wav_header(read_all(recorder.stop()), 0);
    recorder.close();
    QVERIFY(portaudio_ready()); // still alive for the video player's sound
    // PortAudio returns a negative error code here once it has been shut down.
    QVERIFY(Pa_GetDeviceCount() >= 0);
}

// Creates a QCoreApplication, so no display is needed, while queued signals from the capture
// thread can still be delivered.
QTEST_GUILESS_MAIN(TestRecorder)
#include "test_recorder.moc"
