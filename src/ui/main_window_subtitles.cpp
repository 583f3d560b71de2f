/*
 * Gets subtitle files into the session, whether picked by the user, found beside a video or
 * remembered from the last run. A file is read into raw cues, filtered for one language, retimed
 * if a drift correction is in force, stored as the English or Chinese list, then aligned with the
 * other language. Opening, matching and restoring all end in _use_subtitle, which updates the
 * recent list, the status line and the sync check. The font size dialog at the end writes one
 * setting and refreshes the subtitle label.
 */
#include "ui/controllers/playlist_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include "storage/recent_files.h"
#include "storage/settings.h"
#include "subtitles/subtitle_align.h"
#include "subtitles/subtitle_parser.h"
#include "ui/player/vlc_widget.h"
#include "ui/study_logic.h"
#include "ui/subtitles/subtitle_label.h"
#include "utils/app_error.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Two filters separated by ";;": the supported subtitle extensions first, then every file.
const QString SUBTITLE_FILTER = QStringLiteral("字幕文件 (*.srt *.vtt *.ass *.ssa);;所有文件 (*)");

// Looks for a character from U+4E00 to U+9FFF and stops at the first. 中 (U+4E2D) counts, while the
// full-width comma (U+FF0C) lies outside the range, so punctuation alone does not make a list
// Chinese.
bool has_cjk(const SubtitleCues &cues)
{
    for (const SubtitleCue &c : cues)
        for (QChar ch : c.text)
            if (ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF)
                return true;
    return false;
}

} // namespace

void MainWindow::open_english_subtitle()
{
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("加载英文字幕"), QString(), SUBTITLE_FILTER);
    // A cancelled dialog gives an empty path and changes nothing. The final true saves the choice
    // as part of the last state.
    if (!path.isEmpty())
        _load_subtitle(path, QStringLiteral("en"), true);
}

void MainWindow::open_chinese_subtitle()
{
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("加载中文字幕"), QString(), SUBTITLE_FILTER);
    if (!path.isEmpty())
        _load_subtitle(path, QStringLiteral("zh"), true);
}

// Returns false when the file cannot be read. In that case the cues already in the session stay as
// they were, because _use_subtitle is not reached.
bool MainWindow::_load_subtitle(const QString &path, QString lang, bool save)
{
    if (lang.isEmpty())
        lang = study::_guess_subtitle_lang(path);
    const std::optional<RawSubtitle> raw = _read_subtitle(path);
    if (!raw)
        return false;
    _use_subtitle(path, lang, finish_subtitle_cues(*raw, lang), raw->skipped, save);
    return true;
}

std::optional<RawSubtitle> MainWindow::_read_subtitle(const QString &path)
{
    try {
        return read_subtitle_cues(path);
    } catch (...) {
        // The message is fetched inside the handler, where the exception is still the current one.
        show_status(QStringLiteral("加载字幕失败：%1").arg(current_exception_message()), 3000);
        return std::nullopt;
    }
}

void MainWindow::_use_subtitle(const QString &path, const QString &lang, SubtitleCues cues, int skipped,
                               bool save)
{
    add_recent_subtitle(path);
    // The learner should know why a line of the film has no subtitle.
    show_status(study::subtitle_loaded_message(lang, cues.size(), skipped), 3000);
    // Copied before the retiming and the moves below, because _check_subtitle_sync at the end
    // needs the times as the file has them.
    const SubtitleCues as_in_file = cues;
    // A drift correction in force holds for every file of this video.
    if (std::abs(_subtitle_scale - 1.0) > 1e-9)
        cues = retime_cues(cues, _subtitle_scale, 0.0);
    // Anything other than "zh" is stored as English.
    if (lang == QLatin1String("zh")) {
        _session->set_zh_cues(std::move(cues));
        _session->set_zh_subtitle_path(path);
    } else {
        _replace_en_cues(std::move(cues));
        _session->set_en_subtitle_path(path);
    }
    // Either list may have just changed, so the pair is aligned again whichever language was
    // loaded.
    _realign();
    if (save)
        _playback->save_last_state();
    _check_subtitle_sync(as_in_file);
}

