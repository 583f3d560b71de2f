#include "app_startup.h"
#include "storage/settings.h"
#include "storage/settings_store.h"

#include "player/core/video_output_warmup.h"
#include "ui/app_window.h"
#include "ui/desktop/qt_chinese.h"
#include "ui/study_logic.h"
#include "utils/app_info.h"
#include "utils/app_temp.h"
#include "utils/crash_handler.h"
#include "utils/paths.h"
#include "utils/runtime_log.h"
#include "utils/single_instance.h"
#include "utils/worker.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_terminate_signal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

// SIGTERM (logout, `kill`) and SIGINT close the window the normal way, so the study state
// is saved and the temporary folder emptied.
void route_terminate_signals_to(QWidget *window)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte;
        [[maybe_unused]] auto n = ::read(g_signal_pipe[0], &byte, 1);
        window->close();
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = on_terminate_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

// Absolute, because a running instance that receives them has a working folder of its own.
QStringList file_arguments(const QStringList &arguments)
{
    QStringList files;
    for (const QString &arg : arguments) {
        if (!arg.startsWith(QLatin1Char('-')) && QFileInfo(arg).isFile())
            files << QFileInfo(arg).absoluteFilePath();
    }
    return files;
}

} // namespace

bool hand_off_to_running_instance(const QStringList &arguments)
{
    return single_instance::hand_off(single_instance::socket_path(), file_arguments(arguments));
}

void prepare_process()
{
    // Helpers shipped beside the program (ffmpeg, the extractor) win over the system's; the
    // working folder is never searched.
    qputenv("PATH", helper_search_path(qgetenv("PATH"), own_program_dir()));
    // The previous run's log is kept as runtime.log.1 when that run did not close.
    setup_runtime_log();
    // The failure handler lives in CorvaneApplication::notify, created in run_gui.
    apply_proxy_setting();
}

int run_gui(int &argc, char **argv)
{
    apply_proxy_setting();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    CorvaneApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(APP_NAME_QT));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(app_version_number()));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_DESKTOP_ID));
    const QIcon icon(QStringLiteral(":/assets/icon.png"));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    install_qt_chinese();
    // The settings were read at start (the proxy choice); from here on a change another process
    // makes is read on a worker and the interface hears of it, instead of parsing on this thread.
    SettingsStore::instance().set_interface_thread(app.thread());

    // main handed the files to a running instance if there was one; this start is the instance.
    const QStringList open_files = file_arguments(QCoreApplication::arguments().mid(1));
    SingleInstanceServer instance;
    instance.listen(single_instance::socket_path());

    _setup_app_temp();
    _start_temp_janitor();
    _cleanup_stale_temp();

    // No splash: the main window is mapped about a tenth of a second after start, and a splash
    // cost a fifth of that before the window could be built, then sat on top of it for 1.2 s.
    // `corvane VIDEO` plays that video instead of the last one. Subtitle files follow once the
    // window stands, so a subtitle alone lands on the restored video; a second video is ignored.
    QString open_file;
    QStringList later;
    for (const QString &file : open_files) {
        if (study::is_subtitle_file(file))
            later << file;
        else if (open_file.isEmpty())
            open_file = file;
    }
    const std::unique_ptr<AppWindow> app_window = make_app_window(open_file);
    AppWindow *handed_to = app_window.get();
    QMainWindow *window = app_window->widget();
    if (!later.isEmpty())
        QTimer::singleShot(0, window, [handed_to, later] { handed_to->open_handed_files(later); });
    QObject::connect(&instance, &SingleInstanceServer::files_received, window,
                     [handed_to](const QStringList &files) { handed_to->open_handed_files(files); });
    instance.stop_when_closing(window);
    route_terminate_signals_to(window);
    window->show();
    // After the show: started before, its loading held the window back by as much as it saved.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        warm_up_video_output();

    const int code = app.exec();
    instance.stop();
    finish_background_work(code, _cleanup_app_temp_on_exit);
    return code;
}
