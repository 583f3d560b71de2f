// One learner's hour with a film, on a real X server with a window manager, a private
// PulseAudio (a null sink whose monitor hears the program, a pipe microphone fed at real time)
// and the AI service faked on 127.0.0.1. The window is driven only the way a learner drives
// it: the real pointer, real clicks and keys, widgets found by name or by what they show.
// Each step is a test function of its own, run in order on one window; after a failed step
// the later ones are skipped and the screen is kept in the test's folder.
#include "fakes/fake_ai_service.h"
#include "fakes/pulse_sink.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "ui/main_window.h"
#include "ui/subtitles/subtitle_label.h"
#include "audio/wav.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSlider>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTextEdit>
#include <QtTest>

#include <sys/prctl.h>

#include <csignal>
#include <memory>

namespace learner_journey {

constexpr int LIMIT_MS = 30000; // for "it happens at all"
const QString TITLE = QStringLiteral("澄屿英语");

// A line of the film: a reading from the speech corpus, its subtitle in both languages, and
// the word the learner looks up in it.
struct Line {
    const char *clip, *english, *chinese, *word;
};
const Line LINES[] = {
    {"so762_216_020220048.wav", "We need a new coach.", "我们需要一位新教练。", "coach"},
    {"so762_207_065040127.wav", "I took the book from her.", "我从她手里接过了那本书。", "book"},
    {"so762_227_024020256.wav", "Winning is so much fun.", "赢球真是太有意思了。", "fun"},
    {"so762_189_020340169.wav", "Come to me in the morning.", "早上来找我。", "morning"},
};
constexpr int LINE_COUNT = int(std::size(LINES));
constexpr int RATE = PulseSink::RATE;

// Every service the program may call, sent to a port nobody listens on: the learner is offline.
const char *const SERVICES[] = {
    "free_dictionary",  "youdao_dict", "iciba",        "baidu_translate", "xfyun_translate", "niutrans",
    "tencent_tmt",      "deepl_free",  "deepl_pro",    "edge_tts",        "youdao_voice",    "google_tts",
    "baidu_oauth",      "baidu_tts",   "xfyun_asr_rt", "xfyun_asr_si",    "deepgram",        "xfyun_ise",
    "ssapi_production", "ssapi_trial", "ipify",        "huggingface",     "hf_mirror",       "update"};

// Helper programs die with the test, whatever way it ends.
void start_tied(QProcess &p, const QString &program, const QStringList &args)
{
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p.start(program, args);
}

void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// Runs a short helper to its end; its standard output.
QByteArray run(const QString &program, const QStringList &args, int *code = nullptr)
{
    QProcess p;
    start_tied(p, program, args);
    p.waitForFinished(60000);
    if (code)
        *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

bool xdotool(const QStringList &args)
{
    int code = -1;
    run(QStringLiteral("xdotool"), args, &code);
    return code == 0;
}

QString cli() { return QStringLiteral(CORVANE_BIN_DIR "/corvane-cli"); }

// The sound samples of a 16-bit mono WAV file.
QByteArray wav_samples(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const qsizetype at = all.indexOf("data");
    return at < 0 ? QByteArray() : all.mid(at + 8);
}

// The line's reading at RATE: the corpus recording, or a synthesised voice without the corpus.
QByteArray line_voice(const Line &line, const QString &work)
{
    const QString corpus =
        QStringLiteral("/work/shared/data/speechocean762-train/") + QLatin1String(line.clip);
    QString source = corpus;
    if (!QFileInfo::exists(corpus)) {
        source = work + QStringLiteral("/espeak.wav");
        run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), source, QString::fromUtf8(line.english)});
    }
    const QString out = work + QStringLiteral("/") + QLatin1String(line.word) + QStringLiteral(".wav");
    run(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-i", source, "-ar",
                                   QString::number(RATE), "-ac", "1", "-c:a", "pcm_s16le", out});
    return wav_samples(out);
}

