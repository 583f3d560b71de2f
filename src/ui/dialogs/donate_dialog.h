#pragma once

#include <QDialog>

class QLabel;

// Where the donation picture is looked for: assets/donate.png in the program's folder, else the
// copy among the installed resources. A file on disk, not a compiled resource, so the author
// changes the picture by replacing the file. When neither exists, the program-folder path,
// which is where the placement text tells the learner to put it.
QString donate_image_path();

// "打赏作者": a thank-you text, the payment picture (or where to put it), and "关闭". Built on
// each use and run modally.
class DonateDialog : public QDialog {
    Q_OBJECT
public:
    explicit DonateDialog(QWidget *parent = nullptr, const QString &image_path = donate_image_path());

    // Holds the picture, or the placement text when the picture cannot be read.
    QLabel *image_label() const { return image_; }

    static constexpr int MAX_IMAGE_WIDTH = 360;

private:
    QLabel *image_ = nullptr;
};
