#include "fakes/fake_player.h"
#include "fakes/loopback_server.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "storage/vocab_store.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "ui/panels/review_panel.h"
#include "ui/panels/vocab_panel.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"
#include "ui/widgets/icon_button.h"
#include "ui/word_card/word_card.h"

#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QtTest>

// The study loop as a learner meets it, in real X11 windows: point at a subtitle word, the
// card opens beside it with the dictionary's answer, "添加" saves it with its line and video,
// and the review run offers it. With CORVANE_SCREENSHOT_DIR set, the screens are saved there.
class TestStudyLoop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void hover_card_add_review();

private:
    void shoot(const QString &name, QWidget *w);
    LoopbackServer dictionary_;
    TempHome home_;
    QTemporaryDir endpoints_;
};

void TestStudyLoop::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one)");
    dictionary_.http.Get(R"(/api/v2/entries/en/(\w+))",
                         [](const httplib::Request &req, httplib::Response &res) {
                             if (req.matches[1] != "serendipity") {
                                 res.status = 404;
                                 return;
                             }
                             res.set_content(R"([{"word": "serendipity", "phonetic": "/ˌser.ənˈdɪp.ə.ti/",
            "phonetics": [{"text": "/ˌser.ənˈdɪp.ə.ti/"}, {"text": "/ˌser.ənˈdɪp.ə.t̬i/"}],
            "meanings": [{"partOfSpeech": "noun", "definitions": [{"definition":
            "The occurrence of events by chance in a happy or beneficial way.",
            "example": "It was pure serendipity that we met."}]}]}])",
                                             "application/json");
                         });
    dictionary_.start();
    QFile map(endpoints_.path() + "/endpoints.json");
    QVERIFY(map.open(QIODevice::WriteOnly));
    map.write(QByteArray(R"({"free_dictionary": ")") + QByteArray::fromStdString(dictionary_.url(""))
              + "\"}");
    map.close();
    qputenv("CORVANE_ENDPOINTS", QFile::encodeName(map.fileName()));
    Settings s = load_settings();
    s["word_auto_pronounce"] = false; // no speech service in this test
    save_settings(s);
}

void TestStudyLoop::shoot(const QString &name, QWidget *w)
{
    const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(300);
    const QRect r = w->frameGeometry();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .save(dir + "/" + name);
}

void TestStudyLoop::hover_card_add_review()
{
    FakePlayer *player = nullptr;
    MainWindow window(nullptr, fake_player_factory(&player));
    window.setGeometry(60, 40, 1280, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window._timer.stop();
    window.session()->set_video(QStringLiteral("/films/Friends.S01E01.mkv"), window.session()->video_address());
    window.session()->set_en_cues({SubtitleCue{0, 0.0, 10.0, QStringLiteral("What a serendipity, meeting you here!"),
                                  QStringLiteral("真是巧啊，在这里遇见你！")}});
    player->time = 1000;
    window.update_subtitle();

    SubtitleLabel *band = window.subtitle_label;
    QPoint on_word;
    for (int y = 0; y < band->viewport()->height() && on_word.isNull(); y += 3)
        for (int x = 0; x < band->viewport()->width(); x += 3)
            if (SubtitleLabel::word_of_link(band->anchorAt(QPoint(x, y))) == QLatin1String("serendipity")) {
                on_word = QPoint(x + 6, y);
                break;
            }
    QVERIFY(!on_word.isNull());
    QTest::mouseMove(band->viewport(), on_word);

    auto *card = qobject_cast<WordCard *>(window._word_card.data());
    QVERIFY(card);
    QTRY_VERIFY_WITH_TIMEOUT(card->isVisible(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(card->data.has_value(), 5000);
    QCOMPARE(card->word_label->text(), QStringLiteral("serendipity"));
    QVERIFY(card->phonetic_label->text().startsWith(QStringLiteral("英 /ˌser.ənˈdɪp.ə.ti/")));
    // Next to the word: centred on it horizontally, above it.
    const QPoint word_global = band->viewport()->mapToGlobal(on_word);
    QVERIFY(qAbs(card->geometry().center().x() - band->word_rect_at(word_global).center().x()) <= 2);
    QVERIFY(card->geometry().bottom() < word_global.y());
    // The answer made it taller: it grew upward and still leaves the word free.
    QTRY_VERIFY(card->geometry().bottom() < word_global.y() - 5);
    shoot(QStringLiteral("word-card.png"), &window);

    card->btn_add->click();
    const auto saved = vocab::get_word(QStringLiteral("serendipity"));
    QVERIFY(saved);
    QCOMPARE(saved->source_sentence, QStringLiteral("What a serendipity, meeting you here!"));
    QCOMPARE(saved->source_video, QStringLiteral("/films/Friends.S01E01.mkv"));
    QVERIFY(saved->definition.startsWith(QStringLiteral("The occurrence")));

    VocabPanel book([](const QString &) {}, &window);
    book.show();
    QVERIFY(QTest::qWaitForWindowExposed(&book));
    QCOMPARE(book.table()->rowCount(), 1);
    shoot(QStringLiteral("vocabulary-book.png"), &book);
    book.close();

    ReviewPanel review([](const QString &) {}, &window);
    review.show();
    QVERIFY(QTest::qWaitForWindowExposed(&review));
    QCOMPARE(review.word_label->text(), QStringLiteral("serendipity"));
    review.reveal();
    shoot(QStringLiteral("review.png"), &review);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestStudyLoop t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_study_loop_xvfb.moc"
