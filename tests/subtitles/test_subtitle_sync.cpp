/*
 * Checks that speech found in a video's sound can tell how far a subtitle file is out of step with
 * it. The sync tests take a synthetic or recorded track whose cues are known to fit, move those
 * cues by a known offset and scale, and expect find_subtitle_sync to get the two numbers back from
 * the speech flags. The flags come from raw samples through detect, or from a media file through
 * extract_speech. Around that path, small tables pin smoothing, retiming, the decision to offer a
 * correction, and failed or cancelled extraction. Recorded-speech rows share fixtures kept in the
 * test object.
 */
#include "fakes/speech_media.h"
#include "fakes/test_support.h"
#include "subtitles/speech_activity.h"
#include "subtitles/subtitle_parser.h"
#include "subtitles/subtitle_sync.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Kept as the exact ratio: with the rounded 23.976, 25 / NTSC_FILM would change by about 1e-6, far
// more than the 1e-9 that real_speech allows for the scale.
constexpr double NTSC_FILM = 24000.0 / 1001.0;

// The file a track's cues would be in if it had been timed so that
// video = file × scale + offset; cues that would start before 0 are not in it.
SubtitleCues shifted_file(const SubtitleCues &truth, double offset, double scale)
{
    SubtitleCues out;
    for (SubtitleCue c : truth) {
        // Solves video = file × scale + offset for the file's time. With offset -7 and scale 1, a
        // cue at 5 s moves to 12 s; with offset 7 it would land at -2 s and is dropped below.
        c.start = (c.start - offset) / scale;
        c.end = (c.end - offset) / scale;
        if (c.start >= 0)
            out.append(c);
    }
    return out;
}

// Feeds the whole track in one call. The flags are handed over by finish, so it has to come after
// the last feed.
std::vector<std::uint8_t> detect(const std::vector<float> &samples, int rate = speech_media::RATE)
{
    SpeechDetector d(rate);
    d.feed(samples.data(), samples.size());
    return d.finish();
}

// Share of frames on which the flags agree with the cues.
double agreement(const std::vector<std::uint8_t> &flags, const SubtitleCues &cues)
{
    // Cue times are cut down to frame numbers and the end frame is left out: at 100 frames a
    // second, a cue from 1.0 to 1.5 s would mark frames 100 to 149. Cues that run past the flags
    // stop at the last one. Empty flags would give 0/0, so the caller checks the length first.
    std::vector<std::uint8_t> truth(flags.size(), 0);
    for (const SubtitleCue &c : cues)
        for (auto i = std::size_t(c.start * SPEECH_FRAMES_PER_SECOND);
             i < std::size_t(c.end * SPEECH_FRAMES_PER_SECOND) && i < truth.size(); ++i)
            truth[i] = 1;
    std::size_t same = 0;
    for (std::size_t i = 0; i < flags.size(); ++i)
        same += flags[i] == truth[i];
    return double(same) / double(flags.size());
}

using Flags = std::vector<std::uint8_t>;

// Real read speech: learners' recordings one after another with short pauses, built by the
// bench's script from the recordings set, with cues that span each recording.
struct LiveSpeech {
    QString wav;
    SubtitleCues cues;
};

QString speech_data_dir()
{
    // An unset variable and an empty one both read as an empty string here, so either gives the
    // default path.
    const QString env = qEnvironmentVariable("CORVANE_SPEECH_DATA");
    return env.isEmpty() ? QStringLiteral("/work/shared/data/speechocean762-train") : env;
}

// Empty wav when the recordings are not on this machine.
LiveSpeech make_live_speech(const QString &dir, double seconds)
{
    // The manifest stands for the whole set: without it no process is started, and the empty
    // result lets real_speech skip its row.
    if (!QFile::exists(speech_data_dir() + QStringLiteral("/MANIFEST.json")))
        return {};
    const QString script = QStringLiteral(CORVANE_TEST_DATA "/../../bench/make_live_speech.py");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("python3"), {script, dir, QString::number(seconds), speech_data_dir()});
    // waitForFinished is false when python3 cannot start as well as when two minutes run out, so
    // both end in an empty result. The wav and srt in dir are used only after a zero exit code,
    // when the script has finished them.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    return {dir + QStringLiteral("/talk.wav"), parse_subtitle(dir + QStringLiteral("/talk.srt"))};
}