QString stamp(double s)
{
    const qint64 ms = qRound64(s * 1000);
    return QStringLiteral("%1:%2:%3,%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// talk.mp4 (a still picture and the readings with pauses between) and its two subtitle files,
// named so the program finds them itself. The voices, for the microphone, go to `voices`.
bool make_film(const QString &dir, QList<QByteArray> &voices)
{
    QByteArray track;
    const auto silence = [&track](double s) { track.append(QByteArray(qsizetype(s * RATE) * 2, '\0')); };
    QString en, zh;
    silence(0.8);
    for (int i = 0; i < LINE_COUNT; ++i) {
        const QByteArray voice = line_voice(LINES[i], dir);
        if (voice.size() < RATE)
            return false;
        voices << voice;
        const double start = double(track.size()) / 2 / RATE;
        track.append(voice);
        const double end = double(track.size()) / 2 / RATE;
        const QString times = stamp(start) + QStringLiteral(" --> ") + stamp(end);
        en += QStringLiteral("%1\n%2\n%3\n\n").arg(i + 1).arg(times, QString::fromUtf8(LINES[i].english));
        zh += QStringLiteral("%1\n%2\n%3\n\n").arg(i + 1).arg(times, QString::fromUtf8(LINES[i].chinese));
        silence(i + 1 < LINE_COUNT ? 1.2 : 1.5);
    }
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    const QString wav = dir + QStringLiteral("/track.wav");
    if (!write(wav, audio::wav_bytes(track, RATE)) || !write(dir + QStringLiteral("/talk.en.srt"), en.toUtf8())
        || !write(dir + QStringLiteral("/talk.zh.srt"), zh.toUtf8()))
        return false;
    int code = -1;
    run(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=0x203050:s=1280x720:r=5",
         "-i", wav, "-shortest", "-c:v", "mpeg4", "-c:a", "aac", dir + QStringLiteral("/talk.mp4")},
        &code);
    return code == 0;
}

template <typename T> T *visible_top_level(const QString &object_name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == object_name)
            if (auto *t = qobject_cast<T *>(w))
                return t;
    return nullptr;
}

template <typename T> T *child_by_text(QWidget *root, const QString &text)
{
    if (!root)
        return nullptr;
    for (T *w : root->findChildren<T *>())
        if (w->text() == text || w->toolTip() == text)
            return w;
    return nullptr;
}

// All the text the labels of a widget show.
QString label_text(QWidget *root)
{
    QStringList parts;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->isVisible())
            parts << l->text();
    return parts.join(QLatin1Char('\n'));
}

// Moves the real pointer (the X server sends the motion as for a hand on the mouse).
bool point_at(const QPoint &global)
{
    QCursor::setPos(global);
    return QTest::qWaitFor([&] { return QCursor::pos() == global; }, 5000);
}

// A real click of the left button at the middle of a widget.
bool click(QWidget *w)
{
    return w && point_at(w->mapToGlobal(w->rect().center())) && xdotool({"click", "1"});
}

// Brings a window to the front through the window manager and presses keys there.
bool press(QWidget *window, const QString &keys)
{
    if (!xdotool({"windowactivate", "--sync", QString::number(window->winId())})
        || !QTest::qWaitFor([window] { return window->isActiveWindow(); }, 5000))
        return false;
    return xdotool({"key", "--clearmodifiers", keys});
}

// The English line of the subtitle band, as shown.
QString band_line(QTextBrowser *band)
{
    return band ? band->toPlainText().split(QLatin1Char('\n')).value(0).trimmed() : QString();
}

int line_index(const QString &english)
{
    for (int i = 0; i < LINE_COUNT; ++i)
        if (english == QString::fromUtf8(LINES[i].english))
            return i;
    return -1;
}

// Where the pointer is on a word of the band: the middle of its link.
QPoint word_in_band(QTextBrowser *band, const QString &word)
{
    QWidget *view = band->viewport();
    const auto on_word = [&](int x, int y) {
        return band->anchorAt(QPoint(x, y)).contains(word, Qt::CaseInsensitive);
    };
    for (int y = 1; y < view->height(); y += 2)
        for (int x = 1; x < view->width(); x += 2)
            if (on_word(x, y)) {
                int right = x, bottom = y;
                while (on_word(right + 1, y))
                    ++right;
                while (on_word(x, bottom + 1))
                    ++bottom;
                return view->mapToGlobal(QPoint((x + right) / 2, (y + bottom) / 2));
            }
    return {};
}

