#include "ui/player/vlc_widget.h"

#include "player/core/vlc_backend.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMouseEvent>

VideoSurfaceCore::BackendFactory VlcWidget::default_backend_factory()
{
    return [] { return std::make_unique<VlcBackend>(); };
}

VlcWidget::VlcWidget(QWidget *parent, VideoSurfaceCore::BackendFactory factory)
    : QWidget(parent), core_(std::move(factory))
{
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    core_.on_player_created = [this](PlayerBackend &backend) {
        // Only a real X11 window can be handed to libVLC; headless runs have none.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            backend.bind_window(quint64(winId()));
    };
    connect(&core_, &VideoSurfaceCore::position_changed, this, &VlcWidget::position_changed);
    connect(&core_, &VideoSurfaceCore::duration_changed, this, &VlcWidget::duration_changed);
    connect(&core_, &VideoSurfaceCore::paused_changed, this, &VlcWidget::paused_changed);
    connect(&core_, &VideoSurfaceCore::file_loaded, this, &VlcWidget::file_loaded);
    connect(&core_, &VideoSurfaceCore::no_audio_output, this, &VlcWidget::no_audio_output);
    connect(&core_, &VideoSurfaceCore::ended, this, &VlcWidget::ended);
}

void VlcWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    core_.ensure_player();
    core_.set_view_size(width(), height());
}

void VlcWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    core_.set_view_size(width(), height());
}

void VlcWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        core_.pause();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void VlcWidget::contextMenuEvent(QContextMenuEvent *event)
{
    Q_EMIT context_menu_requested(event->pos());
    event->accept();
}
