// Live subtitles: switching them on and off, which recognition window is worked on when,
// and where each result goes (the band, the AI companion, the shadowing panel). The
// recognition itself is LiveSubtitleManager's, on background workers.
#include "ui/main_window.h"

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

void MainWindow::_start_live_subtitle()
{
    const auto refuse = [this](QMessageBox::Icon icon, const QString &text) {
        act_live_subtitle->setChecked(false);
        QMessageBox(icon, QStringLiteral("提示"), text, QMessageBox::Ok, this).exec();
    };
    try {
        QString source = _current_video_full_path;
        if (source.isEmpty())
            return refuse(QMessageBox::Information, QStringLiteral("请先打开一个视频"));
        if (live_is_network(current_video_path)) {
            source = get_asr_source().value_or(QString());
            if (source.isEmpty())
                return refuse(QMessageBox::Information, QStringLiteral("网络视频尚未就绪，请等几秒后再试"));
        } else if (!QFileInfo::exists(source)) {
            return refuse(QMessageBox::Warning, QStringLiteral("视频文件不存在：%1").arg(current_video_path));
        }
        const double duration = video->duration();
        if (duration <= 0)
            return refuse(QMessageBox::Warning, QStringLiteral("视频尚未就绪，请等几秒后再试"));
        const QString engine = speech_recognition::current_engine();
        const bool whisper_ready = model_registry::is_whisper_installed();
        if (engine == QLatin1String("local") && !_live_local_engine_ready())
            return;
        _live_manager = std::make_shared<LiveSubtitleManager>(
            source, duration, _live_services ? _live_services() : live_subtitles::default_services());
        _live_video = current_video_path;
        _live_last_index = -1;
        _live_running.clear();
        ++_live_serial;
        show_status(live_start_message(engine, whisper_ready), 5000);
    } catch (...) {
        const QString message = current_exception_message();
        _live_manager.reset();
        act_live_subtitle->setChecked(false);
        QMessageBox::warning(this, QStringLiteral("实时字幕启动失败"),
                             QStringLiteral("启动实时字幕时出错：\n%1").arg(message));
        show_status(QStringLiteral("实时字幕启动失败：%1").arg(message), 5000);
    }
}

void MainWindow::_stop_live_subtitle()
{
    // Windows still being recognised run to their end; their results no longer match.
    _live_manager.reset();
    ++_live_serial;
    _live_last_index = -1;
    _live_running.clear();
    _live_video.reset();
    act_live_subtitle->setChecked(false);
    show_status(QStringLiteral("实时字幕已关闭"), 2000);
}

std::optional<SubtitleCue> MainWindow::_live_cue(int index) const
{
    if (!_live_manager || index < 0)
        return std::nullopt;
    const auto [start, end] = _live_manager->segment_range(index);
    if (start >= end)
        return std::nullopt;
    SubtitleCue cue{index, start, end, {}, {}};
    if (const auto pair = _live_manager->get_subtitle(start)) {
        cue.text = pair->first;
        cue.translation = pair->second;
    }
    return cue;
}

void MainWindow::_show_live_line(const QString &english, const QString &chinese)
{
    subtitle_label->set_subtitle(english, chinese);
    // The AI companion and an open shadowing panel follow the line on screen.
    Q_EMIT current_sentence_changed(english, chinese);
}

void MainWindow::_refresh_live_subtitle()
{
    if (!_live_manager)
        return;
    const double t = video->current_time() + _subtitle_offset;
    const int index = LiveSubtitleManager::segment_index(t);
    const auto [start, end] = _live_manager->segment_range(index);
    const auto pair = _live_manager->get_subtitle(t);
    // Every tick, so stepping, looping and shadowing always act on the segment under the playhead.
    current_cue =
        SubtitleCue{index, start, end, pair ? pair->first : QString(), pair ? pair->second : QString()};
    if (index != _live_last_index) {
        _live_last_index = index;
        if (pair)
            _show_live_line(pair->first, pair->second);
    }
    const int window = LiveSubtitleManager::window_index_of_segment(index);
    _ensure_live_window(window);
    _ensure_live_window(window + 1); // one window of look-ahead
}

void MainWindow::_ensure_live_window(int window)
{
    if (!_live_manager || window < 0)
        return;
    if (_live_video != current_video_path) {
        _stop_live_subtitle(); // another video was opened meanwhile
        return;
    }
    const auto [start, end] = _live_manager->window_range(window);
    if (start >= end || _live_running.contains(window) || _live_manager->window_cached(window))
        return;
    if (_live_running.size() >= MAX_RUNNING_WINDOWS)
        return;
    _live_running.insert(window);
    const int serial = _live_serial;
    const QString for_video = current_video_path;
    std::shared_ptr<LiveSubtitleManager> manager = _live_manager;
    auto *worker = track(
        new Worker([manager, window] { return QVariant::fromValue(manager->recognize_window(window)); }));
    connect(worker, &Worker::result, this, [this, serial, for_video](const QVariant &value) {
        const auto lines = value.value<live_subtitles::Lines>();
        if (!_live_manager || serial != _live_serial || for_video != current_video_path || lines.isEmpty())
            return;
        const int index = LiveSubtitleManager::segment_index(video->current_time() + _subtitle_offset);
        for (const live_subtitles::Line &line : lines) {
            if (line.segment != index || line.english.isEmpty())
                continue;
            _show_live_line(line.english, line.chinese);
            if (current_cue && current_cue->index == index) {
                current_cue->text = line.english;
                current_cue->translation = line.chinese;
            }
            break;
        }
    });
    connect(worker, &Worker::error, this, [this](const QString &message) {
        show_status(QStringLiteral("实时字幕识别失败：%1").arg(message), 3000);
    });
    connect(worker, &QThread::finished, this, [this, serial, window] {
        if (serial == _live_serial)
            _live_running.remove(window);
    });
    worker->start();
}
