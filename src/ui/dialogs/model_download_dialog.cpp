/*
 * Lists the local models that can be downloaded, one ModelDownloadRow for each entry of
 * model_rows(), with the target folder below them. The rows do the downloading; the dialog creates
 * them, and when it closes, done() detaches them so that running downloads outlive the window.
 */
#include "ui/dialogs/model_download_dialog.h"

#include "models/model_registry.h"
#include "ui/dialogs/model_download_row.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Each entry gives a key, a title, a description, a size in MB and a check for whether the model
// is installed. Whisper leaves the description empty and the size at 0. The check is a function,
// so it can be asked again later and need not be a value fixed at this moment.
QList<ModelDownloadRow::Model> model_rows()
{
    using namespace model_registry;
    return {
        {QStringLiteral("whisper"),
         QStringLiteral("Whisper 语音识别模型（本地实时字幕 / 本地发音评分）"),
         {},
         0,
         [] { return is_whisper_installed(); }},
        {QStringLiteral("wav2vec2"), QStringLiteral("wav2vec2 音素模型（本地发音评分）"),
         QStringLiteral(
             "声学音素识别，比本地 Whisper "
             "评分更贴近真实发音、能定位错音；为通用离线模型，精度不及在线（讯飞/阿里）。来自 HuggingFace。"),
         1200, [] { return is_wav2vec2_installed(); }},
        {QStringLiteral("opus"), QStringLiteral("OPUS-MT 本地翻译（英译中，离线）"),
         QStringLiteral("断网/无密钥时的本地翻译，质量中等（不及在线百度/腾讯/DeepL）。来自 HuggingFace。"),
         310, [] { return is_opus_installed(); }},
        {QStringLiteral("piper"), QStringLiteral("Piper 离线发音语音"),
         QStringLiteral("断网时的本地单词/句子发音（在线发音 Edge/有道 不受影响）。"), 61,
         [] { return is_piper_installed(); }},
    };
}

// Where the files really go: the program's own folder when it can be written, else the
// per-user folder.
QString location_text()
{
    const QString dir = model_registry::models_download_dir();
    // Both paths are cleaned before comparison, so that a doubled or trailing slash does not make
    // the same folder look different: "/app//models" equals "/app/models".
    const bool in_program =
        QDir::cleanPath(dir)
        == QDir::cleanPath(model_registry::model_roots().program_dir + QStringLiteral("/models"));
    return QStringLiteral("下载位置：%1").arg(QDir::toNativeSeparators(dir))
           + (in_program ? QStringLiteral("（保存在程序目录内）")
                         : QStringLiteral("（程序目录不可写，保存在用户目录）"));
}

} // namespace

ModelDownloadDialog::ModelDownloadDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("model_download_dialog"));
    setWindowTitle(QStringLiteral("下载本地模型"));
    setMinimumWidth(520);
    setStyleSheet(QStringLiteral("ModelDownloadDialog { background: #141414; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto *intro = new QLabel(QStringLiteral(
        "本地模型可按需下载到本机（位置见窗口底部）。不下载也能用全部在线功能（讯飞/有道/Edge/在线翻译等）。\n"
        "音素/语音模型来自 HuggingFace，国内建议保持网络稳定；下载支持断点续传，失败可重试。"));
    intro->setWordWrap(true);
    intro->setStyleSheet(QStringLiteral("font-size: 13px; color: #c8c8c8; background: transparent;"));
    layout->addWidget(intro);

    for (const auto &model : model_rows()) {
        auto *row = new ModelDownloadRow(model, this);
        rows_.append(row);
        layout->addWidget(row);
    }

    // Created without a parent; adding it to the layout makes the dialog its owner, as with the
    // button below.
    location = new QLabel(location_text());
    location->setWordWrap(true);
    location->setStyleSheet(QStringLiteral("font-size: 11px; color: #7a7a7a; background: transparent;"));
    layout->addWidget(location);

    auto *close = new QPushButton(QStringLiteral("关闭"));
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    // reject() leads to done(), so this button takes the same path as Escape.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Word-wrapped descriptions need their height for the width they get, which the plain
    // size hint does not ask for.
    const int width = 600;
    // Takes the larger height, for example 560 when the hint says 480. heightForWidth() gives -1
    // if the layout has no such dependency, and the hint then wins.
    resize(width, std::max(sizeHint().height(), heightForWidth(width)));
}

// Rows are asked whether they are attached before they are detached, and detached before
// QDialog::done() hides the window and announces the result.
void ModelDownloadDialog::done(int result)
{
    bool running = false;
    // One attached row is enough, so several downloads still produce a single message.
    for (ModelDownloadRow *row : rows_)
        running = running || row->attached();
    if (running)
        QMessageBox::information(this, QStringLiteral("下载转入后台"),
                                 QStringLiteral("关闭窗口后，正在进行的下载会在后台继续。\n"
                                                "可稍后重新打开本窗口查看，或到模型目录确认文件。"));
    // The threads keep running; a window opened later finds them by their keys.
    for (ModelDownloadRow *row : rows_)
        row->detach();
    QDialog::done(result);
}
