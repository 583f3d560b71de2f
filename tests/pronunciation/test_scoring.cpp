/*
 * Checks pronunciation scoring from the bottom up: sequence matching against stored results,
 * transcript scores, phoneme alignment and word scores, CTC decoding, vocabulary loading and the
 * choice of engine. Many of the tests are tables whose rows hold an input and the figures worked
 * out for it. Word records are flattened into one string, so a single comparison covers word,
 * score, message and missing flag. Failures are told apart by their message text, taken through
 * failure_of. Tests that depend on models set the shared model roots to a temporary folder and
 * reset them afterwards.
 */
#include "audio/wav.h"
#include "fakes/temp_home.h"
#include "fakes/test_support.h"
#include "models/model_registry.h"
#include "pronunciation/gop_scoring.h"
#include "pronunciation/local_scoring.h"
#include "pronunciation/phoneme_recognizers.h"
#include "pronunciation/phoneme_scoring.h"
#include "pronunciation/pronunciation_assessment.h"
#include "pronunciation/sequence_match.h"
#include "recognition/audio_samples.h"
#include "storage/settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>

using phoneme_scoring::PhonemeOp;

namespace {

// "word:score:dp_message:missing" per record, joined by "|"; scores to one decimal.
QString words_of(const QList<WordAssessment> &words)
{
    QStringList out;
    for (const WordAssessment &w : words)
        out << QStringLiteral("%1:%2:%3:%4")
                   .arg(w.word)
                   .arg(QString::number(w.score, 'f', 1))
                   .arg(w.dp_message)
                   .arg(int(w.missing));
    return out.join('|');
}

// Ranges are written in the golden file's field order: tag, begin and end in a, begin and end in
// b.
QString opcode_text(const std::vector<sequence_match::Opcode> &ops)
{
    // Indexed by the numeric value of the tag, so this order must follow the enumeration behind
    // Opcode::tag. The words are difflib's own tag names, which the golden file stores as text.
    static const char *names[] = {"equal", "replace", "delete", "insert"};
    QStringList out;
    for (const auto &o : ops)
        out << QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(names[int(o.tag)])
                   .arg(o.a_begin)
                   .arg(o.a_end)
                   .arg(o.b_begin)
                   .arg(o.b_end);
    return out.join(',');
}

void write_file(const QString &path, const QByteArray &bytes)
{
    // The file is closed when f leaves scope, so a caller can hand the path to the code under test
    // as soon as this returns.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestScoring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Blocks, opcodes and ratio are compared case by case with stored difflib output. The blocks
    // come first because difflib derives the other two from them, so a failure there explains the
    // later ones.
    void matches_python_difflib()
    {
        QFile f(QStringLiteral(CORVANE_TEST_DATA "/pronunciation/sequence_golden.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray cases = QJsonDocument::fromJson(f.readAll()).array();
        // Unreadable JSON gives an empty array, and the loop below would then pass without
        // checking a single case.
        QVERIFY(cases.size() > 50);
        for (const QJsonValue &v : cases) {
            const QJsonObject c = v.toObject();
            sequence_match::Ids a, b;
            const QString sa = c["a"].toString(), sb = c["b"].toString();
            // A "chars" case matches character by character, the others word by word. Both sides
            // go through one to_ids call, since ids can only be compared when the two sequences
            // share a numbering.
            if (c["kind"].toString() == QLatin1String("chars"))
                sequence_match::to_ids(sa, sb, a, b);
            else
                sequence_match::to_ids(sa.split(' ', Qt::SkipEmptyParts), sb.split(' ', Qt::SkipEmptyParts),
                                       a, b);
            const QString label = sa.left(40) + " / " + sb.left(40);
            QStringList blocks;
            for (const auto &m : sequence_match::matching_blocks(a, b))
                blocks << QStringLiteral("%1 %2 %3").arg(m.a).arg(m.b).arg(m.size);
            QStringList expected_blocks;
            for (const QJsonValue &m : c["blocks"].toArray())
                expected_blocks
                    << QStringLiteral("%1 %2 %3").arg(m[0].toInt()).arg(m[1].toInt()).arg(m[2].toInt());
            QVERIFY2(blocks == expected_blocks, qPrintable(label));
            QStringList expected_ops;
            for (const QJsonValue &o : c["opcodes"].toArray())
                expected_ops << QStringLiteral("%1 %2 %3 %4 %5")
                                    .arg(o[0].toString())
                                    .arg(o[1].toInt())
                                    .arg(o[2].toInt())
                                    .arg(o[3].toInt())
                                    .arg(o[4].toInt());
            QVERIFY2(opcode_text(sequence_match::opcodes(a, b)) == expected_ops.join(','), qPrintable(label));
            // The ratio is a quotient that has been through decimal text, so it gets a tiny
            // tolerance while blocks and opcodes must match exactly.
            QVERIFY2(std::abs(sequence_match::ratio(a, b) - c["ratio"].toDouble()) < 1e-12,
                     qPrintable(label));
        }
    }

    // The figures can be worked by hand. For "hello world" heard as "hello", fluency is the word
    // ratio 2*1/3 = 66.7 and completeness is 1 of 2 words = 50. A word without a close enough
    // match scores 0, with message 16 and the missing flag set.
    void local_scores_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QList<double>>("scores"); // pronunciation, accuracy, fluency, completeness
        QTest::addColumn<QString>("words");
        // An empty list makes the score loop in local_scores run zero times, so such a row checks
        // the word records alone.
        const QList<double> any; // not checked
        QTest::newRow("read correctly")
            << "Hello, world!"
            << "Hello world." << QList<double>{100, 100, 100, 100} << "hello:100.0:0:0|world:100.0:0:0";
        // Phonemes: 4 of 9 reference tokens (the gap counts) match 4 heard: 2*4/13.
        QTest::newRow("second word missing")
            << "hello world"
            << "hello" << QList<double>{60.8, 61.5, 66.7, 50} << "hello:100.0:0:0|world:0.0:16:1";
        // Four characters match out of 5 + 4, so the ratio is 2*4/9 = 88.9 percent.
        QTest::newRow("close word scores its character ratio") << "world"
                                                               << "word" << any << "world:88.9:0:0";
        QTest::newRow("far word is missing") << "cat"
                                             << "dog" << any << "cat:0.0:16:1";
        // "hel" is common to both: 2*3/10 = 0.6 exactly, which pins the threshold as inclusive.
        QTest::newRow("ratio exactly 0.6 counts") << "hello"
                                                  << "helps" << any << "hello:60.0:0:0";
        // One more letter gives 2*3/11 = 0.545, and the score drops to 0 rather than to 54.5.
        QTest::newRow("ratio just below 0.6 does not") << "hello"
                                                       << "helpss" << any << "hello:0.0:16:1";
        // "cat" has nothing better than "a" in common with "sad", the word at its own position,
        // and gets its 2*2/6 = 66.7 from "bat". Matching by position would lose it.
        QTest::newRow("best ratio over the whole transcript")
            << "cat sat"
            << "sad bat" << any << "cat:66.7:0:0|sat:66.7:0:0";
        // Two reference words against three heard give fluency 2*2/5 = 80. Completeness stays at
        // 100 because it looks only at the reference side. A score of -1 is left unchecked.
        QTest::newRow("extra transcript words add nothing")
            << "good morning"
            << "good morning everyone" << QList<double>{-1, -1, 80, 100}
            << "good:100.0:0:0|morning:100.0:0:0";
        // With "101" left out, the reference has one word for fluency against four heard: 2*1/5 =
        // 40. Completeness counts "room" alone, 1 of 1, yet "101" still gets a word record of its
        // own.
        QTest::newRow("digits: a record, not a word for fluency")
            << "Room 101"
            << "room one oh one" << QList<double>{-1, -1, 40, 100} << "room:100.0:0:0|101:0.0:16:1";
        // For coverage the reference becomes i, don, t, know, of which i and know are heard: 2 of
        // 4 = 50. The records keep "don't" whole, and it is missing because neither "do" nor "not"
        // comes close enough.
        QTest::newRow("apostrophes split for coverage, not for records")
            << "I don't know"
            << "I do not know" << QList<double>{-1, -1, -1, 50}
            << "i:100.0:0:0|don't:0.0:16:1|know:100.0:0:0";
    }
    void local_scores()
    {
        QFETCH(QString, reference);
        QFETCH(QString, transcript);
        QFETCH(QList<double>, scores);
        QFETCH(QString, words);
        const AssessmentResult r = local_scoring::score_transcript(reference, transcript);
        QCOMPARE(r.source, QStringLiteral("local"));
        QCOMPARE(r.text, transcript);
        // The order must match the scores column: pronunciation, accuracy, fluency, completeness.
        const QList<double> got{r.pronunciation, r.accuracy, r.fluency, r.completeness};
        for (int i = 0; i < scores.size(); ++i)
            if (scores[i] >= 0)
                QCOMPARE(got[i], scores[i]);
        // word_details is optional, so its presence is checked before it is dereferenced.
        QVERIFY(r.word_details);
        QCOMPARE(words_of(*r.word_details), words);
    }

    // The table above compares word scores at one decimal and could not notice rounding. Here a
    // score cut to 88.9 would differ from 88.888... and fail.
    void word_score_is_not_rounded()
    {
        const auto words = local_scoring::word_results("world", "word");
        QCOMPARE(words.size(), 1);
        QCOMPARE(words[0].score, 2.0 * 4 / 9 * 100);
    }

    // The gap between words is a token of its own. Joined with spaces it shows up as three spaces
    // in a row, and it makes the reference 4 + 1 + 4 = 9 tokens long.
    void detail_keeps_the_word_gaps()
    {
        const AssessmentResult r = local_scoring::score_transcript("hello world", "hello");
        QCOMPARE(r.detail["reference_phonemes"].toString(), QStringLiteral("HH AH0 L OW1   W ER1 L D"));
        QCOMPARE(r.detail["hypothesis_phonemes"].toString(), QStringLiteral("HH AH0 L OW1"));
    }

    // Accuracy is 1 minus the alignment cost over the expected length: one half-cost substitution
    // in three phonemes gives 1 - 0.5/3 = 83.3. The pronunciation figures fit 0.6 accuracy + 0.15
    // fluency + 0.25 completeness. For the extra phoneme that is 40 + 11.25 + 25 = 76.25, shown as
    // 76.3.
    void phoneme_scores_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("heard");
        QTest::addColumn<QList<double>>("scores"); // pronunciation, accuracy, fluency, completeness
        QTest::addColumn<QString>("words");
        const QStringList cat{"k", "æ", "t"};
        QTest::newRow("vowel for vowel costs half") << "cat" << cat << QStringList{"k", "ɛ", "t"}
                                                    << QList<double>{90.0, 83.3, 100, 100} << "cat:66.7:0:0";
        QTest::newRow("consonant for consonant costs half")
            << "cat" << cat << QStringList{"k", "æ", "s"} << QList<double>{90.0, 83.3, 100, 100}
            << "cat:66.7:0:0";
        // The full cost lowers accuracy to 1 - 1/3 = 66.7, but the word score is the same as for a
        // half-cost substitution: it counts the phonemes that were right, 2 of 3.
        QTest::newRow("vowel for consonant costs one")
            << "cat" << cat << QStringList{"k", "æ", "i"} << QList<double>{80.0, 66.7, 100, 100}
            << "cat:66.7:0:0";
        // The extra sound costs accuracy and lowers fluency to 3/4 = 75, yet the word keeps 100
        // because its three expected phonemes were all heard.
        QTest::newRow("an extra phoneme") << "cat" << cat << QStringList{"k", "æ", "t", "s"}
                                          << QList<double>{76.3, 66.7, 75.0, 100} << "cat:100.0:0:0";
        QTest::newRow("a missed phoneme") << "cat" << cat << QStringList{"æ", "t"}
                                          << QList<double>{66.7, 66.7, 66.7, 66.7} << "cat:66.7:0:0";
        QTest::newRow("three operations for two words")
            << "I see" << QStringList{"aɪ", "s", "i"} << QStringList{"aɪ", "s", "i"}
            << QList<double>{100, 100, 100, 100} << "I:100.0:0:0|see:100.0:0:0";
        // Three operations go one each to a, b and c. Nothing is left for d and e, so they are
        // marked missing although the sentence scores are all 100.
        QTest::newRow("words beyond the operations are missing")
            << "a b c d e" << QStringList{"ʌ", "b", "k"} << QStringList{"ʌ", "b", "k"}
            << QList<double>{100, 100, 100, 100} << "a:100.0:0:0|b:100.0:0:0|c:100.0:0:0|d:0.0:0:1|e:0.0:0:1";
        // Each word takes two of the four operations. Both of those for "now" are misses, which
        // makes the word missing and not merely wrong.
        QTest::newRow("a word of misses only")
            << "go now" << QStringList{"ɡ", "oʊ", "n", "aʊ"} << QStringList{"ɡ", "oʊ"}
            << QList<double>{50.0, 50.0, 50.0, 50.0} << "go:100.0:0:0|now:0.0:0:1";
    }
    void phoneme_scores()
    {
        QFETCH(QString, reference);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, heard);
        QFETCH(QList<double>, scores);
        QFETCH(QString, words);
        const AssessmentResult r = phoneme_scoring::score(reference, expected, heard, "builtin_phoneme");
        // The results must already be rounded to one decimal, as 2/3 of 100 has to equal the 66.7
        // in the row.
        QCOMPARE((QList<double>{r.pronunciation, r.accuracy, r.fluency, r.completeness}), scores);
        QVERIFY(r.text.isEmpty()); // phonemes, not words: nothing to show as recognised text
        QCOMPARE(words_of(*r.word_details), words);
    }

