#include "models/model_registry.h"
#include "phonetics/cmu_festival.h"
#include "phonetics/espeak_rules.h"
#include "phonetics/phonetics.h"

#include <QtTest>

using phonetics::Accent;

class TestPhonetics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // First: the dictionary must not have been loaded yet in this process.
    void missing_dictionary_reported_then_retried()
    {
        phonetics::set_dictionary_path(QStringLiteral("/nonexistent/cmudict-0.4.out"));
        QString key;
        try {
            phonetics::arpabet("hello");
        } catch (const ModelNotAvailable &e) {
            key = e.asset_key();
            QVERIFY(e.message().startsWith(QStringLiteral("本地发音评分所需语料未下载")));
        }
        QCOMPARE(key, QStringLiteral("nltk"));
        phonetics::set_dictionary_path({});
        QCOMPARE(phonetics::arpabet("hello").join(' '), QStringLiteral("HH AH0 L OW1"));
    }

    void festival_line_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("expected");
        QTest::newRow("schwa is AH0, stress on the vowel") << R"(("hello" nil (((hh ax) 0) ((l ow) 1))))"
                                                           << "hello"
                                                           << "HH AH0 L OW1";
        QTest::newRow("unstressed er") << R"(("aaker" nil (((aa) 1) ((k er) 0))))"
                                       << "aaker"
                                       << "AA1 K ER0";
        QTest::newRow("stressed ah keeps its vowel") << R"(("cut" nil (((k ah t) 1))))"
                                                     << "cut"
                                                     << "K AH1 T";
        QTest::newRow("capitals lowered, consonants without digits") << R"(("Agha" n (((aa) 1) ((g ax) 0))))"
                                                                     << "agha"
                                                                     << "AA1 G AH0";
        QTest::newRow("header line") << "MNCL"
                                     << ""
                                     << "";
        QTest::newRow("no syllables") << R"(("x" nil ()))"
                                      << ""
                                      << "";
        QTest::newRow("syllable without stress") << R"(("x" nil (((k ae t)))))"
                                                 << ""
                                                 << "";
    }
    void festival_line()
    {
        QFETCH(QString, line);
        QFETCH(QString, word);
        QFETCH(QString, expected);
        phonetics::FestivalEntry entry;
        const bool ok = phonetics::parse_festival_line(line.toStdString(), entry);
        QCOMPARE(ok, !expected.isEmpty());
        if (ok) {
            QCOMPARE(QString::fromStdString(entry.word), word);
            QCOMPARE(QString::fromStdString(entry.arpabet), expected);
        }
    }

    void first_homograph_wins()
    {
        const auto map = phonetics::parse_festival_lexicon("MNCL\n"
                                                           R"(("record" n (((r eh) 1) ((k er d) 0))))"
                                                           "\n"
                                                           R"(("record" v (((r ax) 0) ((k ao r d) 1))))"
                                                           "\n");
        QCOMPARE(map.size(), size_t(1));
        QCOMPARE(map.at("record"), std::string("R EH1 K ER0 D"));
    }

    void dictionary_words_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "world"
                               << "W ER1 L D";
        QTest::newRow("case and edge punctuation") << "'Hello-"
                                                   << "HH AH0 L OW1";
        QTest::newRow("homograph: the first entry") << "a"
                                                    << "AH0";
        QTest::newRow("compound made of its parts") << "hello-world"
                                                    << "HH AH0 L OW1 W ER1 L D";
        QTest::newRow("no letters") << "--"
                                    << "";
    }
    void dictionary_words()
    {
        QFETCH(QString, word);
        QFETCH(QString, expected);
        QCOMPARE(phonetics::arpabet(word).join(' '), expected);
    }

    void espeak_mnemonics_data()
    {
        QTest::addColumn<QStringList>("mnemonics");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stress mark moves to the vowel digit")
            << QStringList{"h", "@", "l", "'oU"} << "HH AH0 L OW1";
        QTest::newRow("secondary stress, syllabic l")
            << QStringList{"b", "l", "'o@", "p", "t", "I#", "f", ",aI", "@L"}
            << "B L AO1 R P T IH0 F AY2 AH0 L";
        QTest::newRow("one stress for a vowel+r mnemonic") << QStringList{"f", "'aI@"} << "F AY1 ER0";
        QTest::newRow("affricates, flap, palatal mark dropped")
            << QStringList{"tS", "'3:", "t#", "n;", "dZ"} << "CH ER1 T N JH";
        QTest::newRow("unknown mnemonic dropped, lone vowel stressed")
            << QStringList{"@", "#?!", "n"} << "AH1 N";
        QTest::newRow("secondary promoted") << QStringList{"@", ",eI"} << "AH0 EY1";
    }
    void espeak_mnemonics()
    {
        QFETCH(QStringList, mnemonics);
        QFETCH(QString, expected);
        QCOMPARE(phonetics::espeak_to_arpabet(mnemonics).join(' '), expected);
    }

    void invented_word_goes_through_the_rules()
    {
        QVERIFY(!phonetics::in_dictionary("blorptify"));
        const QStringList tokens = phonetics::arpabet("blorptify");
        QVERIFY2(tokens.size() >= 7, qPrintable(tokens.join(' ')));
        QCOMPARE(tokens.mid(0, 2), (QStringList{"B", "L"}));
        int primary = 0;
        for (const QString &t : tokens) {
            QVERIFY2(!phonetics::ipa_symbol(t).isEmpty(), qPrintable(t));
            primary += t.endsWith('1');
        }
        QCOMPARE(primary, 1);
    }

    void contraction_goes_through_the_rules()
    {
        // The lexicon has no apostrophes: "dont" would be found, "I'm" would become "im".
        QCOMPARE(phonetics::arpabet("don't").join(' '), QStringLiteral("D OW1 N T"));
        QCOMPARE(phonetics::arpabet("I'm").join(' '), QStringLiteral("AY1 M"));
    }

    void sentence_has_space_tokens_between_words()
    {
        QCOMPARE(phonetics::sentence_tokens("Hello, world! 42").join('|'),
                 QStringLiteral("HH|AH0|L|OW1| |W|ER1|L|D"));
        QVERIFY(phonetics::sentence_tokens(" 1, 2. ").isEmpty());
    }

    void scoring_symbols_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("ipa");
        QTest::newRow("r is U+0279") << "R" << QString(QChar(0x0279));
        QTest::newRow("g is U+0261") << "G" << QString(QChar(0x0261));
        QTest::newRow("stress ignored") << "ER1"
                                        << "ɝ";
        QTest::newRow("AH is always wedge") << "AH0"
                                            << "ʌ";
        QTest::newRow("diphthong") << "AW2"
                                   << "aʊ";
        QTest::newRow("affricate") << "JH"
                                   << "dʒ";
        QTest::newRow("lower case") << "ng"
                                    << "ŋ";
        QTest::newRow("space token") << " "
                                     << "";
        QTest::newRow("not ARPAbet") << "Q"
                                     << "";
    }
    void scoring_symbols()
    {
        QFETCH(QString, token);
        QFETCH(QString, ipa);
        QCOMPARE(phonetics::ipa_symbol(token), ipa);
    }

    void display_ipa_data()
    {
        QTest::addColumn<QString>("arpabet");
        QTest::addColumn<QString>("us");
        QTest::addColumn<QString>("uk");
        QTest::newRow("hello") << "HH AH0 L OW1"
                               << "həˈloʊ"
                               << "həˈləʊ";
        QTest::newRow("water, r-coloured schwa") << "W AO1 T ER0"
                                                 << "ˈwɔtɚ"
                                                 << "ˈwɔːtə";
        QTest::newRow("three-consonant onset") << "K AH0 N S T R AH1 K T"
                                               << "kənˈstrʌkt"
                                               << "kənˈstrʌkt";
        QTest::newRow("illegal onset split") << "AE2 T L AE1 N T IH0 K"
                                             << "ˌætˈlæntɪk"
                                             << "ˌætˈlæntɪk";
        QTest::newRow("one syllable unmarked, final r") << "K AA1 R"
                                                        << "kɑr"
                                                        << "kɑː";
        QTest::newRow("r before a vowel kept in UK") << "V EH1 R IY0"
                                                     << "ˈvɛri"
                                                     << "ˈveri";
    }
    void display_ipa()
    {
        QFETCH(QString, arpabet);
        QFETCH(QString, us);
        QFETCH(QString, uk);
        const QStringList tokens = arpabet.split(' ');
        QCOMPARE(phonetics::to_ipa(tokens, Accent::US), us);
        QCOMPARE(phonetics::to_ipa(tokens, Accent::UK), uk);
    }
};

QTEST_GUILESS_MAIN(TestPhonetics)
#include "test_phonetics.moc"
