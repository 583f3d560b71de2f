// The program quit while work runs on other threads: a live-subtitle window being recognised by
// the built-in recogniser, an AI answer streaming in and a model download. The test starts
// itself again as that program (one child per run), so a crash during the child's exit, when
// static objects are destroyed, shows as the child's exit status.
#include "fakes/fake_ai_service.h"
#include "fakes/fake_model_hub.h"
#include "fakes/fake_player.h"
#include "fakes/service_env.h"
#include "models/model_download.h"
#include "models/model_download_task.h"
#include "models/model_registry.h"
#include "storage/settings.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/panels/ai_sidebar.h"
#include "utils/app_temp.h"
#include "utils/worker.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace model_download;

namespace {

constexpr char CHILD_SWITCH[] = "--quit-while-busy";
constexpr int RUNS = 20;

// The program's side: starts the three kinds of work, closes the window `quit_after_ms` after
// the first recognition window started, and ends the way the program does.
int run_busy_program(int argc, char **argv, const QString &media, int quit_after_ms)
{
    QApplication app(argc, argv);
    QTemporaryDir models;
    model_registry::set_model_roots(model_registry::ModelRoots{models.filePath(QStringLiteral("program")),
                                                               models.filePath(QStringLiteral("res"))});
    FakeAiService ai;
    FakeModelHub hub;
    hub.put(WHISPER_REPO, QStringLiteral("ggml-tiny.en.bin"), FakeModelHub::make_body(400000));
    hub.script({FakeModelHub::Fault::Stall});
    EndpointOverrides endpoints(
        QMap<QString, QString>{{HF_SERVICE, hub.base()}, {HF_MIRROR_SERVICE, hub.base()}});
    put_settings({{"ai_provider", "generic"},
                  {"base_url", ai.base("endless").toStdString()},
                  {"api_key", ai.key},
                  {"speech_engine", "builtin"}});

    FakePlayer *player = nullptr;
    MainWindow window(nullptr, fake_player_factory(&player));
    window.show();
    window.playback()->play_video(media, QFileInfo(media).fileName());
    player->length = 30000;
    player->time = 1000;
    window.toggle_live_subtitle(true);
    window.update_subtitle();
    auto *sidebar = static_cast<AiSidebar *>(window.ai_sidebar);
    sidebar->question_edit->setText(QStringLiteral("What does this line mean?"));
    sidebar->send_free_question();
    start_download(QStringLiteral("whisper:tiny.en"), download_job(QStringLiteral("whisper:tiny.en"), false));
    if (tracked_count() == 0 || !sidebar->is_streaming())
        return 3; // the work never started: the run would prove nothing
    QTimer::singleShot(quit_after_ms, &window, &QWidget::close);

    const int code = app.exec();
    finish_background_work(code, _cleanup_app_temp_on_exit, 1000);
    hub.release_stall();
    return code;
}

} // namespace

class TestExitWithWork : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void quitting_mid_work_never_crashes();

private:
    QTemporaryDir dir_;
    QString media_;
};

void TestExitWithWork::initTestCase()
{
    // Thirty seconds of loud noise: never skipped as silence, so every window is decoded.
    media_ = dir_.filePath(QStringLiteral("noise.wav"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            "anoisesrc=a=0.3:d=30", "-ar", "16000", "-ac", "1", media_});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
}

void TestExitWithWork::quitting_mid_work_never_crashes()
{
    for (int run = 0; run < RUNS; ++run) {
        QTemporaryDir home;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        // A wide search makes each decode last seconds, so the quit always finds one running.
        env.insert(QStringLiteral("CORVANE_SPHINX_OPTIONS"),
                   QStringLiteral("-beam 1e-80 -wbeam 1e-60 -pbeam 1e-80 -maxhmmpf -1 -maxwpf -1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int quit_after_ms = 100 + (run % 5) * 250;
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(CHILD_SWITCH), media_, QString::number(quit_after_ms)});
        QVERIFY(child.waitForStarted());
        QVERIFY2(child.waitForFinished(60000), qPrintable(QStringLiteral("run %1 did not end").arg(run)));
        QVERIFY2(
            child.exitStatus() == QProcess::NormalExit,
            qPrintable(
                QStringLiteral("run %1 crashed on exit (quit after %2 ms)").arg(run).arg(quit_after_ms)));
        QCOMPARE(child.exitCode(), 0);
    }
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], CHILD_SWITCH) == 0)
        return run_busy_program(argc, argv, QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    QCoreApplication app(argc, argv);
    TestExitWithWork test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_exit_with_work.moc"
