/*
 * Tests the built-in recogniser with speech that flite synthesises on the spot, together with the
 * pure helpers around it: error counting, token clean-up and grouping into segments.
 * initTestCase() makes speech_ once, and the later tests decode it through the recogniser, through
 * speech_recognition with its fallback, and through the command line program. Transcripts of
 * synthesised speech are judged by word error rate, while tests that compare two routes to the
 * same decoder ask for equal text. Settings, environment variables and model roots are
 * process-wide, so tests that change them do it for a limited stretch.
 */
#include "audio/wav.h"
#include "fakes/cli_runner.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "models/model_registry.h"
#include "recognition/recognition_builtin.h"
#include "recognition/speech_recognition.h"
#include "recognition/word_error_rate.h"
#include "utils/app_error.h"

#include <QProcess>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

using audio_samples::Samples;

namespace {

const QString WHISPER_MISSING = QStringLiteral("whisper model missing");

// rate stays 0 when synthesis failed and has to be checked before seconds() divides by it.
struct Speech {
    QString text; // the sentences as said
    Samples samples;
    int rate = 0;
    double seconds() const { return double(samples.size()) / rate; }
};

// flite says each sentence; 0.8 s of silence goes before, between and after them, as a
// speaker's pauses would.
Speech synthesise(const QStringList &sentences, const QString &voice, const QString &dir)
{
    Speech speech;
    for (int i = 0; i < sentences.size(); ++i) {
        const QString wav = dir + QStringLiteral("/sentence%1.wav").arg(i);
        // execute() also returns a non-zero value when flite can't be started, so a machine
        // without it yields the empty Speech with rate 0.
        if (QProcess::execute(QStringLiteral("flite"), {QStringLiteral("-voice"), voice, QStringLiteral("-t"),
                                                        sentences[i], QStringLiteral("-o"), wav})
            != 0)
            return {};
        const audio::Audio audio = audio::read_wav_file(wav);
        speech.rate = audio.sample_rate;
        // At 16 kHz this adds 0.8 * 16000 = 12800 zeros. With the stretch after the loop, three
        // sentences get four pauses, 3.2 s together.
        speech.samples.insert(speech.samples.end(), size_t(0.8 * speech.rate), 0.0f);
        speech.samples.insert(speech.samples.end(), audio.samples.begin(), audio.samples.end());
    }
    speech.samples.insert(speech.samples.end(), size_t(0.8 * speech.rate), 0.0f);
    speech.text = sentences.join(QLatin1Char(' '));
    return speech;
}

QString write_wav(const QString &path, const Speech &speech)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(audio::wav_bytes(speech.samples, speech.rate));
    return path;
}

// Twenty words in three sentences: a word error rate of 0.25 therefore allows five errors, and the
// pauses between the sentences should give three segments.
const QStringList SENTENCES = {QStringLiteral("The weather is very nice today."),
                               QStringLiteral("I would like a cup of coffee please."),
                               QStringLiteral("Where is the nearest train station?")};

// Reduces a call to one string, so a transcript, a missing Whisper model and another AppError can
// be checked with one QCOMPARE. Handlers are tried in order, so ModelNotAvailable gets its fixed
// text before the AppError handler is considered.
template <typename F> QString builtin_outcome(F &&call)
{
    try {
        return call();
    } catch (const ModelNotAvailable &) {
        return WHISPER_MISSING;
    } catch (const AppError &e) {
        return e.message();
    }
}

// Sets an environment variable for the length of a scope. The destructor also runs when a failed
// QVERIFY or QCOMPARE returns early, so later tests don't see the value. had_ tells an unset
// variable from an empty one, and name has to outlive the object because the pointer alone is
// kept.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const QString &value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    QByteArray old_;
    bool had_;
};

} // namespace

Q_DECLARE_METATYPE(QList<builtin_recognizer::TimedWord>)
Q_DECLARE_METATYPE(QList<RecognitionSegment>)

