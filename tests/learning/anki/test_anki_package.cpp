#include "fakes/temp_home.h"
#include "fakes/zip_check.h"
#include "learning/anki/anki_package.h"
#include "storage/sqlite_db.h"
#include "storage/vocab_store.h"

#include <QProcess>
#include <QtTest>

#include <nlohmann/json.hpp>

using PlainJson = nlohmann::json;

namespace {

// The collection shape the importer reads: every table with the columns it selects.
const QList<QPair<QString, QStringList>> COLLECTION_TABLES = {
    {"col",
     {"id", "crt", "mod", "scm", "ver", "dty", "usn", "ls", "conf", "models", "decks", "dconf", "tags"}},
    {"notes", {"id", "guid", "mid", "mod", "usn", "tags", "flds", "sfld", "csum", "flags", "data"}},
    {"cards",
     {"id", "nid", "did", "ord", "mod", "usn", "type", "queue", "due", "ivl", "factor", "reps", "lapses",
      "left", "odue", "odid", "flags", "data"}},
    {"revlog", {"id", "cid", "usn", "ease", "ivl", "lastIvl", "factor", "time", "type"}},
    {"graves", {"usn", "oid", "type"}},
};

QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

// Four seconds of a test picture with a tone.
QString make_video(const QString &dir)
{
    const QString path = dir + QStringLiteral("/film.mp4");
    run(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=320x240:rate=10:duration=4", "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
         "-c:v", "mpeg4", "-c:a", "aac", "-shortest", path});
    return path;
}

PlainJson probe(const QString &path)
{
    return PlainJson::parse(
        run(QStringLiteral("ffprobe"),
            {"-v", "error", "-show_entries", "stream=codec_type,width:format=duration", "-of", "json", path})
            .toStdString(),
        nullptr, false);
}

QStringList column_names(SqliteDb &db, const QString &table)
{
    QStringList out;
    const QByteArray sql = QStringLiteral("PRAGMA table_info(%1)").arg(table).toUtf8();
    SqliteStatement st(db, sql.constData());
    while (st.step())
        out << st.column_text(1);
    return out;
}

QString text_of(SqliteDb &db, const char *sql)
{
    SqliteStatement st(db, sql);
    return st.step() ? st.column_text(0) : QString();
}

} // namespace

class TestAnkiPackage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }
    void highlighting_data();
    void highlighting();
    void learner_text_is_never_a_media_reference();
    void exported_package_opens();

private:
    std::unique_ptr<TempHome> home_;
};

void TestAnkiPackage::highlighting_data()
{
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("html");
    QTest::newRow("plain") << "The tide is turning."
                           << "tide"
                           << "The <b class=\"hl\">tide</b> is turning.";
    QTest::newRow("any case, every time")
        << "Run! run, RUN."
        << "run"
        << "<b class=\"hl\">Run</b>! <b class=\"hl\">run</b>, <b class=\"hl\">RUN</b>.";
    QTest::newRow("inflection starting with the word")
        << "She runs and keeps running."
        << "run"
        << "She <b class=\"hl\">runs</b> and keeps <b class=\"hl\">running</b>.";
    QTest::newRow("not inside another word") << "Concatenate the scat."
                                             << "cat"
                                             << "Concatenate the scat.";
    QTest::newRow("markup in the line is text") << "<i>tide</i> & co"
                                                << "tide"
                                                << "&lt;i&gt;<b class=\"hl\">tide</b>&lt;/i&gt; &amp; co";
    QTest::newRow("pattern characters in the word") << "Learn C++ today, C+ is not it."
                                                    << "C++"
                                                    << "Learn <b class=\"hl\">C++</b> today, C+ is not it.";
    QTest::newRow("no word") << "a < b"
                             << " "
                             << "a &lt; b";
}

void TestAnkiPackage::highlighting()
{
    QFETCH(QString, sentence);
    QFETCH(QString, word);
    QFETCH(QString, html);
    QCOMPARE(anki::highlight_word(sentence, word), html);
}

// Only the clip cut for the note may be a sound reference; tags in the learner's text stay text.
void TestAnkiPackage::learner_text_is_never_a_media_reference()
{
    anki::Note note;
    note.item.word = QStringLiteral("[sound:w.mp3]");
    note.item.phonetic = QStringLiteral("[sound:../../../etc/passwd]");
    note.item.translation = QStringLiteral("潮汐[sound:t.mp3]");
    note.item.definition = QStringLiteral("[SOUND:d.mp3]\n[anki:tts lang=en_US]x[/anki:tts]");
    note.item.source_sentence = QStringLiteral("Hear [sound:s.mp3] the tide.");
    note.media.audio_name = QStringLiteral("corvane-tide-1-1000.mp3");
    note.media.picture_name = QStringLiteral("corvane-tide-1-1000.jpg");
    const QStringList f = anki::note_fields(note);
    QCOMPARE(f[5], QStringLiteral("[sound:corvane-tide-1-1000.mp3]"));
    QCOMPARE(f.join(QString()).count(QLatin1Char('[')), 1);
    QCOMPARE(f[1], QStringLiteral("&#91;sound:../../../etc/passwd]"));
    QCOMPARE(f[3], QStringLiteral("&#91;SOUND:d.mp3]<br>&#91;anki:tts lang=en_US]x&#91;/anki:tts]"));
    QCOMPARE(f[4], QStringLiteral("Hear &#91;sound:s.mp3] the tide."));
}

