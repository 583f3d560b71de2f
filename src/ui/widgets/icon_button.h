#pragma once

#include <QPropertyAnimation>
#include <QPushButton>

// A push button that draws its own monochrome icon: blue when active, white under the
// pointer, grey otherwise; a short press animation on every click.
class IconButton : public QPushButton {
    Q_OBJECT
public:
    IconButton(const QString &kind, const QString &tooltip, int size, QWidget *parent = nullptr);

    QString kind() const { return kind_; }
    void set_active(bool active);
    bool active() const { return active_; }
    // The icon colour for the current state.
    QColor icon_color() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void animate_press();

    QString kind_;
    bool active_ = false;
    bool hovered_ = false;
    QPropertyAnimation *press_ = nullptr;
};