class TestRecognitionBuiltin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void word_errors_data();
    void word_errors();
    void tokens_data();
    void tokens();
    void segments_data();
    void segments();
    void synthesised_speech_data();
    void synthesised_speech();
    void silence_data();
    void silence();
    void missing_model_data();
    void missing_model();
    void concurrent_decodes_take_turns();
    void scoring_does_not_wait_for_live_subtitles();
    void local_engine_falls_back_data();
    void local_engine_falls_back();
    void cli_takes_any_rate_and_channels();

private:
    QTemporaryDir dir_;
    Speech speech_; // the three sentences at 16 kHz
};

void TestRecognitionBuiltin::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Built once and then just read by the later tests, in one of them from two threads at a time.
    // A failed check here makes QtTest skip the tests, so a missing flite is reported once.
    speech_ = synthesise(SENTENCES, QStringLiteral("slt"), dir_.path());
    QVERIFY2(speech_.rate == 16000, "flite could not synthesise the test sentences");
}

void TestRecognitionBuiltin::word_errors_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("heard");
    QTest::addColumn<int>("errors");
    QTest::addColumn<int>("words");
    QTest::newRow("same") << "the cat sat"
                          << "the cat sat" << 0 << 3;
    QTest::newRow("case, punctuation, spacing") << "Hello, world."
                                                << "  hello   WORLD" << 0 << 2;
    QTest::newRow("curly apostrophe") << "Don’t go"
                                      << "don't go" << 0 << 2;
    QTest::newRow("quotes are not apostrophes") << "'yes' he said"
                                                << "yes he said" << 0 << 3;
    QTest::newRow("hyphen separates") << "well-known"
                                      << "well known" << 0 << 2;
    QTest::newRow("substitution") << "the cat sat"
                                  << "the bat sat" << 1 << 3;
    QTest::newRow("deletion") << "the cat sat down"
                              << "the sat down" << 1 << 4;
    QTest::newRow("insertion") << "the cat"
                               << "the big cat" << 1 << 2;
    // Compared by position, all four words would differ. Dropping "a" and adding "e" turns one
    // text into the other, so the smallest number of edits is 2.
    QTest::newRow("shifted words cost two, not all") << "a b c d"
                                                     << "b c d e" << 2 << 4;
    QTest::newRow("nothing heard") << "one two three"
                                   << "" << 3 << 3;
    QTest::newRow("nothing said") << ""
                                  << "noise" << 1 << 0;
    QTest::newRow("both empty") << ""
                                << "" << 0 << 0;
    QTest::newRow("longer heard than said") << "go"
                                            << "go go go go" << 3 << 1;
}

void TestRecognitionBuiltin::word_errors()
{
    QFETCH(QString, reference);
    QFETCH(QString, heard);
    QFETCH(int, errors);
    QFETCH(int, words);
    const word_error_rate::Count c = word_error_rate::count(reference, heard);
    QCOMPARE(c.errors, errors);
    QCOMPARE(c.reference_words, words);
    // With no reference words there is nothing to divide by, so the rate is 1 if something was
    // heard and 0 if not. It can also exceed 1: three insertions against one word give 3.0.
    QCOMPARE(c.rate(), words ? double(errors) / words : (errors ? 1.0 : 0.0));
}

// Sentence marks, silence and fillers map to an empty word. A real word loses its variant number
// in brackets but keeps its apostrophe.
void TestRecognitionBuiltin::tokens_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("word");
    QTest::newRow("word") << "coffee"
                          << "coffee";
    QTest::newRow("alternate pronunciation") << "what(2)"
                                             << "what";
    QTest::newRow("apostrophe kept") << "you'd"
                                     << "you'd";
    QTest::newRow("start") << "<s>"
                           << "";
    QTest::newRow("end") << "</s>"
                         << "";
    QTest::newRow("silence") << "<sil>"
                             << "";
    QTest::newRow("noise") << "[NOISE]"
                           << "";
    QTest::newRow("speech noise") << "[SPEECH]"
                                  << "";
    QTest::newRow("other filler") << "+COUGH+"
                                  << "";
}