// The still picture of the film (0x203050) is on the screen at a point.
bool film_colour_at(const QPoint &global)
{
    const QColor c = QGuiApplication::primaryScreen()
                         ->grabWindow(0, global.x(), global.y(), 1, 1)
                         .toImage()
                         .pixelColor(0, 0);
    return qAbs(c.red() - 0x20) < 16 && qAbs(c.green() - 0x30) < 16 && qAbs(c.blue() - 0x50) < 16;
}

// How many pixels of a screen area (every other row and column) are as light as text.
int bright_pixels(const QRect &area)
{
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                            .toImage();
    int bright = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            bright += shot.pixelColor(x, y).lightness() > 180;
    return bright;
}

// Waits until `where` has kept its value for a second (the program fits the window to the
// picture once the video shows, and the band moves with it).
template <typename F> bool settled(F where)
{
    auto last = where();
    QElapsedTimer still;
    still.start();
    return QTest::qWaitFor(
        [&] {
            if (where() != last) {
                last = where();
                still.restart();
            }
            return still.elapsed() >= 1000;
        },
        LIMIT_MS);
}

// Seconds of "mm:ss / mm:ss" before the slash.
int shown_seconds(const QLabel *time)
{
    const QStringList parts = time->text().split(QLatin1Char('/')).value(0).trimmed().split(QLatin1Char(':'));
    return parts.size() == 2 ? parts[0].toInt() * 60 + parts[1].toInt() : -1;
}

QJsonArray vocabulary_book()
{
    return QJsonDocument::fromJson(run(cli(), {QStringLiteral("vocab"), QStringLiteral("list")})).array();
}

QString runtime_log(const QString &home)
{
    QFile f(home + QStringLiteral("/CorvaneDesktop/logs/runtime.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A window manager announces itself on the root window with a window of its own; one killed
// leaves the announcement behind, naming a window that is gone.
bool window_manager_running()
{
    const QByteArray out = run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
    const qsizetype at = out.indexOf("window id # ");
    if (at < 0)
        return false;
    int code = -1;
    run(QStringLiteral("xprop"), {"-id", QString::fromLatin1(out.mid(at + 12).trimmed()), "_NET_WM_NAME"},
        &code);
    return code == 0;
}

// A window of a process shown on the screen whose title starts with `title`; empty when none
// comes. (xdotool's own name search does not match Chinese titles.)
QString shown_window(qint64 pid, const QString &title)
{
    QString found;
    [[maybe_unused]] const bool shown = QTest::qWaitFor(
        [&] {
            const QByteArray ids =
                run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(pid)});
            for (const QByteArray &id : ids.split('\n'))
                if (!id.isEmpty()
                    && QString::fromUtf8(
                           run(QStringLiteral("xdotool"), {"getwindowname", QString::fromLatin1(id)}))
                           .startsWith(title))
                    found = QString::fromLatin1(id);
            return !found.isEmpty();
        },
        LIMIT_MS);
    return found;
}

class TestLearnerJourney : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void open_film_with_both_subtitles();
    void hover_word_opens_card_beside_it();
    void word_voice_is_heard();
    void add_word_to_book();
    void pause_and_step_lines();
    void shadow_line_through_microphone();
    void ai_answer_survives_next_line();
    void play_again_after_the_end();
    void fullscreen_shows_the_line();
    void close_while_scoring_and_start_again();

private:
    void shoot(const QString &name);
    QLabel *time_label();
    QTextBrowser *band();
    QAbstractButton *card_button(const QString &tip);
    QWidget *card();

    QTemporaryDir dir_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<PulseSink> pulse_;
    std::unique_ptr<FakeAiService> ai_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<MainWindow> window_;
    QProcess window_manager_;
    QList<QByteArray> voices_;
    QString film_;
    int looked_up_line_ = -1;
    bool failed_ = false;
    QMap<QByteArray, QByteArray> saved_env_;
};