void TestAnkiPackage::exported_package_opens()
{
    QTemporaryDir dir;
    const QString video = make_video(dir.path());
    QVERIFY(QFileInfo(video).size() > 0);
    const QString gone = dir.filePath(QStringLiteral("deleted.mp4"));

    const int64_t tide = vocab::add_word("tide", "/taɪd/", "n.", "the rise and fall of the sea", "", video,
                                         "The tide is turning.", "潮汐");
    vocab::set_sentence_time(tide, 1.0, 2.0);
    const int64_t ebb = vocab::add_word("ebb", "", "", "flow back", "", gone, "The ebb came.", "退潮");
    vocab::set_sentence_time(ebb, 1.0, 2.0);
    vocab::mark_mastered("harbour"); // no line at all

    QList<int> progress;
    const QString apkg = dir.filePath(QStringLiteral("book.apkg"));
    const anki::ExportSummary summary = anki::export_apkg(apkg, [&](int done, int total) {
        QCOMPARE(total, 3);
        progress << done;
    });
    QCOMPARE(progress, (QList<int>{1, 2, 3}));
    QCOMPARE(summary.count, 3);
    QCOMPARE(summary.with_media, 1);
    QVERIFY2(summary.summary_line().contains(QStringLiteral("其中 2 个没有音频和画面")),
             qPrintable(summary.summary_line()));
    QVERIFY(summary.summary_line().contains(QStringLiteral("视频不存在 1 个")));
    QVERIFY(summary.summary_line().contains(QStringLiteral("没有句子时间 1 个")));

    QString error;
    const QString out = dir.filePath(QStringLiteral("x"));
    const QStringList entries = python_unzip(apkg, out, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(entries.size(), 4); // collection, media map, one clip, one picture

    // The collection.
    SqliteDb db(out + QStringLiteral("/collection.anki2"));
    for (const auto &[table, columns] : COLLECTION_TABLES)
        QCOMPARE(column_names(db, table), columns);
    QCOMPARE(text_of(db, "SELECT ver FROM col"), QStringLiteral("11"));
    const PlainJson models =
        PlainJson::parse(text_of(db, "SELECT models FROM col").toStdString(), nullptr, false);
    const PlainJson &model = models[std::to_string(anki::MODEL_ID)];
    QCOMPARE(model["name"].get<std::string>(), std::string(anki::MODEL_NAME));
    QCOMPARE(model["flds"].size(), size_t(7));
    QCOMPARE(model["flds"][4]["name"].get<std::string>(), std::string("Sentence"));
    for (const char *key :
         {"id", "type", "mod", "usn", "sortf", "did", "tmpls", "css", "latexPre", "latexPost", "req"})
        QVERIFY2(model.contains(key), key);
    QVERIFY(model["tmpls"][0]["qfmt"].get<std::string>().find("{{Sentence}}") != std::string::npos);
    QVERIFY(model["tmpls"][0]["afmt"].get<std::string>().find("{{Chinese}}") != std::string::npos);
    const PlainJson decks =
        PlainJson::parse(text_of(db, "SELECT decks FROM col").toStdString(), nullptr, false);
    QCOMPARE(decks[std::to_string(anki::DECK_ID)]["name"].get<std::string>(), std::string("澄屿英语"));
    QCOMPARE(text_of(db, "SELECT COUNT(*) FROM cards JOIN notes ON cards.nid = notes.id "
                         "WHERE cards.did = 1734000000002 AND notes.mid = 1734000000001"),
             QStringLiteral("3"));

    QMap<QString, QStringList> fields;
    SqliteStatement notes(db, "SELECT sfld, flds FROM notes");
    while (notes.step())
        fields[notes.column_text(0)] = notes.column_text(1).split(QChar(0x1f));
    QCOMPARE(fields.keys(), (QStringList{"ebb", "harbour", "tide"}));
    for (const QStringList &f : fields)
        QCOMPARE(f.size(), 7);
    QCOMPARE(fields["tide"][2], QStringLiteral("潮汐"));
    QCOMPARE(fields["tide"][4], QStringLiteral("The <b class=\"hl\">tide</b> is turning."));
    QCOMPARE(fields["ebb"][5], QString()); // its video is gone
    QCOMPARE(fields["ebb"][6], QString());

    // The media map, its files and what the cards point at.
    QFile map_file(out + QStringLiteral("/media"));
    QVERIFY(map_file.open(QIODevice::ReadOnly));
    const PlainJson media = PlainJson::parse(map_file.readAll().toStdString(), nullptr, false);
    QCOMPARE(media.size(), size_t(2));
    for (const auto &[number, name_json] : media.items()) {
        const QString name = QString::fromStdString(name_json.get<std::string>());
        const QString file = out + QLatin1Char('/') + QString::fromStdString(number);
        QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
        const PlainJson p = probe(file);
        QVERIFY2(p.is_object() && !p["streams"].empty(), qPrintable(name));
        if (name.endsWith(QStringLiteral(".mp3"))) {
            QCOMPARE(fields["tide"][5], QStringLiteral("[sound:%1]").arg(name));
            QCOMPARE(p["streams"][0]["codec_type"].get<std::string>(), std::string("audio"));
            // The line (1 s) and the padding on both sides.
            const double seconds = std::stod(p["format"]["duration"].get<std::string>());
            QVERIFY2(std::abs(seconds - (1.0 + 2 * anki::CLIP_PADDING_S)) < 0.15,
                     qPrintable(QString::number(seconds)));
        } else {
            QCOMPARE(fields["tide"][6], QStringLiteral("<img src=\"%1\">").arg(name));
            QCOMPARE(p["streams"][0]["codec_type"].get<std::string>(), std::string("video"));
            QCOMPARE(p["streams"][0]["width"].get<int>(), 320);
        }
    }
}

QTEST_GUILESS_MAIN(TestAnkiPackage)
#include "test_anki_package.moc"