void TestRecognitionBuiltin::tokens()
{
    QFETCH(QString, token);
    QFETCH(QString, word);
    QCOMPARE(builtin_recognizer::word_of_token(token), word);
}

void TestRecognitionBuiltin::segments_data()
{
    using builtin_recognizer::TimedWord;
    QTest::addColumn<QList<TimedWord>>("words");
    QTest::addColumn<QList<RecognitionSegment>>("segments");
    QTest::newRow("none") << QList<TimedWord>{} << QList<RecognitionSegment>{};
    // Gaps of 0.1 s join words, while the 0.6 s between 0.9 and 1.5 starts a new segment. A
    // segment begins with a capital, and a lone "i" becomes "I" anywhere in it.
    QTest::newRow("short gaps join, a pause splits")
        << QList<TimedWord>{{0.2, 0.5, "it"}, {0.6, 0.9, "rains"}, {1.5, 1.7, "i"}, {1.8, 2.0, "know"}}
        << QList<RecognitionSegment>{{0.2, 0.9, "It rains"}, {1.5, 2.0, "I know"}};
    QTest::newRow("pronoun inside, contraction")
        << QList<TimedWord>{{0, 0.3, "so"}, {0.3, 0.5, "i'm"}, {0.5, 0.6, "in"}, {0.6, 0.7, "i"}}
        << QList<RecognitionSegment>{{0, 0.7, "So I'm in I"}};
    // The words are 0.05 s apart, so the count and not a pause forces the cut. The run is two
    // words over the maximum, and the expected texts are built along with it, with a capital W
    // where a segment starts.
    QList<TimedWord> long_run;
    QString first, second;
    for (int i = 0; i < builtin_recognizer::MAX_SEGMENT_WORDS + 2; ++i) {
        long_run.append({i * 0.3, i * 0.3 + 0.25, QStringLiteral("w%1").arg(i)});
        QString &text = i < builtin_recognizer::MAX_SEGMENT_WORDS ? first : second;
        text += (text.isEmpty() ? QStringLiteral("W%1") : QStringLiteral(" w%1")).arg(i);
    }
    const int cut = builtin_recognizer::MAX_SEGMENT_WORDS;
    QTest::newRow("no pause: cut by word count")
        << long_run
        << QList<RecognitionSegment>{{0, (cut - 1) * 0.3 + 0.25, first},
                                     {cut * 0.3, (cut + 1) * 0.3 + 0.25, second}};
    // The gap of 0.1 s is too short to split. Joined, the segment would last 8.5 s, so it is the
    // length limit that separates the words.
    QTest::newRow("one long word run: cut by length")
        << QList<TimedWord>{{0, 4, "a"}, {4.1, 8.5, "b"}}
        << QList<RecognitionSegment>{{0, 4, "A"}, {4.1, 8.5, "B"}};
}

void TestRecognitionBuiltin::segments()
{
    using builtin_recognizer::TimedWord;
    QFETCH(QList<TimedWord>, words);
    QFETCH(QList<RecognitionSegment>, segments);
    const QList<RecognitionSegment> got = builtin_recognizer::group_segments(words);
    QCOMPARE(got.size(), segments.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].text, segments[i].text);
        // qFuzzyCompare() works relative to the values and is of no use at 0, where several
        // segments start; adding 1 to both sides avoids that.
        QVERIFY(qFuzzyCompare(1 + got[i].start, 1 + segments[i].start));
        QVERIFY(qFuzzyCompare(1 + got[i].end, 1 + segments[i].end));
    }
}

void TestRecognitionBuiltin::synthesised_speech_data()
{
    QTest::addColumn<QString>("voice");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::newRow("16 kHz") << "slt" << 16000 << 1;
    QTest::newRow("8 kHz voice") << "kal" << 8000 << 1;
    QTest::newRow("44.1 kHz stereo") << "slt" << 44100 << 2;
}