void TestLearnerJourney::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one)");
    for (const char *tool : {"xdotool", "openbox", "xprop", "ffmpeg", "pactl"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "CORVANE_VLC_OPTIONS"})
        saved_env_[name] = qgetenv(name);
    home_ = std::make_unique<TempHome>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_->path() + QStringLiteral("/.config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home_->path() + QStringLiteral("/.cache")));
    const QString runtime = home_->path() + QStringLiteral("/.run");
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qunsetenv("CORVANE_VLC_OPTIONS"); // libVLC plays into the test's PulseAudio

    // The offline dictionary's first build takes seconds: it runs while the film is made.
    QProcess dictionary;
    start_tied(dictionary, cli(), {"lookup", "--source", "offline", QString::fromUtf8(LINES[0].word)});
    QVERIFY2(make_film(dir_.path(), voices_), "the film could not be made");
    film_ = dir_.filePath(QStringLiteral("talk.mp4"));

    // A window manager of the test's own on this display, unless one runs already.
    if (!window_manager_running()) {
        start_tied(window_manager_, QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        QVERIFY(QTest::qWaitFor(window_manager_running, LIMIT_MS));
    }
    pulse_ = std::make_unique<PulseSink>(PulseSink::Microphone::pipe);
    QVERIFY2(pulse_->ok(), qPrintable(pulse_->why_not()));

    ai_ = std::make_unique<FakeAiService>();
    ai_->pieces = {"“coach” 在这里是", "教练", "的意思。"};
    const QString closed = closed_base();
    QMap<QString, QString> map;
    for (const char *id : SERVICES)
        map.insert(QString::fromLatin1(id), closed);
    endpoints_ = std::make_unique<EndpointOverrides>(map);
    // The learner set up an AI service; the dictionary and translation have no keys. The word
    // plays only when asked, so what the monitor hears is the button's.
    put_settings({{"ai_provider", "generic"},
                  {"base_url", ai_->base("ok").toStdString()},
                  {"api_key", ai_->key},
                  {"word_auto_pronounce", false}});

    QVERIFY(dictionary.waitForFinished(120000));
    QCOMPARE(dictionary.exitCode(), 0);
}

void TestLearnerJourney::init()
{
    if (failed_)
        QSKIP("an earlier step failed");
}

void TestLearnerJourney::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    failed_ = true;
    dir_.setAutoRemove(false);
    shoot(QStringLiteral("failed-%1").arg(QString::fromLatin1(QTest::currentTestFunction())));
    qWarning("screens and the film are kept in %s", qPrintable(dir_.path()));
}

void TestLearnerJourney::cleanupTestCase()
{
    window_.reset();
    endpoints_.reset();
    ai_.reset();
    pulse_.reset();
    stop(window_manager_);
    home_.reset();
    for (auto it = saved_env_.begin(); it != saved_env_.end(); ++it)
        if (it.value().isNull())
            qunsetenv(it.key().constData());
        else
            qputenv(it.key().constData(), it.value());
}

void TestLearnerJourney::shoot(const QString &name)
{
    QTest::qWait(200); // the last paint reaches the X server
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    screen.save(dir_.filePath(name + QStringLiteral(".png")));
    const QString wanted = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
    if (!wanted.isEmpty())
        screen.save(wanted + QStringLiteral("/journey-") + name + QStringLiteral(".png"));
}

QLabel *TestLearnerJourney::time_label()
{
    if (!window_)
        return nullptr;
    static const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d / \\d\\d:\\d\\d$"));
    for (QLabel *l : window_->findChildren<QLabel *>())
        if (clock.match(l->text()).hasMatch())
            return l;
    return nullptr;
}

QTextBrowser *TestLearnerJourney::band()
{
    return window_ ? window_->findChild<QTextBrowser *>(QStringLiteral("subtitle_label")) : nullptr;
}

QWidget *TestLearnerJourney::card() { return visible_top_level<QWidget>(QStringLiteral("word_card")); }

QAbstractButton *TestLearnerJourney::card_button(const QString &tip)
{
    return child_by_text<QAbstractButton>(card(), tip);
}

