// Peer for bench_startup: a bare Qt window. Prints the epoch milliseconds at which it was
// shown, then quits.
#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget w;
    w.resize(1280, 760);
    w.show();
    QTimer::singleShot(0, &app, [] {
        std::printf("%lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