void TestRecognitionBuiltin::synthesised_speech()
{
    QFETCH(QString, voice);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QTemporaryDir dir;
    const Speech speech = synthesise(SENTENCES, voice, dir.path());
    QVERIFY(speech.rate > 0);
    // Other rates and channel counts come as a WAV file converted by ffmpeg and read back
    // (down-mixed to mono), then resampled by the recogniser itself.
    QString path = write_wav(dir.filePath(QStringLiteral("speech.wav")), speech);
    // The first two rows use the voice's own rate and skip ffmpeg; the third goes from 16 kHz mono
    // to 44.1 kHz stereo.
    if (rate != speech.rate || channels != 1) {
        const QString converted = dir.filePath(QStringLiteral("converted.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                                   {QStringLiteral("-loglevel"), QStringLiteral("error"),
                                    QStringLiteral("-i"), path, QStringLiteral("-ar"), QString::number(rate),
                                    QStringLiteral("-ac"), QString::number(channels), converted}),
                 0);
        path = converted;
    }
    const audio::Audio audio = audio::read_wav_file(path);
    // Makes sure the file has the format the row is about; with the old rate or channel count the
    // test could pass without testing anything new.
    QCOMPARE(audio.sample_rate, rate);
    QCOMPARE(audio.channels, channels);

    const TimedResult result = builtin_recognizer::transcribe_array(audio.samples, audio.sample_rate);
    const double wer = word_error_rate::count(speech.text, result.text).rate();
    QVERIFY2(wer <= 0.25, qPrintable(QStringLiteral("WER %1: %2").arg(wer).arg(result.text)));

    // The pauses between sentences make the segments; they follow each other inside the audio.
    QVERIFY(!result.segments.isEmpty());
    QStringList texts;
    double previous_end = 0;
    for (const RecognitionSegment &s : result.segments) {
        // previous_end carries over from one segment to the next, so overlaps and a wrong order
        // fail as well as an empty span.
        QVERIFY2(s.start >= previous_end && s.start < s.end, qPrintable(s.text));
        QVERIFY(s.end <= speech.seconds() + 0.01);
        QVERIFY(!s.text.trimmed().isEmpty());
        previous_end = s.end;
        texts.append(s.text);
    }
    // The sentences are 0.8 s apart, so they should make one segment each, and the segment texts
    // joined by blanks must equal the full text.
    QCOMPARE(result.segments.size(), SENTENCES.size());
    QCOMPARE(texts.join(QLatin1Char(' ')), result.text);
    // The first sentence starts after the leading 0.8 s of silence, not at the file's start.
    QVERIFY2(result.segments.first().start >= 0.6,
             qPrintable(QString::number(result.segments.first().start)));
}

void TestRecognitionBuiltin::silence_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<float>("level");
    QTest::newRow("digital silence") << 3.0 << 0.0f;
    QTest::newRow("faint hiss") << 3.0 << 0.0005f;
    // 0.19 s is about 3040 samples, below the 3200 that too_short() asks for at 16 kHz, so even
    // this louder noise gets an empty answer.
    QTest::newRow("too short to ask") << 0.19 << 0.3f;
}

void TestRecognitionBuiltin::silence()
{
    QFETCH(double, seconds);
    QFETCH(float, level);
    Samples samples(size_t(seconds * 16000));
    quint32 state = 12345;
    for (float &s : samples) {
        // A small generator with a fixed start, so the hiss is the same in each run. The unsigned
        // arithmetic wraps by definition; the upper 24 bits are scaled to between -1 and just
        // below 1, then multiplied by level.
        state = state * 1664525u + 1013904223u;
        s = level * (float(state >> 8) / float(1 << 24) * 2.0f - 1.0f);
    }
    const TimedResult result = builtin_recognizer::transcribe_array(samples);
    QCOMPARE(result.text, QString());
    QVERIFY(result.segments.isEmpty());
}

void TestRecognitionBuiltin::missing_model_data()
{
    QTest::addColumn<QStringList>("present");
    const QStringList all{QStringLiteral("en-us"), QStringLiteral("en-us.lm.bin"),
                          QStringLiteral("cmudict-en-us.dict")};
    QTest::newRow("empty folder") << QStringList{};
    // Leaves out one of the three entries at a time, which shows that each of them is required by
    // itself.
    for (const QString &missing : all) {
        QStringList present = all;
        present.removeAll(missing);
        QTest::newRow(qPrintable(QStringLiteral("without ") + missing)) << present;
    }
}

