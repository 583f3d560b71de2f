#pragma once

#include "storage/settings.h"

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>

#include <Qt>

// The mask's geometry as plain arithmetic, kept apart from the window so every rule can be
// checked without a display. Rectangles in pixels are screen coordinates with inclusive
// right/bottom edges (QRect's own convention); the relative rectangle is x, y, width, height
// as fractions of the video area.
namespace subtitle_mask_geometry {

// A band across the lower part of the picture, where burned-in subtitles usually sit.
inline const QRectF DEFAULT_RECT(0.15, 0.78, 0.7, 0.14);
inline constexpr int MIN_SIZE = 24;
inline constexpr int GRIP = 8;
inline constexpr int FOLLOW_INTERVAL_MS = 200;

// The stored `subtitle_mask_rect` when it is four numbers within range, else the default.
QRectF rect_from_setting(const Settings &value);
// Four numbers rounded to 4 decimals, ready for `subtitle_mask_rect`.
Settings rect_to_setting(const QRectF &fractions);

// Where the mask goes over `area` (already clamped to it).
QRect geometry_for(const QRectF &fractions, const QRect &area);
// Keeps `geometry` inside `area`, cutting it to the area's size but never below the minimum.
QRect clamp_to_area(QRect geometry, const QRect &area);
// The inverse of geometry_for; meaningless for an empty area.
QRectF fractions_of(const QRect &geometry, const QRect &area);

// The grip under a point in mask coordinates: "tl", "tr", "bl", "br", "t", "b", "l", "r", or
// empty inside.
QString edge_at(const QPoint &pos, const QSize &size);
Qt::CursorShape cursor_for_edge(const QString &edge);

// The geometry after the pointer moved by `delta` since a drag in `mode` ("move" or a grip)
// started at `start`; clamped to `area`.
QRect drag_geometry(const QString &mode, const QRect &start, const QPoint &delta, const QRect &area);

} // namespace subtitle_mask_geometry