void TestLearnerJourney::open_film_with_both_subtitles()
{
    // As `corvane talk.mp4` opens it: the subtitle files beside it load by their names.
    window_ = std::make_unique<MainWindow>(nullptr, std::function<std::unique_ptr<PlayerBackend>()>{}, film_);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QVERIFY(window_->windowTitle().contains(TITLE));
    QVERIFY(band());
    QTRY_COMPARE_WITH_TIMEOUT(band_line(band()), QString::fromUtf8(LINES[0].english), LIMIT_MS);
    QVERIFY(band()->toPlainText().contains(QString::fromUtf8(LINES[0].chinese)));
    QVERIFY(time_label());
    QTRY_VERIFY_WITH_TIMEOUT(shown_seconds(time_label()) >= 1, LIMIT_MS);
    // The picture: the film's colour above the band. The window fits itself to it once it
    // shows, and the band moves with the window.
    QTRY_VERIFY_WITH_TIMEOUT(
        film_colour_at(QPoint(band()->mapToGlobal(band()->rect().center()).x(),
                              (window_->geometry().top() + band()->mapToGlobal(QPoint()).y()) / 2)),
        LIMIT_MS);
    QVERIFY(settled([this] {
        return std::pair(window_->frameGeometry(),
                         QRect(band()->viewport()->mapToGlobal(QPoint(0, 0)), band()->viewport()->size()));
    }));
    shoot(QStringLiteral("1-playing"));
}

void TestLearnerJourney::hover_word_opens_card_beside_it()
{
    // The learner stops on a line to look at a word.
    QVERIFY(press(window_.get(), QStringLiteral("space")));
    if (line_index(band_line(band())) < 0) // stopped between two lines: on to the next
        QVERIFY(press(window_.get(), QStringLiteral("Right")));
    QTRY_VERIFY_WITH_TIMEOUT(line_index(band_line(band())) >= 0, LIMIT_MS);
    looked_up_line_ = line_index(band_line(band()));
    const QString word = QString::fromUtf8(LINES[looked_up_line_].word);
    // The band lays a new line out in more than one pass: aim once the word stays put.
    QVERIFY(settled([&] { return word_in_band(band(), word); }));
    const QPoint on_word = word_in_band(band(), word);
    QVERIFY2(!on_word.isNull(), qPrintable(band()->toPlainText()));
    QVERIFY(point_at(on_word));
    QTRY_VERIFY_WITH_TIMEOUT(card() != nullptr, LIMIT_MS);
    QWidget *shown = card();
    QTRY_VERIFY_WITH_TIMEOUT(label_text(shown).contains(word), LIMIT_MS);

    // The offline dictionary's Chinese for the word, as the command line finds it.
    const QJsonObject entry =
        QJsonDocument::fromJson(run(cli(), {"lookup", "--source", "offline", word})).object();
    const QString gloss = entry.value(QStringLiteral("translation"))
                              .toString()
                              .section(QLatin1Char('\n'), 0, 0)
                              .section(QLatin1Char(' '), 1)
                              .section(QStringLiteral("；"), 0, 0);
    QVERIFY2(!gloss.isEmpty(), qPrintable(QJsonDocument(entry).toJson()));
    QTRY_VERIFY2_WITH_TIMEOUT(label_text(shown).contains(gloss), qPrintable(label_text(shown)), LIMIT_MS);
    shoot(QStringLiteral("2-word-card"));

    // Beside the word, on the screen, and clear of the line it belongs to.
    const QRect frame = shown->frameGeometry();
    const QRect screen = QGuiApplication::screenAt(on_word)->availableGeometry();
    auto *subtitles = qobject_cast<SubtitleLabel *>(band());
    const QRect word_box = subtitles->word_rect_at(on_word);
    const QRect line = subtitles->text_rect();
    const auto shown_rects = [&] {
        const auto r = [](const QRect &q) {
            return QStringLiteral("%1,%2 %3x%4").arg(q.x()).arg(q.y()).arg(q.width()).arg(q.height());
        };
        return QStringLiteral("card %1, word %2, line %3").arg(r(frame), r(word_box), r(line));
    };
    QVERIFY2(!word_box.isEmpty() && line.intersects(word_box), qPrintable(shown_rects()));
    QVERIFY2(screen.contains(frame), qPrintable(shown_rects()));
    QVERIFY2(!frame.intersects(line), qPrintable(shown_rects()));
    QVERIFY2(frame.left() <= word_box.center().x() && word_box.center().x() <= frame.right(),
             qPrintable(shown_rects()));
    QVERIFY2(qMin(qAbs(frame.bottom() - line.top()), qAbs(frame.top() - line.bottom())) < 40,
             qPrintable(shown_rects()));
}