void TestRecognitionBuiltin::missing_model()
{
    QFETCH(QStringList, present);
    QTemporaryDir model;
    // The entries present are links to the installed model, so the missing one is the sole
    // difference from a working folder.
    for (const QString &name : present)
        QVERIFY(QFile::link(
            QStringLiteral("%1/%2").arg(QString::fromLatin1(builtin_recognizer::DEFAULT_MODEL_DIR), name),
            model.filePath(name)));
    // In a full run, earlier tests have already decoded with the installed model. The error is
    // expected all the same, so a loaded model must not hide the changed folder.
    const ScopedEnv env(builtin_recognizer::MODEL_DIR_ENV, model.path());
    const QString expected =
        QStringLiteral("内置语音识别的英语模型不完整或不存在：%1（请安装 pocketsphinx-en-us）")
            .arg(model.path());
    QCOMPARE(builtin_outcome([this] { return builtin_recognizer::recognize_array(speech_.samples); }),
             expected);
    // Short audio is answered without looking for the model.
    QCOMPARE(builtin_outcome([] { return builtin_recognizer::recognize_array(Samples(3000)); }), QString());
}

void TestRecognitionBuiltin::concurrent_decodes_take_turns()
{
    // An undisturbed decode is the yardstick. Both threads must match it exactly, which would fail
    // if one decode disturbed the other. The strings are read after join(), so they need no lock.
    const QString alone = builtin_recognizer::recognize_array(speech_.samples);
    QString first, second;
    std::thread a([&] { first = builtin_recognizer::recognize_array(speech_.samples); });
    std::thread b([&] { second = builtin_recognizer::recognize_array(speech_.samples); });
    a.join();
    b.join();
    QCOMPARE(first, alone);
    QCOMPARE(second, alone);
}

// Live subtitles decode long windows; a learner's take scored meanwhile must not queue
// behind one of them.
void TestRecognitionBuiltin::scoring_does_not_wait_for_live_subtitles()
{
    using builtin_recognizer::Purpose;
    builtin_recognizer::prepare(Purpose::Subtitles); // only the decodes race, not the loading
    builtin_recognizer::prepare(Purpose::Scoring);
    // Four copies of the take make the window long enough for the single take to finish first when
    // the two decodes run side by side.
    Samples window;
    for (int i = 0; i < 4; ++i)
        window.insert(window.end(), speech_.samples.begin(), speech_.samples.end());
    std::atomic<bool> window_done{false};
    std::thread subtitles([&] {
        builtin_recognizer::transcribe_array(window, 16000, Purpose::Subtitles);
        window_done = true;
    });
    QThread::msleep(300); // well inside the window's decode
    QElapsedTimer clock;
    clock.start();
    const TimedResult take = builtin_recognizer::transcribe_array(speech_.samples, 16000, Purpose::Scoring);
    const qint64 take_ms = clock.elapsed();
    // Read as soon as the take is done; after join() the flag would be true in any case.
    const bool before_window = !window_done;
    subtitles.join();
    const qint64 window_ms = clock.elapsed() + 300;
    // The checks wait until after join(): a failing QVERIFY returns from the function, and
    // destroying a thread that is still joinable ends the program.
    QVERIFY(!take.text.isEmpty());
    QVERIFY2(before_window, qPrintable(QStringLiteral("the take took %1 ms, the %2 s window %3 ms")
                                           .arg(take_ms)
                                           .arg(double(window.size()) / 16000)
                                           .arg(window_ms)));
}

