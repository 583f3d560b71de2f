/*
 * Compares subtitle times with the speech in the video and corrects a shift or a drift.
 * _check_subtitle_sync does the slow part in a worker, _on_subtitle_sync_found weighs the result,
 * and _apply_subtitle_sync changes the cues. An automatic check only leaves an offer, which
 * auto_sync_subtitles takes up later. _sync_serial marks the latest check, so answers from older
 * ones are ignored, and _subtitle_scale records the stretch the loaded cues already carry.
 */
#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include "storage/shortcuts.h"
#include "subtitles/subtitle_sync.h"
#include "utils/worker.h"

#include <QFileInfo>
#include <QVariant>

#include <cmath>

namespace {

// The offset as the sync menu counts it (positive: subtitles earlier), with its sign.
QString signed_seconds(double offset)
{
    // Rounded before the sign is chosen: -0.04 rounds to zero and shows as "+0.0", not "-0.0",
    // while 1.26 shows as "+1.3".
    const double tenths = std::round(offset * 10) / 10;
    return (tenths < 0 ? QStringLiteral("-") : QStringLiteral("+"))
           + QString::number(std::abs(tenths), 'f', 1);
}

// Empty when the command is missing, not a string or unbound; the offer then points to the menu
// instead of a key.
QString sync_key()
{
    const Settings keys = load_shortcuts();
    const auto it = keys.find("sync_subtitle");
    if (it == keys.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

QString offer_text(const SubtitleSync &found)
{
    const QString key = sync_key();
    const QString how = key.isEmpty() ? QStringLiteral("在视频菜单中选择“自动校正字幕时间”校正")
                                      : QStringLiteral("按 %1 校正").arg(key);
    // Cue times run onto the video as file × scale + offset; the window's offset counts the
    // other way (cue = video + offset).
    const QString shift = signed_seconds(-found.offset);
    // A scale this close to 1 is no drift worth naming, so only the shift is shown.
    if (std::abs(found.scale - 1.0) < 1e-6)
        return QStringLiteral("字幕可能偏移 %1 秒，%2").arg(shift, how);
    return QStringLiteral("字幕可能偏移 %1 秒且速率不符（×%2），%3")
        .arg(shift, QString::number(found.scale, 'f', 4), how);
}

} // namespace

void MainWindow::_reset_subtitle_sync()
{
    ++_sync_serial;
    // The worker keeps its own share of the flag, so it can still read it after the window lets
    // go. The raised serial covers a result that is already on its way.
    if (_sync_cancel)
        _sync_cancel->store(true);
    _sync_cancel.reset();
    _sync_running = false;
    _sync_apply_when_done = false;
    _sync_offer.reset();
    // The next cues loaded carry their file's own times again.
    _subtitle_scale = 1.0;
}

// The cues must be in the file's own times, without any scale applied. An unsuitable request
// returns before the serial changes and leaves a running check alone.
void MainWindow::_check_subtitle_sync(const SubtitleCues &cues, bool apply_when_done)
{
    const QString media = _session->video_address();
    // Network videos would be fetched a second time just to listen to them.
    if (cues.isEmpty() || media.isEmpty() || !QFileInfo(media).isFile())
        return;
    const int serial = ++_sync_serial;
    if (_sync_cancel)
        _sync_cancel->store(true);
    // Each check gets a new flag; setting the old one back to false would let the cancelled worker
    // carry on.
    _sync_cancel = std::make_shared<std::atomic_bool>(false);
    _sync_offer.reset();
    _sync_running = true;
    _sync_apply_when_done = apply_when_done;
    auto extract = _extract_speech;
    if (!extract)
        extract = [](const QString &path, const std::atomic_bool *cancel) {
            return extract_speech(path, 0, cancel);
        };
    // The worker has copies of all it needs and touches no window member. The order of offset,
    // scale and confidence has to match how the result handler reads them.
    auto *worker = track(new Worker([extract, media, cues, cancel = _sync_cancel]() -> QVariant {
        const SubtitleSync found = find_subtitle_sync(extract(media, cancel.get()), cues);
        return QVariantList{found.offset, found.scale, found.confidence};
    }));
    connect(worker, &Worker::result, this, [this, serial](const QVariant &v) {
        if (serial != _sync_serial)
            return;
        const QVariantList r = v.toList();
        _sync_running = false;
        // The member is read now, not the argument from the start, because auto_sync_subtitles may
        // have set it while the check ran.
        _on_subtitle_sync_found({r.value(0).toDouble(), r.value(1).toDouble(), r.value(2).toDouble()},
                                _sync_apply_when_done);
    });
    connect(worker, &Worker::error, this, [this, serial](const QString &message) {
        if (serial != _sync_serial)
            return;
        _sync_running = false;
        // Only a check the learner asked for reports its failure; the automatic one is quiet.
        if (_sync_apply_when_done)
            show_status(QStringLiteral("自动校正失败：%1").arg(message), 5000);
    });
    worker->start();
}

void MainWindow::_on_subtitle_sync_found(const SubtitleSync &found, bool apply_when_done)
{
    // The session's offset is negated, so that it counts in the same direction as found.offset.
    if (sync_worth_offering(found, _subtitle_scale, -_session->subtitle_offset())) {
        if (apply_when_done) {
            _apply_subtitle_sync(found);
            return;
        }
        _sync_offer = found;
        show_status(offer_text(found), 15000);
        return;
    }
    if (!apply_when_done)
        return;
    if (found.confidence < SYNC_MIN_CONFIDENCE)
        show_status(QStringLiteral("未能从视频声音中可靠判断字幕偏移，字幕时间未改动"), 5000);
    else
        show_status(QStringLiteral("字幕时间与视频声音一致，无需校正"), 5000);
}

void MainWindow::_apply_subtitle_sync(const SubtitleSync &found)
{
    _sync_offer.reset();
    // The cues already carry _subtitle_scale, so only the difference is applied. Going from 1.04
    // back to 1.0, a cue at 104 s returns to 100 s.
    const double ratio = found.scale / _subtitle_scale;
    if (std::abs(ratio - 1.0) > 1e-9) {
        _replace_en_cues(retime_cues(_session->en_cues(), ratio, 0.0));
        _session->set_zh_cues(retime_cues(_session->zh_cues(), ratio, 0.0));
        _subtitle_scale = found.scale;
        // The current cue still has the old times, and _show_cue would skip the retimed one
        // because its index is the same.
        _session->set_current_cue(std::nullopt);
    }
    set_subtitle_offset(-found.offset);
    update_subtitle();
}

void MainWindow::auto_sync_subtitles()
{
    if (_sync_offer) {
        _apply_subtitle_sync(*_sync_offer);
        return;
    }
    // A running check is not started again; it's only told to apply its result when done.
    if (_sync_running) {
        _sync_apply_when_done = true;
        show_status(QStringLiteral("正在比对视频声音和字幕时间，完成后自动校正…"), 5000);
        return;
    }
    // The English cues are preferred; the Chinese ones serve when there are none.
    const SubtitleCues &cues = _session->en_cues().isEmpty() ? _session->zh_cues() : _session->en_cues();
    if (cues.isEmpty()) {
        show_status(QStringLiteral("请先加载字幕"), 3000);
        return;
    }
    if (!QFileInfo(_session->video_address()).isFile()) {
        show_status(QStringLiteral("自动校正字幕时间需要本地视频文件"), 3000);
        return;
    }
    show_status(QStringLiteral("正在比对视频声音和字幕时间，完成后自动校正…"), 30000);
    // The check works on the file's own times: take back the drift applied so far.
    _check_subtitle_sync(retime_cues(cues, 1.0 / _subtitle_scale, 0.0), true);
}
