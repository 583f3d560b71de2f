#include "ui/widgets/icon_button.h"

#include <QPainter>
#include <QPainterPath>

IconButton::IconButton(const QString &kind, const QString &tooltip, int size, QWidget *parent)
    : QPushButton(parent), kind_(kind)
{
    setToolTip(tooltip);
    setFixedSize(size, size);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFlat(true);
    setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0; }"));
    press_ = new QPropertyAnimation(this, "geometry", this);
    press_->setDuration(180);
    press_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(this, &QPushButton::clicked, this, &IconButton::animate_press);
}

void IconButton::set_active(bool active)
{
    active_ = active;
    update();
}

QColor IconButton::icon_color() const
{
    if (active_)
        return QColor(QStringLiteral("#4fc3f7"));
    return hovered_ ? QColor(QStringLiteral("#ffffff")) : QColor(QStringLiteral("#b0b0b0"));
}

void IconButton::animate_press()
{
    // Layouts own the geometry; the animation only borrows it for 180 ms.
    if (press_->state() == QAbstractAnimation::Running) {
        press_->stop();
        setGeometry(press_->startValue().toRect());
    }
    const QRect full = geometry();
    press_->setStartValue(full);
    press_->setKeyValueAt(0.5, full.adjusted(3, 3, -3, -3));
    press_->setEndValue(full);
    press_->start();
}

void IconButton::enterEvent(QEnterEvent *event)
{
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = icon_color();
    // The shapes are drawn for a 32-pixel button and scaled to the real size.
    p.scale(width() / 32.0, height() / 32.0);
    auto pen = [&](double w) {
        QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    };
    if (kind_ == QLatin1String("copy")) {
        pen(1.5);
        p.drawRect(QRectF(5, 4, 15, 19));
        p.drawRect(QRectF(9, 8, 15, 19));
    } else if (kind_ == QLatin1String("check")) {
        pen(2.0);
        p.drawPolyline(QPolygonF({QPointF(8, 17), QPointF(15, 24), QPointF(25, 10)}));
    } else if (kind_ == QLatin1String("add_vocab")) {
        pen(1.5);
        p.drawRect(QRectF(6, 3, 17, 22));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(16, 15, 13, 13));
        QPen plus(QColor(QStringLiteral("#1e1e1e")), 2.0, Qt::SolidLine, Qt::RoundCap);
        p.setPen(plus);
        p.drawLine(QPointF(22, 18), QPointF(22, 25));
        p.drawLine(QPointF(19, 21), QPointF(26, 21));
    } else if (kind_ == QLatin1String("settings")) {
        const QPointF c(16, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(c, 2.5, 2.5);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawEllipse(c + QPointF(8 * std::cos(a), 8 * std::sin(a)), 1.5, 1.5);
        }
        pen(1.2);
        p.drawEllipse(c, 6, 6);
    } else if (kind_ == QLatin1String("speaker")) {
        pen(1.5);
        p.drawPolygon(QPolygonF({QPointF(7, 11), QPointF(12, 11), QPointF(19, 6), QPointF(19, 26), QPointF(12, 21),
                                 QPointF(7, 21)}));
        p.drawArc(QRectF(20, 9, 8, 14), -30 * 16, 60 * 16);
    }
}
