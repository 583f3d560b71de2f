#include "ui/main_window.h"

#include "ui/playback_math.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>

void MainWindow::_install_frameless_filter(QWidget *root)
{
    if (!root)
        return;
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // The title bar has its own installation; the central pass skips it.
        if (root != title_bar && _is_in_title_bar(w))
            continue;
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
}

bool MainWindow::_is_in_title_bar(QObject *obj) const
{
    for (QObject *o = obj; o; o = o->parent())
        if (o == title_bar)
            return true;
    return false;
}

QRect MainWindow::_title_bar_rect() const
{
    return QRect(title_bar->mapTo(this, QPoint(0, 0)), title_bar->size());
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (_frameless_event(watched, event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::_frameless_event(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick)
        return false;
    auto *me = static_cast<QMouseEvent *>(event);
    const QPoint global = me->globalPosition().toPoint();
    const QPoint local = mapFromGlobal(global);

    // 1. Moves: resize in progress, or the cursor for the edge under the mouse.
    if (type == QEvent::MouseMove && !_is_video_fullscreen()) {
        if (isMaximized()) {
            setCursor(Qt::ArrowCursor);
        } else if (!_resize_edge.isEmpty()) {
            const QRect g =
                playback::resized_geometry(_resize_start_geo, _resize_edge, global - _resize_start_pos);
            if (g.width() >= minimumWidth() && g.height() >= minimumHeight())
                setGeometry(g);
            return true;
        } else {
            const QString edge = playback::edge_at(local, size(), _title_bar_rect());
            if (edge == QLatin1String("l") || edge == QLatin1String("r"))
                setCursor(Qt::SizeHorCursor);
            else if (edge == QLatin1String("t") || edge == QLatin1String("b"))
                setCursor(Qt::SizeVerCursor);
            else if (edge == QLatin1String("tl") || edge == QLatin1String("br"))
                setCursor(Qt::SizeFDiagCursor);
            else if (edge == QLatin1String("tr") || edge == QLatin1String("bl"))
                setCursor(Qt::SizeBDiagCursor);
            else
                setCursor(Qt::ArrowCursor);
        }
    }

    // 2. Left press on an edge starts a resize.
    if (type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
        const QString edge = playback::edge_at(local, size(), _title_bar_rect());
        if (!edge.isEmpty() && !_is_video_fullscreen()
            && !(_is_in_title_bar(watched) && edge != QLatin1String("t"))) {
            if (isMaximized())
                showNormal();
            _resize_edge = edge;
            _resize_start_pos = global;
            _resize_start_geo = geometry();
            return true;
        }
    }

    // 3. Release ends a resize.
    if (type == QEvent::MouseButtonRelease && !_resize_edge.isEmpty()) {
        _resize_edge.clear();
        setCursor(Qt::ArrowCursor);
        return true;
    }

    // 4. Dragging by the title bar's empty area.
    if (watched != title_bar)
        return false;
    switch (type) {
    case QEvent::MouseButtonPress:
        if (me->button() == Qt::LeftButton && !isMaximized()) {
            _is_dragging = true;
            _has_moved = false;
            _drag_pos = global;
            _drag_start_geo = geometry();
        }
        return false;
    case QEvent::MouseButtonDblClick:
        _is_dragging = false;
        _toggle_maximize();
        return true;
    case QEvent::MouseMove:
        if (!_is_dragging)
            return false;
        if (!_has_moved) {
            // Small jitter of a click must not move the window; the first move past the
            // threshold only marks the drag so no distance is lost afterwards.
            if ((global - _drag_pos).manhattanLength() > 6)
                _has_moved = true;
            return true;
        }
        move(_drag_start_geo.topLeft() + (global - _drag_pos));
        return true;
    case QEvent::MouseButtonRelease: {
        const bool moved = _is_dragging && _has_moved;
        _is_dragging = false;
        _has_moved = false;
        return moved;
    }
    default:
        return false;
    }
}