    void words_by_their_own_phonemes_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QStringList>("heard");
        QTest::addColumn<QString>("words");
        // By position "hello" would take two operations and "I" three (50 and 100).
        QTest::newRow("words keep their own phonemes")
            << "hello I" << QStringList{"h", "ɛ", "l", "oʊ", "aɪ"} << "hello:75.0:0:0|I:100.0:0:0";
        // The only operation belonging to "I" is a miss, so the word is flagged missing.
        QTest::newRow("a missed word")
            << "hello I" << QStringList{"h", "ʌ", "l", "oʊ"} << "hello:100.0:0:0|I:0.0:0:1";
        // The sound "s" stands in for the phoneme of "I". The score is 0 as for a missed word, but
        // the missing flag stays off because something was said in its place.
        QTest::newRow("a substituted word is heard, not missing")
            << "hello I" << QStringList{"h", "ʌ", "l", "oʊ", "s"} << "hello:100.0:0:0|I:0.0:0:0";
    }
    void words_by_their_own_phonemes()
    {
        QFETCH(QString, reference);
        QFETCH(QStringList, heard);
        QFETCH(QString, words);
        // ByWord has to divide these phonemes among the words, so they come from the library's own
        // conversion. The next check pins them because the rows assume four for "hello" and one
        // for "I".
        const QStringList expected = phoneme_scoring::reference_phonemes(reference);
        QCOMPARE(expected, (QStringList{"h", "ʌ", "l", "oʊ", "aɪ"}));
        const AssessmentResult r = phoneme_scoring::score(reference, expected, heard, "builtin_phoneme",
                                                          phoneme_scoring::WordSplit::ByWord);
        QCOMPARE(words_of(*r.word_details), words);
    }

    // An empty list of heard phonemes must raise an error instead of giving a result full of
    // zeros.
    void nothing_heard_is_an_error()
    {
        QCOMPARE(failure_of([] {
                     phoneme_scoring::score("cat", {"k", "æ", "t"}, {}, "wav2vec2");
                 }),
                 QStringLiteral("未识别到语音，请靠近麦克风重试"));
    }

    void alignment_prefers_the_diagonal_then_deletion()
    {
        // k→t (0.5) then t missed, or k missed then t=t: both cost 1.5 vs 1.0; the cheaper wins.
        const auto a = phoneme_scoring::align({"k", "t"}, {"t"});
        QCOMPARE(a.cost, 1.0);
        QCOMPARE(a.ops, (QList<PhonemeOp>{{PhonemeOp::Miss, "k", {}}, {PhonemeOp::Ok, "t", "t"}}));
        // Equal cost 1.0 both ways (sub vowel→consonant, or miss+extra = 2): the substitution.
        const auto b = phoneme_scoring::align({"æ"}, {"s"});
        QCOMPARE(b.ops, (QList<PhonemeOp>{{PhonemeOp::Sub, "æ", "s"}}));
        // With nothing expected there is no length to divide the cost by, so accuracy is fixed at
        // 0.
        QCOMPARE(phoneme_scoring::align({}, {"s"}).accuracy, 0.0);
    }

    void ctc_decoding()
    {
        const QHash<int, QString> vocabulary{{0, "<pad>"}, {1, "a"}, {2, "b"}, {3, "<s>"}, {4, "ˈeː"}};
        // Repeats collapse first and blanks go afterwards: 1 1 gives one "a", the blank separates
        // it from the next 1, and 2 2 gives one "b". Dropping blanks first would merge the two "a"
        // sounds.
        QCOMPARE(phoneme_scoring::ctc_decode({1, 1, 0, 1, 2, 2}, vocabulary, 0),
                 (QStringList{"a", "a", "b"}));
        // The marker "<s>" and the unknown id 9 are dropped, and the stress and length marks are
        // stripped from "ˈeː", leaving "e".
        QCOMPARE(phoneme_scoring::ctc_decode({3, 4, 4, 9, 1}, vocabulary, 0), (QStringList{"e", "a"}));
    }

    // The blank id comes from "<pad>", then from "<s>", and is otherwise 0, even when no entry has
    // that id. A blank of -1 in a row means that loading must fail.
    void vocabulary_blank_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("blank");
        QTest::newRow("pad") << QByteArray(R"({"<s>": 1, "<pad>": 0, "a": 2})") << 0;
        QTest::newRow("s when no pad") << QByteArray(R"({"a": 0, "<s>": 1})") << 1;
        QTest::newRow("zero otherwise") << QByteArray(R"({"a": 3})") << 0;
        QTest::newRow("damaged") << QByteArray("{\"a\": ") << -1;
    }
    void vocabulary_blank()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, blank);
        QTemporaryDir dir;
        write_file(dir.filePath("vocab.json"), json);
        if (blank < 0) {
            QCOMPARE(failure_of([&] { phoneme_recognizers::load_vocabulary(dir.path()); }),
                     phoneme_recognizers::WAV2VEC2_LOAD_FAILED);
            return;
        }
        QCOMPARE(phoneme_recognizers::load_vocabulary(dir.path()).blank_id, blank);
    }

    // Each row recognises the engine that ran by the message it gives for a recording that is too
    // short, so no engine has to produce a score.
    void engine_dispatch_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("failure");
        const QString local = "未能识别到语音，请靠近麦克风重试", phoneme = "未识别到语音，请靠近麦克风重试";
        // Without Whisper the local choice aligns the sentence.
        const QString aligned = gop_scoring::TOO_SHORT;
        QTest::newRow("local") << "local" << aligned;
        QTest::newRow("not an engine") << "baidu" << aligned;
        QTest::newRow("empty") << "" << aligned;
        QTest::newRow("transcript comparison") << "local_transcript" << local;
        QTest::newRow("forced alignment") << "gop" << aligned;
        QTest::newRow("built-in phonemes") << "builtin_phoneme" << phoneme;
        // It must fall back to the built-in recogniser rather than fail over the missing model;
        // the message is the same as in the row above.
        QTest::newRow("wav2vec2 without its model uses the phone loop") << "wav2vec2" << phoneme;
        // The setting is trimmed and lower-cased before it is compared.
        QTest::newRow("case and spaces") << " Builtin_Phoneme " << phoneme;
        QTest::newRow("xfyun without keys") << "xfyun"
                                            << "未配置讯飞语音评测（App ID / API Key / API Secret）";
        QTest::newRow("aliyun without keys") << "aliyun"
                                             << "未配置阿里云口语评测（App ID / App Secret / User ID）";
    }
    void engine_dispatch()
    {
        QFETCH(QString, setting);
        QFETCH(QString, failure);
        TempHome home;
        QTemporaryDir models;
        // The roots point to an empty folder, so models installed on the machine running the test
        // cannot change which engine is picked.
        model_registry::set_model_roots(model_registry::ModelRoots{models.path(), models.path()});
        Settings s = load_settings();
        // assess receives only a path and a sentence, so the engine choice has to be saved in the
        // settings before the call.
        s["pronunciation_engine"] = setting.toStdString();
        save_settings(s);
        // 0.15 s: too short for every engine, each says so in its own words.
        write_file(models.filePath("short.wav"), audio::wav_bytes(audio_samples::Samples(2400, 0.1f), 16000));
        QCOMPARE(failure_of([&] { pronunciation::assess(models.filePath("short.wav"), "hello world"); }),
                 failure);
        model_registry::set_model_roots(std::nullopt);
    }

    void missing_recording()
    {
        // The engine is named directly here, which shows that all three report a missing file in
        // the same words.
        for (const QString &engine : {"local", "builtin_phoneme", "gop"})
            QCOMPARE(failure_of([&] { pronunciation::assess_with(engine, "/nonexistent/x.wav", "hi"); }),
                     QStringLiteral("音频文件不存在"));
    }

    void wav2vec2_model_without_runtime()
    {
        QTemporaryDir models;
        const QString dir = models.filePath("models/" + model_registry::WAV2VEC2_DIRNAME);
        QVERIFY(QDir().mkpath(dir));
        // These files, with the vocabulary below, are enough for the model to count as installed.
        // Loading therefore gets as far as the runtime and fails there, not on a missing model.
        for (const QString &name :
             {QString("config.json"), QString("preprocessor_config.json"), model_registry::WEIGHTS_FILE})
            write_file(dir + "/" + name, "{}");
        write_file(dir + "/vocab.json", R"({"<pad>": 0, "a": 1})");
        model_registry::set_model_roots(model_registry::ModelRoots{models.path(), models.path()});
        const QString failure = failure_of([] { phoneme_recognizers::prepare_wav2vec2(); });
        // The roots are reset before the comparisons because a failed QCOMPARE returns at once and
        // would leave the temporary path set for later tests.
        model_registry::set_model_roots(std::nullopt);
        QCOMPARE(failure, phoneme_recognizers::WAV2VEC2_RUNTIME_MISSING);
        // Trying again cannot supply a runtime, so the message must not ask the user to click once
        // more.
        QVERIFY(!failure.contains("再点一次"));
    }
};

// Runs the slots without a GUI application. The class is declared in a .cpp file, so the generated
// moc source has to be included below it.
QTEST_GUILESS_MAIN(TestScoring)
#include "test_scoring.moc"
