#include "ui/widgets/subtitle_mask_geometry.h"

#include <algorithm>
#include <cmath>

namespace subtitle_mask_geometry {

namespace {

// Halves go to the even pixel, so a rectangle and its mirror image round alike.
int round_pixel(double value) { return int(std::nearbyint(value)); }

double round4(double value) { return std::round(value * 10000.0) / 10000.0; }

// The edge being dragged stops at the area's border instead of pushing the whole mask along.
QRect resize_geometry(const QString &mode, const QRect &start, const QPoint &delta, const QRect &area)
{
    QRect g = start;
    const bool bounded = !area.isEmpty();
    if (mode.contains(QLatin1Char('l'))) {
        const int left = bounded ? std::max(start.left() + delta.x(), area.left()) : start.left() + delta.x();
        g.setLeft(std::min(left, start.right() - MIN_SIZE + 1));
    }
    if (mode.contains(QLatin1Char('r'))) {
        const int right =
            bounded ? std::min(start.right() + delta.x(), area.right()) : start.right() + delta.x();
        g.setRight(std::max(right, start.left() + MIN_SIZE - 1));
    }
    if (mode.contains(QLatin1Char('t'))) {
        const int top = bounded ? std::max(start.top() + delta.y(), area.top()) : start.top() + delta.y();
        g.setTop(std::min(top, start.bottom() - MIN_SIZE + 1));
    }
    if (mode.contains(QLatin1Char('b'))) {
        const int bottom =
            bounded ? std::min(start.bottom() + delta.y(), area.bottom()) : start.bottom() + delta.y();
        g.setBottom(std::max(bottom, start.top() + MIN_SIZE - 1));
    }
    return g;
}

} // namespace

QRectF rect_from_setting(const Settings &value)
{
    if (!value.is_array() || value.size() != 4)
        return DEFAULT_RECT;
    for (const auto &item : value)
        if (!item.is_number())
            return DEFAULT_RECT;
    const double x = value[0].get<double>(), y = value[1].get<double>();
    const double w = value[2].get<double>(), h = value[3].get<double>();
    if (x < 0 || x >= 1 || y < 0 || y >= 1 || w <= 0 || w > 1 || h <= 0 || h > 1)
        return DEFAULT_RECT;
    return QRectF(x, y, w, h);
}

Settings rect_to_setting(const QRectF &fractions)
{
    return Settings::array({round4(fractions.x()), round4(fractions.y()), round4(fractions.width()),
                            round4(fractions.height())});
}

QRect geometry_for(const QRectF &fractions, const QRect &area)
{
    const QRect target(area.left() + round_pixel(fractions.x() * area.width()),
                       area.top() + round_pixel(fractions.y() * area.height()),
                       std::max(MIN_SIZE, round_pixel(fractions.width() * area.width())),
                       std::max(MIN_SIZE, round_pixel(fractions.height() * area.height())));
    return clamp_to_area(target, area);
}

QRect clamp_to_area(QRect geometry, const QRect &area)
{
    if (area.isEmpty())
        return geometry;
    geometry.setWidth(std::max(MIN_SIZE, std::min(geometry.width(), area.width())));
    geometry.setHeight(std::max(MIN_SIZE, std::min(geometry.height(), area.height())));
    if (geometry.left() < area.left())
        geometry.moveLeft(area.left());
    if (geometry.top() < area.top())
        geometry.moveTop(area.top());
    if (geometry.right() > area.right())
        geometry.moveRight(area.right());
    if (geometry.bottom() > area.bottom())
        geometry.moveBottom(area.bottom());
    return geometry;
}

QRectF fractions_of(const QRect &geometry, const QRect &area)
{
    const double w = area.width(), h = area.height();
    return QRectF((geometry.left() - area.left()) / w, (geometry.top() - area.top()) / h,
                  geometry.width() / w, geometry.height() / h);
}

QString edge_at(const QPoint &pos, const QSize &size)
{
    const bool left = pos.x() <= GRIP, right = pos.x() >= size.width() - GRIP;
    const bool top = pos.y() <= GRIP, bottom = pos.y() >= size.height() - GRIP;
    if (top && left)
        return QStringLiteral("tl");
    if (top && right)
        return QStringLiteral("tr");
    if (bottom && left)
        return QStringLiteral("bl");
    if (bottom && right)
        return QStringLiteral("br");
    if (top)
        return QStringLiteral("t");
    if (bottom)
        return QStringLiteral("b");
    if (left)
        return QStringLiteral("l");
    if (right)
        return QStringLiteral("r");
    return {};
}

Qt::CursorShape cursor_for_edge(const QString &edge)
{
    if (edge == QLatin1String("l") || edge == QLatin1String("r"))
        return Qt::SizeHorCursor;
    if (edge == QLatin1String("t") || edge == QLatin1String("b"))
        return Qt::SizeVerCursor;
    if (edge == QLatin1String("tl") || edge == QLatin1String("br"))
        return Qt::SizeFDiagCursor;
    if (edge == QLatin1String("tr") || edge == QLatin1String("bl"))
        return Qt::SizeBDiagCursor;
    return Qt::SizeAllCursor;
}

QRect drag_geometry(const QString &mode, const QRect &start, const QPoint &delta, const QRect &area)
{
    const QRect g =
        mode == QLatin1String("move") ? start.translated(delta) : resize_geometry(mode, start, delta, area);
    return clamp_to_area(g, area);
}

} // namespace subtitle_mask_geometry