void TestLearnerJourney::word_voice_is_heard()
{
    QVERIFY(pulse_->start_recording());
    QAbstractButton *speaker = card_button(QStringLiteral("播放发音"));
    QVERIFY(speaker);
    QVERIFY(click(speaker));
    QVERIFY2(QTest::qWaitFor(
                 [this] {
                     int heard = 0;
                     for (int ms : PulseSink::loud_stretches_ms(pulse_->recorded_so_far()))
                         heard += ms;
                     return heard >= 150;
                 },
                 LIMIT_MS),
             "nothing was heard on the sink");
    pulse_->stop_recording();
}

void TestLearnerJourney::add_word_to_book()
{
    QVERIFY(card());
    QAbstractButton *add = card_button(QStringLiteral("添加到生词本"));
    QVERIFY(add);
    QVERIFY(click(add));
    const QString word = QString::fromUtf8(LINES[looked_up_line_].word);
    QJsonObject saved;
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QJsonValue &v : vocabulary_book())
                if (v.toObject().value(QStringLiteral("word")).toString() == word)
                    saved = v.toObject();
            return !saved.isEmpty();
        },
        LIMIT_MS));
    const QString text = QString::fromUtf8(QJsonDocument(saved).toJson());
    QVERIFY2(text.contains(QString::fromUtf8(LINES[looked_up_line_].english)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("talk.mp4")), qPrintable(text));
}

void TestLearnerJourney::pause_and_step_lines()
{
    // Away from the card, it closes; the film stays where it stopped.
    QVERIFY(point_at(window_->mapToGlobal(QPoint(window_->width() / 2, 60))));
    QTRY_VERIFY_WITH_TIMEOUT(card() == nullptr, LIMIT_MS);
    const QString stopped_at = time_label()->text();
    QTest::qWait(1500);
    QCOMPARE(time_label()->text(), stopped_at);

    const int here = line_index(band_line(band()));
    QCOMPARE(here, looked_up_line_);
    const int next = here + 1 < LINE_COUNT ? here + 1 : here - 1;
    QVERIFY(press(window_.get(), next > here ? QStringLiteral("Right") : QStringLiteral("Left")));
    QTRY_COMPARE_WITH_TIMEOUT(line_index(band_line(band())), next, LIMIT_MS);
    QVERIFY(press(window_.get(), next > here ? QStringLiteral("Left") : QStringLiteral("Right")));
    QTRY_COMPARE_WITH_TIMEOUT(line_index(band_line(band())), here, LIMIT_MS);
    shoot(QStringLiteral("5-stepped-back"));
}