void TestRecognitionBuiltin::local_engine_falls_back_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("force_local");
    QTest::addColumn<bool>("whisper_file");
    QTest::addColumn<bool>("builtin_answers");
    QTest::newRow("local, no Whisper model") << "local" << false << false << true;
    // The file exists here but isn't a model, so it is the loading that fails and not the lookup.
    // "local" falls back in both cases, while "whisper" reports the missing model.
    QTest::newRow("local, Whisper model will not load") << "local" << false << true << true;
    QTest::newRow("forced local after an online engine") << "deepgram" << true << false << true;
    QTest::newRow("builtin") << "builtin" << false << true << true;
    QTest::newRow("whisper alone does not fall back") << "whisper" << false << false << false;
}

void TestRecognitionBuiltin::local_engine_falls_back()
{
    QFETCH(QString, engine);
    QFETCH(bool, force_local);
    QFETCH(bool, whisper_file);
    QFETCH(bool, builtin_answers);
    const TempHome home;
    QTemporaryDir models;
    // Both roots lead to an empty folder, so a Whisper model installed on the machine can't answer
    // in place of the built-in recogniser.
    model_registry::set_model_roots(model_registry::ModelRoots{models.path(), models.path()});
    if (whisper_file) {
        QDir(models.path()).mkpath(model_registry::WHISPER_DIRNAME);
        QFile f(models.filePath(model_registry::WHISPER_DIRNAME + QStringLiteral("/ggml-tiny.en.bin")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a model at all");
    }
    put_settings({{"speech_engine", engine.toStdString()}});
    // Taking the expected text from the built-in recogniser itself shows which engine answered. An
    // empty text would also match an engine that heard nothing, which the next check rules out.
    const QString expected =
        builtin_answers ? builtin_recognizer::recognize_array(speech_.samples) : WHISPER_MISSING;
    QVERIFY(!expected.isEmpty());
    const QString got = builtin_outcome([&] {
        const TimedResult r = speech_recognition::transcribe_array(speech_.samples, 16000, force_local);
        // A fallback that lost the timing would still have the right text; the marker makes it
        // fail the compare.
        return builtin_answers && r.segments.isEmpty() ? QStringLiteral("no segments") : r.text;
    });
    // Put back before the compare, since a failing QCOMPARE returns at once and would leave later
    // tests with these roots.
    model_registry::set_model_roots(std::nullopt);
    QCOMPARE(got, expected);
    // recognize_array() is called without a force_local argument, so the "deepgram" row can't be
    // repeated through it.
    if (!force_local)
        QCOMPARE(builtin_outcome([this] { return speech_recognition::recognize_array(speech_.samples); }),
                 expected);
}

void TestRecognitionBuiltin::cli_takes_any_rate_and_channels()
{
    // 22.05 kHz stereo: neither the recogniser's rate nor mono; the command converts on the way in.
    const QString mono = write_wav(dir_.filePath(QStringLiteral("cli_mono.wav")), speech_);
    const QString stereo = dir_.filePath(QStringLiteral("cli_stereo.wav"));
    QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                               {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                mono, QStringLiteral("-ar"), QStringLiteral("22050"), QStringLiteral("-ac"),
                                QStringLiteral("2"), stereo}),
             0);
    const TempHome home;
    const CliRun run =
        cli({QStringLiteral("transcribe"), stereo, QStringLiteral("--engine"), QStringLiteral("builtin")}, {},
            120000);
    // The exit code is checked before the output is parsed, so a failed run shows as such and not
    // as a JSON error.
    QCOMPARE(run.code, 0);
    const auto json = nlohmann::json::parse(run.out.toStdString());
    QCOMPARE(QString::fromStdString(json["engine"].get<std::string>()), QStringLiteral("builtin"));
    const QString text = QString::fromStdString(json["text"].get<std::string>());
    QVERIFY2(word_error_rate::count(speech_.text, text).rate() <= 0.25, qPrintable(text));
    QCOMPARE(int(json["segments"].size()), SENTENCES.size());
    QVERIFY(json["segments"][0]["start"].get<double>() < json["segments"][0]["end"].get<double>());
}

// Runs the tests with a QCoreApplication and so without a display. The .moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRecognitionBuiltin)
#include "test_recognition_builtin.moc"
