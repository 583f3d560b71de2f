#include "ui/dialogs/donate_dialog.h"

#include "models/model_registry.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString IMAGE_RELATIVE = QStringLiteral("assets/donate.png");

const QString MISSING_TEXT = QStringLiteral("未找到收款码图片。\n\n"
                                            "请把收款码保存为软件目录下的\n"
                                            "assets/donate.png 后重新打开本窗口。");

QLabel *centred_label(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    return label;
}

// A failed read is a null picture, never an error box: the dialog then explains where the
// file goes.
QPixmap read_picture(const QString &path)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(image);
    if (pixmap.width() > DonateDialog::MAX_IMAGE_WIDTH)
        pixmap = pixmap.scaledToWidth(DonateDialog::MAX_IMAGE_WIDTH, Qt::SmoothTransformation);
    return pixmap;
}

} // namespace

QString donate_image_path()
{
    const model_registry::ModelRoots roots = model_registry::model_roots();
    const QString beside_program = roots.program_dir + QLatin1Char('/') + IMAGE_RELATIVE;
    const QString installed = roots.resource_dir + QLatin1Char('/') + IMAGE_RELATIVE;
    if (!QFileInfo::exists(beside_program) && QFileInfo::exists(installed))
        return installed;
    return beside_program;
}

DonateDialog::DonateDialog(QWidget *parent, const QString &image_path) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("打赏作者"));
    setStyleSheet(QStringLiteral("DonateDialog { background-color: #1b1e23; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    layout->addWidget(centred_label(QStringLiteral("如果这个软件对你的英语学习有帮助，\n"
                                                   "可以请作者喝杯咖啡 ☕ 谢谢支持！"),
                                    QStringLiteral("font-size: 14px; color: #4fc3f7;"), this));

    const QPixmap picture = read_picture(image_path);
    if (picture.isNull()) {
        image_ = centred_label(MISSING_TEXT,
                               QStringLiteral("color: #9aa0a8; font-size: 13px; padding: 40px;"), this);
        image_->setToolTip(QFileInfo(image_path).absoluteFilePath());
    } else {
        image_ = centred_label(QString(), QString(), this);
        image_->setPixmap(picture);
    }
    layout->addWidget(image_, 0, Qt::AlignHCenter);

    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignHCenter);
}