void TestLearnerJourney::shadow_line_through_microphone()
{
    const int line = line_index(band_line(band()));
    QVERIFY(line >= 0);
    QVERIFY(press(window_.get(), QStringLiteral("shift+space")));
    QDialog *panel = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((panel = visible_top_level<QDialog>(QStringLiteral("pronunciation_panel"))),
                             LIMIT_MS);
    QAbstractButton *record = child_by_text<QAbstractButton>(panel, QStringLiteral("按住录音 / 点击开始"));
    QVERIFY(record);
    QVERIFY(click(record));
    QTRY_VERIFY_WITH_TIMEOUT(record->text().startsWith(QStringLiteral("录音中")), LIMIT_MS);
    // The learner reads the line into the microphone, then stops talking.
    pulse_->say(voices_[line]);
    QLabel *total = child_by_text<QLabel>(panel, QStringLiteral("总分：-"));
    QVERIFY(total);
    static const QRegularExpression scored(QStringLiteral("^总分：\\d+$"));
    QTRY_VERIFY2_WITH_TIMEOUT(
        scored.match(total->text()).hasMatch(),
        qPrintable(label_text(panel) + QLatin1Char('\n') + panel->findChild<QTextEdit *>()->toPlainText()),
        90000);
    QVERIFY(total->text().mid(3).toInt() > 0);
    QLabel *words = panel->findChild<QLabel *>(QStringLiteral("scored_sentence"));
    QVERIFY(words && words->text().contains(QString::fromUtf8(LINES[line].word), Qt::CaseInsensitive));
    shoot(QStringLiteral("6-scored"));
    QVERIFY(press(panel, QStringLiteral("Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), LIMIT_MS);
}

void TestLearnerJourney::ai_answer_survives_next_line()
{
    QWidget *sidebar = window_->findChild<QWidget *>(QStringLiteral("ai_sidebar"));
    QVERIFY(sidebar && sidebar->isVisible());
    // The quick question's own 发送, beside its list (the free question has another).
    QComboBox *quick = sidebar->findChild<QComboBox *>();
    QVERIFY(quick);
    QAbstractButton *send = nullptr;
    for (QAbstractButton *b :
         quick->parentWidget()->findChildren<QAbstractButton *>(Qt::FindDirectChildrenOnly))
        if (b->text() == QStringLiteral("发送"))
            send = b;
    QVERIFY(send);
    QVERIFY(click(send));
    QTextEdit *answer = nullptr;
    for (QTextEdit *view : sidebar->findChildren<QTextEdit *>())
        if (view->placeholderText() == QStringLiteral("AI 回复将显示在这里..."))
            answer = view;
    QVERIFY(answer);
    const QString said = QString::fromStdString(ai_->pieces[0] + ai_->pieces[1] + ai_->pieces[2]);
    QTRY_VERIFY2_WITH_TIMEOUT(answer->toPlainText().contains(said), qPrintable(answer->toPlainText()),
                              LIMIT_MS);

    const QString before = band_line(band());
    QVERIFY(press(window_.get(), QStringLiteral("space")));
    QTRY_VERIFY_WITH_TIMEOUT(line_index(band_line(band())) >= 0 && band_line(band()) != before, LIMIT_MS);
    QVERIFY2(answer->toPlainText().contains(said), qPrintable(answer->toPlainText()));
    QVERIFY(answer->isVisible());
    shoot(QStringLiteral("7-answer-kept"));
}

void TestLearnerJourney::play_again_after_the_end()
{
    // A click near the end of the bar; the film runs out.
    QSlider *bar = nullptr;
    for (QSlider *s : window_->findChildren<QSlider *>())
        if (s->isVisible() && s->orientation() == Qt::Horizontal && (!bar || s->width() > bar->width()))
            bar = s;
    QVERIFY(bar);
    QVERIFY(point_at(bar->mapToGlobal(QPoint(bar->width() * 97 / 100, bar->height() / 2))));
    QVERIFY(xdotool({"click", "1"}));
    const QString total = time_label()->text().section(QLatin1Char('/'), 1).trimmed();
    QTRY_COMPARE_WITH_TIMEOUT(time_label()->text().section(QLatin1Char('/'), 0, 0).trimmed(), total,
                              LIMIT_MS);
    const int ended_at = shown_seconds(time_label());
    QTest::qWait(1000); // ended: nothing moves
    QCOMPARE(shown_seconds(time_label()), ended_at);

    QVERIFY(press(window_.get(), QStringLiteral("space")));
    // Plays again from the start: the clock leaves the end and then goes on.
    QTRY_VERIFY_WITH_TIMEOUT(shown_seconds(time_label()) < ended_at, LIMIT_MS);
    const int restarted = shown_seconds(time_label());
    QTRY_VERIFY_WITH_TIMEOUT(shown_seconds(time_label()) > restarted, LIMIT_MS);
}

void TestLearnerJourney::fullscreen_shows_the_line()
{
    QTRY_VERIFY_WITH_TIMEOUT(line_index(band_line(band())) >= 0, LIMIT_MS);
    QVERIFY(press(window_.get(), QStringLiteral("space"))); // stays on this line
    const QString line = band_line(band());
    QVERIFY(press(window_.get(), QStringLiteral("f")));
    const QRect screen = window_->screen()->geometry();
    QTRY_COMPARE_WITH_TIMEOUT(window_->geometry(), screen, LIMIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(band()->isVisible() && band()->window() != window_.get(), LIMIT_MS);
    QWidget *floating = band()->window();
    QCOMPARE(band_line(band()), line);
    // Over the bottom of the picture, on the screen, in front of the video.
    const QRect placed = floating->frameGeometry();
    QVERIFY(screen.contains(placed));
    QVERIFY(placed.top() > screen.center().y());
    // The film fills the screen behind the band, and the band's text is drawn over it.
    QTRY_VERIFY2_WITH_TIMEOUT(film_colour_at(screen.center()), "no picture in fullscreen", LIMIT_MS);
    const QRect text = band()->viewport()->geometry().translated(band()->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY2_WITH_TIMEOUT(bright_pixels(text) > 50, "no subtitle text on the screen", LIMIT_MS);
    shoot(QStringLiteral("9-fullscreen"));
    QVERIFY(press(window_.get(), QStringLiteral("Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(window_->geometry() != screen, LIMIT_MS);
}

void TestLearnerJourney::close_while_scoring_and_start_again()
{
    if (window_)
        window_->close();
    window_.reset();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcessEnvironment slow = env;
    // A wide search makes the scoring take seconds, so the close always finds it running.
    slow.insert(QStringLiteral("CORVANE_SPHINX_OPTIONS"),
                QStringLiteral("-beam 1e-80 -wbeam 1e-60 -pbeam 1e-80 -maxhmmpf -1 -maxwpf -1"));
    const QString program = QStringLiteral(CORVANE_BIN_DIR "/corvane");

    QProcess first;
    first.setProcessEnvironment(slow);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    start_tied(first, program, {film_});
    QVERIFY(first.waitForStarted());
    auto end_first = qScopeGuard([&first] { stop(first); });
    const QString main = shown_window(first.processId(), TITLE);
    QVERIFY(!main.isEmpty());
    // Shadowing needs a line on screen; before the first one the key only says so.
    QString panel;
    QVERIFY(QTest::qWaitFor(
        [&] {
            xdotool({"windowactivate", "--sync", main});
            xdotool({"key", "--clearmodifiers", "shift+space"});
            panel = shown_window(first.processId(), QStringLiteral("跟读打分"));
            return !panel.isEmpty();
        },
        LIMIT_MS));
    QVERIFY(xdotool({"windowactivate", "--sync", panel}));
    QVERIFY(xdotool({"key", "--clearmodifiers", "space"}));
    shoot(QStringLiteral("10-recording"));
    pulse_->say(voices_[0]);
    const bool scoring = QTest::qWaitFor(
        [&] { return runtime_log(home_->path()).contains(QStringLiteral("[跟读] 开始评分")); }, 90000);
    if (!scoring) {
        shoot(QStringLiteral("10-not-scoring"));
        QFile log(dir_.filePath(QStringLiteral("10-runtime.log")));
        if (log.open(QIODevice::WriteOnly))
            log.write(runtime_log(home_->path()).toUtf8());
    }
    QVERIFY2(scoring, "the take was never scored (the program's log is kept beside the screens)");
    QVERIFY(xdotool({"windowactivate", "--sync", main}));
    QVERIFY(xdotool({"key", "--clearmodifiers", "alt+F4"}));
    const bool still_scoring = !runtime_log(home_->path()).contains(QStringLiteral("[跟读] 评分完成"));

    // At once, as an impatient learner does: the program comes back.
    QProcess second;
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    start_tied(second, program, {});
    QVERIFY(second.waitForStarted());
    auto end_second = qScopeGuard([&second] { stop(second); });
    QVERIFY2(first.waitForFinished(LIMIT_MS), "the closed program did not end");
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QVERIFY2(still_scoring, "the scoring ended before the close: the step proved nothing");
    QVERIFY2(!shown_window(second.processId(), TITLE).isEmpty(), "the new start shows no window");
    QCOMPARE(second.state(), QProcess::Running);
    shoot(QStringLiteral("10-back"));
    ::kill(pid_t(second.processId()), SIGTERM);
    QVERIFY(second.waitForFinished(LIMIT_MS));
    QCOMPARE(second.exitCode(), 0);
}

} // namespace learner_journey

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    learner_journey::TestLearnerJourney t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_learner_journey_xvfb.moc"
