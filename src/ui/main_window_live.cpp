// Live subtitles: switching them on and off, following the video that is open, which
// recognition window is worked on when, and where each line goes (the band, the AI companion,
// the shadowing panel). The recognition itself is LiveSubtitleManager's, on background workers.
#include "ui/controllers/line_pause_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include "models/model_registry.h"
#include "player/core/stream_relay.h"
#include "recognition/speech_recognition.h"
#include "storage/settings.h"
#include "subtitles/live_subtitle_manager.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"
#include "utils/app_error.h"
#include "utils/worker.h"

#include <QAction>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>

namespace {

constexpr int MAX_RUNNING_WINDOWS = 2;
// Remembered once the learner chose the built-in recogniser in the model offer.
constexpr const char *BUILTIN_CHOSEN_KEY = "live_builtin_recognizer";

bool live_is_network(const QString &path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

QString live_engine_name(const QString &engine)
{
    if (engine == QLatin1String("xfyun_rt"))
        return QStringLiteral("讯飞实时转写大模型");
    if (engine == QLatin1String("xfyun_si"))
        return QStringLiteral("讯飞同声传译");
    if (engine == QLatin1String("deepgram"))
        return QStringLiteral("Deepgram");
    return QStringLiteral("在线引擎");
}

QString live_start_message(const QString &engine, bool whisper_ready)
{
    if (!live_subtitles::is_local_engine(engine))
        return QStringLiteral("实时字幕已开启，使用 %1，首次识别需要联网，请稍候")
            .arg(live_engine_name(engine));
    if (engine == QLatin1String("whisper") || (engine != QLatin1String("builtin") && whisper_ready))
        return QStringLiteral("实时字幕已开启，首次识别会加载 Whisper 模型，请稍候");
    return QStringLiteral("实时字幕已开启，使用内置识别，请稍候");
}

} // namespace

void MainWindow::toggle_live_subtitle(bool on)
{
    if (on)
        _start_live_subtitle();
    else
        _stop_live_subtitle();
}

bool MainWindow::_live_local_engine_ready()
{
    if (model_registry::is_whisper_installed() || setting_bool(load_settings(), BUILTIN_CHOSEN_KEY, false))
        return true;
    act_live_subtitle->setChecked(false);
    QMessageBox box(
        QMessageBox::Question, QStringLiteral("需要下载本地模型"),
        QStringLiteral("本地实时字幕需要 Whisper 语音识别模型（可选大小，最小 72MB），尚未下载。\n"
                       "是否现在去下载？（也可在设置里把识别引擎切换到在线：讯飞/Deepgram）"),
        QMessageBox::NoButton, this);
    QPushButton *yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
    QPushButton *builtin = box.addButton(QStringLiteral("使用内置识别"), QMessageBox::AcceptRole);
    box.setDefaultButton(yes);
    box.exec();
    if (box.clickedButton() == yes) {
        show_model_download();
        return false;
    }
    if (box.clickedButton() != builtin)
        return false;
    update_settings([](Settings &s) { s[BUILTIN_CHOSEN_KEY] = true; });
    act_live_subtitle->setChecked(true);
    return true;
}

MainWindow::LiveSource MainWindow::_live_source() const
{
    LiveSource out;
    out.source = _session->video_address();
    if (out.source.isEmpty()) {
        out.problem = QStringLiteral("请先打开一个视频");
        return out;
    }
    if (live_is_network(_session->video_path())) {
        out.source = get_asr_source().value_or(QString());
        if (out.source.isEmpty()) {
            out.problem = QStringLiteral("网络视频尚未就绪，请等几秒后再试");
            out.later = true;
            return out;
        }
    } else if (!QFileInfo::exists(out.source)) {
        out.problem = QStringLiteral("视频文件不存在：%1").arg(_session->video_path());
        out.warning = true;
        return out;
    }
    out.duration = video->duration();
    if (out.duration <= 0) {
        out.problem = QStringLiteral("视频尚未就绪，请等几秒后再试");
        out.later = out.warning = true;
    }
    return out;
}

void MainWindow::_start_live_subtitle()
{
    const auto refuse = [this](QMessageBox::Icon icon, const QString &text) {
        act_live_subtitle->setChecked(false);
        QMessageBox(icon, QStringLiteral("提示"), text, QMessageBox::Ok, this).exec();
    };
    const LiveSource source = _live_source();
    if (!source.problem.isEmpty())
        return refuse(source.warning ? QMessageBox::Warning : QMessageBox::Information, source.problem);
    const QString engine = speech_recognition::current_engine();
    const bool whisper_ready = model_registry::is_whisper_installed();
    if (engine == QLatin1String("local") && !_live_local_engine_ready())
        return;
    try {
        _make_live_manager();
    } catch (...) {
        const QString message = current_exception_message();
        act_live_subtitle->setChecked(false);
        QMessageBox::warning(this, QStringLiteral("实时字幕启动失败"),
                             QStringLiteral("启动实时字幕时出错：\n%1").arg(message));
        show_status(QStringLiteral("实时字幕启动失败：%1").arg(message), 5000);
        return;
    }
    _live_on = true;
    show_status(live_start_message(engine, whisper_ready), 5000);
    // At once, paused or not: the first window starts at the playing position.
    _refresh_live_subtitle();
}

bool MainWindow::_make_live_manager()
{
    const LiveSource source = _live_source();
    if (source.later)
        return false;
    if (!source.problem.isEmpty())
        throw AppError(source.problem);
    _live_manager = std::make_shared<LiveSubtitleManager>(
        source.source, source.duration,
        _live_services ? _live_services() : live_subtitles::default_services());
    _live_video = _session->video_path();
    _live_video_address = _session->video_address();
    _live_translation_told = false;
    std::shared_ptr<LiveSubtitleManager> manager = _live_manager;
    track(new Worker([manager] {
        manager->prepare();
        return QVariant();
    }))->start();
    return true;
}

void MainWindow::_reset_live_manager()
{
    _live_manager.reset();
    ++_live_serial;
    _live_running = 0;
    _live_video.reset();
    _live_video_address.clear();
    if (_live_shown) {
        _live_shown.reset();
        _show_live_line({}, {});
    }
}

void MainWindow::_stop_live_subtitle()
{
    // Windows still being recognised run to their end; their results no longer match.
    _live_on = false;
    _reset_live_manager();
    act_live_subtitle->setChecked(false);
    show_status(QStringLiteral("实时字幕已关闭"), 2000);
}

void MainWindow::_give_up_live(const QString &reason)
{
    _live_on = false;
    _reset_live_manager();
    act_live_subtitle->setChecked(false);
    show_status(reason, 15000);
}

std::optional<SubtitleCue> MainWindow::_live_cue(int index) const
{
    if (!_live_manager || index < 0)
        return std::nullopt;
    const auto [start, end] = _live_manager->segment_range(index);
    if (start >= end)
        return std::nullopt;
    SubtitleCue cue{index, start, end, {}, {}};
    if (const auto line = _live_manager->line_at(start)) {
        cue.text = line->english;
        cue.translation = line->chinese;
    }
    return cue;
}

void MainWindow::_show_live_line(const QString &english, const QString &chinese)
{
    subtitle_label->set_subtitle(english, chinese);
    // The AI companion and an open shadowing panel follow the line on screen.
    _session->announce_sentence(english, chinese);
}

void MainWindow::_refresh_live_subtitle()
{
    if (!_live_on)
        return;
    // Another video (or the same link resolved anew): the old lines go, recognition starts
    // over at the new video's own position once it has loaded.
    if (_live_manager
        && (_live_video != _session->video_path() || _live_video_address != _session->video_address()))
        _reset_live_manager();
    try {
        if (!_live_manager && !_make_live_manager())
            return;
    } catch (...) {
        return _give_up_live(QStringLiteral("实时字幕已关闭：%1").arg(current_exception_message()));
    }
    const double t = video->current_time() + _session->subtitle_offset();
    const int index = LiveSubtitleManager::segment_index(t);
    const std::optional<live_subtitles::Line> line = _live_manager->line_at(t);
    // Every tick, so stepping, looping and shadowing act on what is under the playhead: the
    // line while its speech lasts, else the 3-second segment.
    const auto [start, end] = _live_manager->segment_range(index);
    _session->set_current_cue(line ? SubtitleCue{index, line->start, line->end, line->english, line->chinese}
                                   : SubtitleCue{index, start, end, {}, {}});
    // A line is on screen from its speech's start to its end, never past it.
    _line_pause->set_live_line(line ? std::optional<SubtitleCue>(
                                   SubtitleCue{index, line->start, line->end, line->english, line->chinese})
                                    : std::nullopt);
    if (line != _live_shown) {
        _live_shown = line;
        _show_live_line(line ? line->english : QString(), line ? line->chinese : QString());
    }
    // Until the playing position is known its window has the machine to itself, so the first
    // line (after switching on, a seek or another video) comes as soon as it can.
    const int slots = _live_manager->covered(t) ? MAX_RUNNING_WINDOWS : 1;
    while (_live_running < slots) {
        const std::optional<live_subtitles::Span> window = _live_manager->claim_window(t);
        if (!window)
            break;
        _run_live_window(*window);
    }
}

void MainWindow::_run_live_window(live_subtitles::Span window)
{
    ++_live_running;
    const int serial = _live_serial;
    std::shared_ptr<LiveSubtitleManager> manager = _live_manager;
    auto *worker = track(new Worker(
        [manager, window] { return QVariant::fromValue(manager->recognize_window(window).has_value()); }));
    connect(worker, &QThread::finished, this, [this, serial] {
        if (serial != _live_serial)
            return;
        --_live_running;
        _after_live_window();
    });
    worker->start();
}

void MainWindow::_after_live_window()
{
    if (!_live_manager)
        return;
    // Said once, on the status line; nothing more is asked of what cannot answer.
    if (const auto reason = _live_manager->stopped())
        return _give_up_live(*reason);
    if (const auto failure = _live_manager->translation_failure(); failure && !_live_translation_told) {
        _live_translation_told = true;
        show_status(*failure, 15000);
    }
    // A line that just came shows at once, and the next window is asked for (also while paused).
    _refresh_live_subtitle();
}
