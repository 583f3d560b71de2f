// Live subtitles end to end with no network: a video made here (a colour picture and
// synthesised speech of known sentences at known times) is recognised window by window by
// the built-in recogniser and translated through a translation service faked on loopback.
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/translation/baidu_translate.h"
#include "learning/translation/translation_engine.h"
#include "models/model_registry.h"
#include "recognition/word_error_rate.h"
#include "storage/settings.h"
#include "subtitles/live_subtitle_manager.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using Json = nlohmann::ordered_json;

namespace {

struct Spoken {
    double at; // seconds into the video
    const char *text;
};

// Two sentences in each of the two windows of a 30-second video.
const Spoken SPOKEN[] = {
    {1.0, "The weather is nice today."},
    {7.0, "I would like a cup of coffee."},
    {16.0, "She reads a book every night."},
    {22.0, "We are going to the park."},
};
constexpr double VIDEO_SECONDS = 30.0;

bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        qWarning().noquote() << program << args.join(' ') << p.readAllStandardError();
        return false;
    }
    return true;
}

double wav_seconds(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? double(f.size() - 44) / (8000 * 2) : 0.0;
}

} // namespace

class TestLiveSubtitlesOffline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void video_gets_translated_live_subtitles();

private:
    QString make_video();

    LoopbackServer baidu_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> models_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    QList<double> lengths_;
};

void TestLiveSubtitlesOffline::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("flite")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        QSKIP("flite and ffmpeg are needed to make the test video");
    baidu_.http.Get("/api/trans/vip/translate", [](const httplib::Request &req, httplib::Response &res) {
        const std::string q = req.get_param_value("q");
        res.set_content(Json{{"trans_result", Json::array({{{"src", q}, {"dst", "中:" + q}}})}}.dump(),
                        "application/json");
    });
    baidu_.start();
    home_ = std::make_unique<TempHome>();
    // No Whisper model anywhere: the local engine is the built-in recogniser.
    models_ = std::make_unique<QTemporaryDir>();
    model_registry::set_model_roots(model_registry::ModelRoots{models_->path(), models_->path()});
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(baidu_translate::SERVICE_ID), baidu_);
    update_settings([](Settings &s) {
        s["speech_engine"] = "local";
        s["translation_engine"] = "baidu";
        s["baidu_translate_app_id"] = "app-1";
        s["baidu_translate_secret"] = "secret-2";
    });
    translation_engine::_clear_rests();
}

void TestLiveSubtitlesOffline::cleanupTestCase()
{
    endpoints_.reset();
    model_registry::set_model_roots(std::nullopt);
    models_.reset();
    home_.reset();
}

QString TestLiveSubtitlesOffline::make_video()
{
    const QString dir = home_->path();
    QStringList args{"-hide_banner", "-loglevel",
                     "error",        "-y",
                     "-f",           "lavfi",
                     "-i",           QStringLiteral("color=c=navy:s=320x240:r=10:d=%1").arg(VIDEO_SECONDS)};
    QStringList mix;
    int i = 0;
    for (const Spoken &s : SPOKEN) {
        const QString wav = dir + QStringLiteral("/s%1.wav").arg(i);
        if (!run(QStringLiteral("flite"), {"-t", QString::fromUtf8(s.text), "-o", wav}))
            return {};
        lengths_.append(wav_seconds(wav));
        args << "-i" << wav;
        const int delay = int(s.at * 1000);
        mix << QStringLiteral("[%1:a]adelay=%2:all=1[a%1]").arg(i + 1).arg(delay);
        ++i;
    }
    QString inputs;
    for (int k = 1; k <= i; ++k)
        inputs += QStringLiteral("[a%1]").arg(k);
    mix << inputs + QStringLiteral("amix=inputs=%1:normalize=0,apad[aout]").arg(i);
    const QString video = dir + QStringLiteral("/talk.mp4");
    args << "-filter_complex" << mix.join(';') << "-map"
         << "0:v"
         << "-map"
         << "[aout]"
         << "-t" << QString::number(VIDEO_SECONDS) << "-c:v"
         << "mpeg4"
         << "-c:a"
         << "aac" << video;
    return run(QStringLiteral("ffmpeg"), args) ? video : QString();
}

void TestLiveSubtitlesOffline::video_gets_translated_live_subtitles()
{
    const QString video = make_video();
    QVERIFY(!video.isEmpty());
    LiveSubtitleManager manager(video, VIDEO_SECONDS);
    word_error_rate::Count total;
    for (int window = 0; window < 2; ++window) {
        QElapsedTimer clock;
        clock.start();
        const live_subtitles::Lines lines = manager.recognize_window(window);
        // A figure for the record, not a limit: how long a window takes from its start to its lines.
        qInfo("window %d recognised and translated in %lld ms", window, clock.elapsed());
        QCOMPARE(lines.size(), 5);
        QVERIFY(manager.window_cached(window));
        QStringList heard;
        for (const live_subtitles::Line &line : lines) {
            if (!line.english.isEmpty() && !heard.contains(line.english))
                heard << line.english;
            QCOMPARE(line.chinese, line.english.isEmpty() ? QString() : QStringLiteral("中:") + line.english);
        }
        QStringList said;
        for (int k = 0; k < int(std::size(SPOKEN)); ++k) {
            const Spoken &s = SPOKEN[k];
            if (LiveSubtitleManager::window_index_of_segment(LiveSubtitleManager::segment_index(s.at))
                != window)
                continue;
            said << QString::fromUtf8(s.text);
            // The sentence is on screen while it is spoken: the segment under its middle has it.
            const auto shown = manager.get_subtitle(s.at + lengths_[k] / 2);
            QVERIFY(shown);
            QVERIFY2(!shown->first.isEmpty(), s.text);
        }
        const auto c = word_error_rate::count(said.join(' '), heard.join(' '));
        qInfo().noquote() << "window" << window << "said:" << said.join(' ')
                          << "| heard:" << heard.join(" / ");
        total += c;
    }
    qInfo("word error rate %.1f %% (%d of %d words)", total.rate() * 100, total.errors,
          total.reference_words);
    QVERIFY2(total.rate() <= 0.25, qPrintable(QString::number(total.rate())));
}

QTEST_GUILESS_MAIN(TestLiveSubtitlesOffline)
#include "test_live_subtitles_offline.moc"