// Alignment needs both languages and rewrites the English list only. With one of them missing,
// just the label is refreshed.
void MainWindow::_realign()
{
    if (!_session->en_cues().isEmpty() && !_session->zh_cues().isEmpty())
        _replace_en_cues(align_subtitles(_session->en_cues(), _session->zh_cues(), _align_concat));
    update_subtitle();
}

void MainWindow::_auto_load_matching_subtitles(const QString &video_path)
{
    const QFileInfo video(video_path);
    const QDir folder = video.absoluteDir();
    if (!folder.exists())
        return;
    const QStringList names = folder.entryList(QDir::Files);
    const study::MatchingSubtitles found = study::find_matching_subtitles(video.fileName(), names);
    if (found.en.isEmpty() && found.zh.isEmpty())
        return;
    // The English file is read once: a bilingual one gives both languages from that read.
    std::optional<RawSubtitle> en;
    const QString en_path = found.en.isEmpty() ? QString() : folder.filePath(found.en);
    if (!en_path.isEmpty()) {
        // A failed read leaves en empty, which also rules out the bilingual attempt further down.
        en = _read_subtitle(en_path);
        if (en)
            _use_subtitle(en_path, QStringLiteral("en"), finish_subtitle_cues(*en, QStringLiteral("en")),
                          en->skipped, false);
    }
    // A separate Chinese file wins over Chinese lines inside the English file.
    if (!found.zh.isEmpty()) {
        _load_subtitle(folder.filePath(found.zh), QStringLiteral("zh"), false);
    } else if (en) {
        // The English file may carry both languages. The language filter gives back the
        // whole list when no line is Chinese, so look for Chinese characters first.
        SubtitleCues zh = finish_subtitle_cues(*en, QStringLiteral("zh"));
        if (has_cjk(zh))
            _use_subtitle(en_path, QStringLiteral("zh"), std::move(zh), en->skipped, false);
    }
}

void MainWindow::_restore_last_state()
{
    // The settings are read once, before anything is loaded, and the loads below pass false so
    // that restoring does not save the state again.
    const Settings s = load_settings();
    const QString last = setting_string(s, "last_video_path");
    const bool network =
        last.startsWith(QLatin1String("http://")) || last.startsWith(QLatin1String("https://"));
    // A link cannot be checked for existence, so it is restored as it is and then resolved. A
    // local path must still exist.
    if (network || (!last.isEmpty() && QFileInfo::exists(last))) {
        _playback->restore_video(last, setting_number(s, "last_video_position", 0.0));
        if (network)
            _resolve_link(last, true);
    }
    const QString en = setting_string(s, "last_en_subtitle_path");
    if (!en.isEmpty() && QFileInfo::exists(en))
        _load_subtitle(en, QStringLiteral("en"), false);
    const QString zh = setting_string(s, "last_zh_subtitle_path");
    if (!zh.isEmpty() && QFileInfo::exists(zh))
        _load_subtitle(zh, QStringLiteral("zh"), false);
    _playlist->restore();
}

void MainWindow::show_subtitle_font_dialog()
{
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("字幕字号"));
    dialog.setMinimumWidth(280);
    auto *layout = new QVBoxLayout(&dialog);
    auto *form = new QFormLayout;
    auto *size = new QSpinBox(&dialog);
    size->setRange(16, 48);
    size->setSuffix(QStringLiteral(" px"));
    // The spin box clamps to its range: a stored 60 shows as 48, and 28 is used when nothing is
    // stored.
    size->setValue(int(setting_number(load_settings(), "subtitle_font_size", 28)));
    form->addRow(QStringLiteral("英文字幕字号"), size);
    layout->addLayout(form);
    auto *hint = new QLabel(QStringLiteral("范围 16-48 px，保存后立即生效。"), &dialog);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);
    // Capturing by reference works because exec() below keeps this function's locals alive until
    // the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        update_settings([&](Settings &s) { s["subtitle_font_size"] = size->value(); });
        // Set again with its own texts, and after the write, so that the label is redrawn with the
        // new size already stored.
        subtitle_label->set_subtitle(subtitle_label->english(), subtitle_label->translation());
        dialog.accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    dialog.setObjectName(QStringLiteral("subtitle_font_dialog"));
    dialog.exec();
}
