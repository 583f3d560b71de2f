// Peer for bench_startup: a bare Qt window of the main window's size, which bench_startup times
// from the X server like the players. It closes itself after a few seconds when run alone.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.resize(1280, 760);
    w.show();
    QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    return app.exec();
}
