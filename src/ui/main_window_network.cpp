#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include "learning/translation/translation_engine.h"
#include "player/core/link_resolver.h"
#include "subtitles/subtitle_parser.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"
#include "utils/worker.h"

#include <QInputDialog>
#include <QSlider>
#include <QThread>

namespace {

// A platform caption file, or nothing when it is absent, broken or empty.
SubtitleCues parse_caption(const std::optional<QString> &path, const QString &lang)
{
    if (!path || path->isEmpty())
        return {};
    try {
        return parse_subtitle(*path, lang);
    } catch (...) {
        log_error(
            QStringLiteral("[Captions] 平台字幕解析失败(%1): %2").arg(lang, current_exception_message()));
        return {};
    }
}

} // namespace

void MainWindow::_replace_en_cues(SubtitleCues cues)
{
    // Whatever still works on the previous list (background translation) sees it is stale.
    _session->set_en_cues(std::move(cues));
}

void MainWindow::open_network_video()
{
    bool ok = false;
    const QString link =
        QInputDialog::getText(this, QStringLiteral("打开网络视频"),
                              QStringLiteral("请输入视频链接（支持直链、YouTube、B站等常见站点）："),
                              QLineEdit::Normal, QString(), &ok)
            .trimmed();
    if (!ok || link.isEmpty())
        return;
    _resolve_link(link, false);
}

void MainWindow::_resolve_link(const QString &link, bool restoring)
{
    const int serial = ++_resolve_serial;
    show_status(restoring ? QStringLiteral("正在恢复上次的网络视频…")
                          : QStringLiteral("正在解析视频链接，请稍候…"),
                15000);
    auto *worker = track(new Worker([link]() -> QVariant { return resolve_video_url(link); }));
    connect(worker, &Worker::result, this, [this, serial, link, restoring](const QVariant &v) {
        if (serial != _resolve_serial)
            return; // the learner asked for another video meanwhile
        if (restoring)
            _on_restore_resolved(v.toString());
        else
            _playback->play_video(v.toString(), link);
    });
    connect(worker, &Worker::error, this, [this, serial, restoring](const QString &message) {
        if (serial != _resolve_serial)
            return;
        show_status(restoring ? QStringLiteral("恢复网络视频失败：%1").arg(message)
                              : QStringLiteral("链接解析失败：%1").arg(message),
                    restoring ? 5000 : 8000);
    });
    worker->start();
}

void MainWindow::_on_restore_resolved(const QString &address)
{
    _playback->play_stream(address);
    QString name = _session->video_path();
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    show_status(QStringLiteral("恢复播放：%1").arg(name), 3000);
}

void MainWindow::_load_network_captions()
{
    SubtitleCues en = parse_caption(get_last_caption_path(), QStringLiteral("en"));
    SubtitleCues zh = parse_caption(get_last_zh_caption_path(), QStringLiteral("zh"));
    if (en.isEmpty() && zh.isEmpty())
        return;
    if (!en.isEmpty()) {
        _replace_en_cues(merge_sentence_fragments(en));
        if (!zh.isEmpty()) {
            _session->set_zh_cues(zh);
            _align_concat = true;
            _realign();
            show_status(QStringLiteral("已加载平台双语字幕：英文 %1 句 / 中文 %2 句")
                            .arg(_session->en_cues().size())
                            .arg(_session->zh_cues().size()),
                        5000);
        } else {
            show_status(QStringLiteral("已加载视频平台字幕：%1 句，中文翻译后台生成中…")
                            .arg(_session->en_cues().size()),
                        5000);
        }
        _translate_cues_in_background();
        return;
    }
    _session->set_zh_cues(merge_sentence_fragments(zh));
    _align_concat = true;
    SubtitleCues shadow;
    for (const SubtitleCue &c : std::as_const(_session->zh_cues()))
        shadow.append(SubtitleCue{c.index, c.start, c.end, QString(), c.text});
    _replace_en_cues(std::move(shadow));
    show_status(
        QStringLiteral("已加载平台中文字幕：%1 句（需要英文可开实时字幕）").arg(_session->zh_cues().size()),
        5000);
}

void MainWindow::_translate_cues_in_background()
{
    // The task reads copies and hands every finished translation back to the GUI thread,
    // which writes it only if the list is still the one the task was started for.
    QList<QPair<int, QString>> todo;
    for (const SubtitleCue &c : std::as_const(_session->en_cues()))
        if (c.translation.isEmpty() && !c.text.trimmed().isEmpty())
            todo.append({int(c.index), c.text});
    if (todo.isEmpty())
        return;
    const auto generation = _session->en_generation();
    const int started_at = generation->load();
    const int pause_ms = _translate_pause_ms;
    const auto translate = _translate_text ? _translate_text : [](const QString &text) {
        return translation_engine::translate_with_fallback(text);
    };
    QPointer<MainWindow> self(this);
    auto *worker = track(new Worker([todo, generation, started_at, pause_ms, self, translate]() -> QVariant {
        for (const auto &[index, text] : todo) {
            if (generation->load() != started_at)
                break;
            const QString translation = translate(text);
            if (!translation.isEmpty() && self) {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, generation, started_at, index = index, translation] {
                        if (!self || generation->load() != started_at)
                            return;
                        self->_session->fill_translation(index, translation);
                    },
                    Qt::QueuedConnection);
            }
            QThread::msleep(pause_ms);
        }
        return {};
    }));
    worker->start();
}