// `length` seconds of `wav` from `start`, as the file a user would open, with the cues that
// show during it on its own clock.
LiveSpeech cut_piece(const LiveSpeech &from, double start, double length, const QString &path)
{
    // Placed before -i, -ss and -t act on the input: seek to start, then read length seconds. -y
    // is needed because the rows of real_speech write to the same piece.wav, and ffmpeg would
    // otherwise not replace the earlier piece.
    const int code = QProcess::execute(QStringLiteral("ffmpeg"),
                                       {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                        QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-ss"),
                                        QString::number(start), QStringLiteral("-t"), QString::number(length),
                                        QStringLiteral("-i"), from.wav, path});
    // execute gives a negative number when ffmpeg cannot be started or crashes, so an empty path
    // covers that as well as an error exit.
    LiveSpeech piece{code == 0 ? path : QString(), {}};
    // Keeps cues that overlap the piece, even in part, and moves them to its clock. For a piece of
    // 6 s from 14 s, a cue at 12 to 16 s becomes 0 to 2 s, and one at 18 to 22 s becomes 4 to 8 s:
    // the start is clamped, the end may pass the end of the piece.
    for (SubtitleCue c : from.cues)
        if (c.start < start + length && c.end > start) {
            c.start = std::max(0.0, c.start - start);
            c.end -= start;
            piece.cues.append(c);
        }
    return piece;
}

} // namespace

// Lets Flags be the type of a test data column. The macro specialises a Qt template, so it has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Flags)

class TestSubtitleSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void smoothing_data()
    {
        // With both limits at 2, the rows sit on either side of each: a gap of two frames closes
        // and one of three stays, a run of one frame goes and a run of two stays. Silence that
        // touches the start or the end has speech on one side only and is not a gap.
        QTest::addColumn<Flags>("in");
        QTest::addColumn<Flags>("out");
        QTest::newRow("short gap inside speech closes") << Flags{1, 1, 0, 0, 1, 1} << Flags{1, 1, 1, 1, 1, 1};
        QTest::newRow("long gap stays") << Flags{1, 1, 0, 0, 0, 1, 1} << Flags{1, 1, 0, 0, 0, 1, 1};
        QTest::newRow("leading and trailing silence stay") << Flags{0, 0, 1, 1, 0} << Flags{0, 0, 1, 1, 0};
        QTest::newRow("click removed") << Flags{0, 1, 0, 0, 0, 1, 1, 0} << Flags{0, 0, 0, 0, 0, 1, 1, 0};
    }
    void smoothing()
    {
        QFETCH(Flags, in);
        QFETCH(Flags, out);
        QCOMPARE(smooth_speech(in, 2, 2), out);
    }

    void detector_follows_speech_data()
    {
        QTest::addColumn<double>("hum");
        QTest::addColumn<double>("gain");
        QTest::newRow("quiet noise") << 0.0 << 1.0;
        QTest::newRow("mains hum louder than the noise") << 0.05 << 1.0;
        QTest::newRow("soft recording") << 0.0 << 0.1;
    }
    void detector_follows_speech()
    {
        QFETCH(double, hum);
        QFETCH(double, gain);
        speech_media::Track track = speech_media::make_track(60, 1);
        // The hum is added after the gain is applied, so its level does not depend on the row's
        // gain. A gain of 0.1 makes speech and noise softer together, which leaves their ratio as
        // it was.
        for (std::size_t i = 0; i < track.samples.size(); ++i)
            track.samples[i] = float(gain * track.samples[i]
                                     + hum * std::sin(2 * M_PI * 50 * double(i) / speech_media::RATE));
        const Flags flags = detect(track.samples);
        // Checked before agreement, which divides by the number of flags and matches them to cues
        // by index; a missing or extra frame would shift the rest.
        QCOMPARE(qsizetype(flags.size()),
                 qsizetype(track.samples.size() * SPEECH_FRAMES_PER_SECOND / speech_media::RATE));
        QVERIFY2(agreement(flags, track.cues) > 0.9,
                 qPrintable(QString::number(agreement(flags, track.cues))));
    }

    void finds_offset_and_drift_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("scale");
        QTest::newRow("-7 s") << -7.0 << 1.0;
        QTest::newRow("-2.4 s") << -2.4 << 1.0;
        QTest::newRow("in step") << 0.0 << 1.0;
        QTest::newRow("+0.8 s") << 0.8 << 1.0;
        QTest::newRow("+7 s") << 7.0 << 1.0;
        // Played faster than it was timed for, the video runs shorter than the file: the scale is
        // about 0.959, so a cue at 100 s in the file belongs at 95.9 s.
        QTest::newRow("timed for 23.976 fps, played at 25") << 0.0 << NTSC_FILM / 25.0;
        // Here the scale is about 1.0427, so a cue at 60 s in the file belongs at 60 × 1.0427 + 3
        // = 65.56 s in the video.
        QTest::newRow("timed for 25 fps, played at 23.976, +3 s") << 3.0 << 25.0 / NTSC_FILM;
    }
    void finds_offset_and_drift()
    {
        QFETCH(double, offset);
        QFETCH(double, scale);
        const speech_media::Track track = speech_media::make_track(120, 2);
        const SubtitleSync found =
            find_subtitle_sync(detect(track.samples), shifted_file(track.cues, offset, scale));
        // The offset may be off by 0.1 s. The scale is judged by its ratio to the true one, so
        // 0.001 means the same for slow and fast rows; over this 120 s track it amounts to 0.12 s
        // at the end.
        QVERIFY2(std::abs(found.offset - offset) <= 0.1, qPrintable(QString::number(found.offset)));
        QVERIFY2(std::abs(found.scale / scale - 1) <= 0.001,
                 qPrintable(QString::number(found.scale, 'f', 6)));
        QVERIFY2(found.confidence >= SYNC_MIN_CONFIDENCE, qPrintable(QString::number(found.confidence)));
    }

    void another_videos_subtitles_are_not_offered_data()
    {
        QTest::addColumn<unsigned>("other_seed");
        QTest::newRow("other film 1") << 11u;
        QTest::newRow("other film 2") << 12u;
        QTest::newRow("other film 3") << 13u;
    }
    void another_videos_subtitles_are_not_offered()
    {
        QFETCH(unsigned, other_seed);
        // The track has the same seed as in finds_offset_and_drift and the foreign cues the same
        // length, so a low confidence has to come from the cue pattern and not from a difference
        // in duration.
        const speech_media::Track track = speech_media::make_track(120, 2);
        const SubtitleCues other = speech_media::make_track(120, other_seed).cues;
        const SubtitleSync found = find_subtitle_sync(detect(track.samples), other);
        QVERIFY2(found.confidence < SYNC_MIN_CONFIDENCE, qPrintable(QString::number(found.confidence)));
        QVERIFY(!sync_worth_offering(found, 1.0, 0.0));
    }

    void nothing_to_match_gives_no_confidence()
    {
        const speech_media::Track track = speech_media::make_track(30, 3);
        // No cues at all, and below it cues against pure silence. QCOMPARE is relative for
        // doubles, so against 0.0 it accepts nothing but zero itself.
        QCOMPARE(find_subtitle_sync(detect(track.samples), {}).confidence, 0.0);
        QCOMPARE(find_subtitle_sync(Flags(3000, 0), track.cues).confidence, 0.0);
    }

    void offering_data()
    {
        QTest::addColumn<double>("confidence");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("offset_in_use");
        QTest::addColumn<bool>("offered");
        QTest::newRow("clear shift") << 0.8 << 2.4 << 1.0 << 0.0 << true;
        // Measured against the offset in use, not against zero: 2.4 found with 2.3 applied leaves
        // 0.1 s, too little to bother the user with.
        QTest::newRow("shift already applied") << 0.8 << 2.4 << 1.0 << 2.3 << false;
        QTest::newRow("unsure") << 0.1 << 2.4 << 1.0 << 0.0 << false;
        // The offset matches the one in use, so the scale, 1.0427 against 1.0, has to be enough by
        // itself.
        QTest::newRow("drift only") << 0.8 << 0.0 << 25.0 / NTSC_FILM << 0.0 << true;
    }
    void offering()
    {
        QFETCH(double, confidence);
        QFETCH(double, offset);
        QFETCH(double, scale);
        QFETCH(double, offset_in_use);
        QFETCH(bool, offered);
        QCOMPARE(sync_worth_offering({offset, scale, confidence}, 1.0, offset_in_use), offered);
    }

    void retiming_maps_and_keeps_text()
    {
        SubtitleCues cues;
        cues.append({0, 1.0, 2.0, QStringLiteral("a"), QStringLiteral("甲")});
        cues.append({1, 10.0, 12.0, QStringLiteral("b"), QString()});
        // Times go through t × 2 - 3: the first cue's 1 to 2 s becomes -1 to 1 s and its start is
        // raised to 0 while its end stays put, so the cue gets shorter instead of moving. The
        // second goes from 10 to 12 s to 17 to 21 s.
        const SubtitleCues out = retime_cues(cues, 2.0, -3.0);
        QCOMPARE(out[0].start, 0.0); // never before the video
        QCOMPARE(out[0].end, 1.0);
        QCOMPARE(out[1].start, 17.0);
        QCOMPARE(out[1].end, 21.0);
        QCOMPARE(out[0].translation, QStringLiteral("甲"));
    }

    // The whole way through ffmpeg: AAC in a video container, resampled to 16 kHz.
    void video_file_end_to_end_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("scale");
        QTest::newRow("-5 s") << -5.0 << 1.0;
        QTest::newRow("25 → 23.976 fps") << 1.5 << 25.0 / NTSC_FILM;
    }
    void video_file_end_to_end()
    {
        QFETCH(double, offset);
        QFETCH(double, scale);
        QTemporaryDir dir;
        const speech_media::Track track = speech_media::make_track(90, 4);
        const QString video = dir.filePath(QStringLiteral("film.mkv"));
        QVERIFY(speech_media::write_video(video, track));
        const SubtitleSync found =
            find_subtitle_sync(extract_speech(video), shifted_file(track.cues, offset, scale));
        QVERIFY2(std::abs(found.offset - offset) <= 0.1, qPrintable(QString::number(found.offset)));
        QVERIFY2(std::abs(found.scale / scale - 1) <= 0.001,
                 qPrintable(QString::number(found.scale, 'f', 6)));
    }

    void first_minutes_only()
    {
        QTemporaryDir dir;
        const speech_media::Track track = speech_media::make_track(40, 5);
        const QString video = dir.filePath(QStringLiteral("film.mkv"));
        QVERIFY(speech_media::write_video(video, track));
        // The track is 40 s long, so a count of exactly 10 s of frames shows that the limit was
        // obeyed and not that the sound ran out.
        const auto flags = extract_speech(video, 10.0);
        QCOMPARE(qsizetype(flags.size()), qsizetype(10 * SPEECH_FRAMES_PER_SECOND));
    }

    void extraction_failures_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("missing file") << QString();
        QTest::newRow("not a media file") << QStringLiteral("hello");
    }
    void extraction_failures()
    {
        QFETCH(QString, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.mkv"));
        // With empty content the file is never created, which makes the "missing file" row. The
        // QFile lives in this block so that it is closed, and its bytes are on disk, before
        // extraction opens the path.
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content.toUtf8());
        }
        QVERIFY(failure_of([&] { extract_speech(path); }).startsWith(QStringLiteral("提取音频失败：")));
    }

    void cancelled_extraction_stops_empty()
    {
        QTemporaryDir dir;
        const speech_media::Track track = speech_media::make_track(20, 6);
        const QString video = dir.filePath(QStringLiteral("film.mkv"));
        QVERIFY(speech_media::write_video(video, track));
        // Set before the call, so the outcome does not depend on timing. Cancelling gives an empty
        // result and no exception; an exception here would fail the test.
        const std::atomic_bool cancel{true};
        QVERIFY(extract_speech(video, 0, &cancel).empty());
    }

    // Recorded speech pauses inside sentences and sits partly below the synthetic voice band;
    // a few cues over a short piece must not pass for a speed change.
    void real_speech_data()
    {
        QTest::addColumn<double>("minutes"); // of fixture: 1 or 3
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("offset"); // the file's timing: video = file × scale + offset
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("offered");
        // Nothing needs to change, so even a sure match must not be offered.
        QTest::newRow("minute, in step") << 1.0 << 0.0 << 60.0 << 0.0 << 1.0 << false;
        QTest::newRow("minute, 3 s late") << 1.0 << 0.0 << 60.0 << -3.0 << 1.0 << true;
        QTest::newRow("minute, 2 s early") << 1.0 << 0.0 << 60.0 << 2.0 << 1.0 << true;
        // The short pieces are in step too. With so few cues a wrong shift or speed can fit by
        // chance, and offering it would spoil good subtitles.
        QTest::newRow("4 s piece from the start") << 1.0 << 0.0 << 4.0 << 0.0 << 1.0 << false;
        QTest::newRow("6 s piece at 0:14") << 1.0 << 14.0 << 6.0 << 0.0 << 1.0 << false;
        QTest::newRow("6 s piece at 0:30") << 1.0 << 30.0 << 6.0 << 0.0 << 1.0 << false;
        QTest::newRow("8 s piece at 0:42") << 1.0 << 42.0 << 8.0 << 0.0 << 1.0 << false;
        QTest::newRow("3 min timed for 25 fps, played at 23.976, +1.5 s")
            << 3.0 << 0.0 << 180.0 << 1.5 << 25.0 / NTSC_FILM << true;
    }
    void real_speech()
    {
        QFETCH(double, minutes);
        QFETCH(double, start);
        QFETCH(double, length);
        QFETCH(double, offset);
        QFETCH(double, scale);
        QFETCH(bool, offered);
        const LiveSpeech &whole = live_speech(minutes);
        if (whole.wav.isEmpty())
            QSKIP("the recordings set is not here (CORVANE_SPEECH_DATA)");
        // A copy, because whole refers to the fixture that later rows use again. Rows as long as
        // the fixture skip the cut and keep its own wav.
        LiveSpeech piece = whole;
        if (length < minutes * 60) {
            piece = cut_piece(whole, start, length, live_dir_.filePath(QStringLiteral("piece.wav")));
            QVERIFY(!piece.wav.isEmpty());
        }
        const SubtitleSync found =
            find_subtitle_sync(extract_speech(piece.wav), shifted_file(piece.cues, offset, scale));
        const QString got = QStringLiteral("offset %1 scale %2 confidence %3")
                                .arg(found.offset)
                                .arg(found.scale, 0, 'f', 6)
                                .arg(found.confidence);
        QVERIFY2(sync_worth_offering(found, 1.0, 0.0) == offered, qPrintable(got));
        if (offered) {
            // Recorded speech gets a wider margin for the offset than the synthetic track, 0.2 s
            // against 0.1 s, but the scale must be the frame-rate ratio itself, not a value fitted
            // near it.
            QVERIFY2(std::abs(found.offset - offset) <= 0.2, qPrintable(got));
            QVERIFY2(std::abs(found.scale - scale) < 1e-9, qPrintable(got));
        }
    }

private:
    // Built once per run: each takes seconds of ffmpeg.
    const LiveSpeech &live_speech(double minutes)
    {
        // Two slots: one for lengths up to a minute and one for longer ones. Rows above one minute
        // must therefore agree on a single length, or a later one would get the fixture built for
        // the first.
        LiveSpeech &slot = minutes > 1 ? long_speech_ : minute_speech_;
        // tried_ remembers a build that failed. Without it an empty slot would start the script
        // again for each further row, at up to two minutes a time.
        if (slot.wav.isEmpty() && !tried_.contains(minutes)) {
            tried_.append(minutes);
            slot = make_live_speech(live_dir_.filePath(QString::number(minutes)), minutes * 60);
        }
        return slot;
    }

    // Holds both fixtures and the cut pieces. QtTest runs all rows on one test object, so these
    // members last from row to row and the files are removed when it is destroyed.
    QTemporaryDir live_dir_;
    LiveSpeech minute_speech_, long_speech_;
    QList<double> tried_;
};

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSubtitleSync)
#include "test_subtitle_sync.moc"
