/*
 * Turns sentences into sound, places them on a time line with matching cues, and writes the result
 * as WAV, video or SubRip text. speak() runs once per sentence, when spoken() is first called;
 * make_track() then picks sound and text by one index, so both lists must keep the same order.
 * Samples stay floats at RATE until write_wav() makes them 16-bit, and write_video() feeds that
 * WAV to ffmpeg.
 */
#pragma once

#include "audio/wav.h"
#include "subtitles/subtitle_cue.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Sound tracks with known speech: espeak-ng sentences between pauses of random length over
// a quiet noise bed, and the cues that time each sentence exactly (from its first to its last
// audible sample). Built from a seed, so a run can be repeated.
namespace speech_media {

inline constexpr int RATE = 22050; // espeak-ng's own rate

inline const QStringList &sentences()
{
    static const QStringList list = {
        QStringLiteral("Where did you put the keys?"),
        QStringLiteral("I have been waiting here since eight o'clock this morning."),
        QStringLiteral("No."),
        QStringLiteral("The train to the city leaves in ten minutes, so we should hurry."),
        QStringLiteral("Could you tell me how to get to the museum?"),
        QStringLiteral("She said she would call back later."),
        QStringLiteral("Honestly, I never expected the weather to change so quickly."),
        QStringLiteral("Thank you."),
        QStringLiteral("We need more time to finish the report before Friday."),
        QStringLiteral("Is anybody there?"),
        QStringLiteral("My brother moved to Canada when he was twenty years old."),
        QStringLiteral("Let's go."),
        QStringLiteral("The restaurant on the corner serves the best noodles in town."),
        QStringLiteral("Don't worry about it."),
        QStringLiteral("If you study every day, your English will improve faster than you think."),
        QStringLiteral("What time is it?"),
    };
    return list;
}

// One sentence as samples at RATE, cut to its audible part.
inline std::vector<float> speak(const QString &text)
{
    QProcess p;
    p.start(QStringLiteral("espeak-ng"),
            {QStringLiteral("--stdout"), QStringLiteral("-s"), QStringLiteral("160"), text});
    p.waitForFinished(30000);
    const QByteArray wav = p.readAllStandardOutput();
    std::vector<float> out;
    // Samples start after the WAV header, low byte first: bytes 0x00 0x40 give 16384, stored as
    // 0.5. With no output from espeak-ng the loop never runs and the result is empty.
    for (qsizetype i = 44; i + 1 < wav.size(); i += 2)
        out.push_back(float(std::int16_t(std::uint16_t(std::uint8_t(wav[i]))
                                         | std::uint16_t(std::uint8_t(wav[i + 1])) << 8))
                      / 32768.0f);
    // Cue times come from the length of this result, so quiet ends would make cues longer than the
    // speech heard. A wholly quiet input leaves a == b, an empty range.
    std::size_t a = 0, b = out.size();
    while (a < b && std::abs(out[a]) < 0.01f)
        ++a;
    while (b > a && std::abs(out[b - 1]) < 0.01f)
        --b;
    return {out.begin() + qsizetype(a), out.begin() + qsizetype(b)};
}

inline const std::vector<std::vector<float>> &spoken()
{
    static std::vector<std::vector<float>> all;
    if (all.empty())
        for (const QString &s : sentences())
            all.push_back(speak(s));
    return all;
}

struct Track {
    std::vector<float> samples; // at RATE
    SubtitleCues cues;          // on the track's time axis
};

// About `seconds` of sentences in an order and with pauses (0.6–4 s) drawn from `seed`.
inline Track make_track(double seconds, unsigned seed)
{
    // The same seed repeats a track only with the same standard library, since the distributions'
    // algorithms are not fixed by the standard.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pause(0.6, 4.0);
    std::uniform_int_distribution<int> pick(0, int(sentences().size()) - 1);
    std::normal_distribution<float> noise(0.0f, 0.004f);
    Track t;
    const auto silence = [&](double s) { t.samples.resize(t.samples.size() + std::size_t(s * RATE), 0.0f); };
    silence(pause(rng));
    // The length is tested only before a sentence, so the track can run past `seconds` by that
    // sentence and its pause.
    while (double(t.samples.size()) / RATE < seconds) {
        const int k = pick(rng);
        const std::vector<float> &voice = spoken()[std::size_t(k)];
        SubtitleCue cue;
        cue.index = int(t.cues.size());
        // Taken before the voice is appended: with 44100 samples so far and a voice of 11025, the
        // cue runs from 2.0 to 2.5 s.
        cue.start = double(t.samples.size()) / RATE;
        cue.end = cue.start + double(voice.size()) / RATE;
        cue.text = sentences()[k];
        t.cues.append(cue);
        t.samples.insert(t.samples.end(), voice.begin(), voice.end());
        silence(pause(rng));
    }
    // Noise goes over speech and pauses alike and leaves the length unchanged, so the cues still
    // fit.
    for (float &x : t.samples)
        x += noise(rng);
    return t;
}

inline bool write_wav(const QString &path, const std::vector<float> &samples)
{
    QByteArray pcm(qsizetype(samples.size() * 2), '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Added noise can push a sample past full scale; without the clamp it would not fit 16
        // bits.
        const auto v = std::int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
        pcm[qsizetype(2 * i)] = char(v & 0xff);
        pcm[qsizetype(2 * i + 1)] = char((v >> 8) & 0xff);
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(audio::wav_bytes(pcm, RATE)) > 0;
}

// The track as a small video file (a black picture, AAC sound) at `path`; true on success.
inline bool write_video(const QString &path, const Track &track)
{
    const QString wav = path + QStringLiteral(".wav");
    if (!write_wav(wav, track.samples))
        return false;
    // The black picture has no end of its own; -shortest stops the video where the sound ends.
    const int code = QProcess::execute(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=c=black:s=64x36:r=5"), QStringLiteral("-i"), wav, QStringLiteral("-shortest"),
         QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"),
         QStringLiteral("-b:a"), QStringLiteral("64k"), path});
    QFile::remove(wav);
    return code == 0;
}

// SubRip text of `cues`.
inline QString srt_text(const SubtitleCues &cues)
{
    const auto stamp = [](double s) {
        // Rounding to whole milliseconds first lets the carry reach every field: 59.9996 s becomes
        // 60000 ms, so 00:01:00,000 and not a seconds field of 60. Negative times become zero.
        const auto ms = qint64(std::llround(std::max(0.0, s) * 1000));
        return QStringLiteral("%1:%2:%3,%4")
            .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
            .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    };
    QString out;
    // Times and text go in through one arg() call, so a "%1" inside a cue's text is not replaced.
    for (qsizetype i = 0; i < cues.size(); ++i)
        out += QStringLiteral("%1\n%2 --> %3\n%4\n\n")
                   .arg(i + 1)
                   .arg(stamp(cues[i].start), stamp(cues[i].end), cues[i].text);
    return out;
}

} // namespace speech_media
