// Saves a picture of the whole X screen (for docs/screenshots). Not part of the build:
//   g++ -std=c++17 -fPIC tools/grab_screen.cpp -o /tmp/grab_screen $(pkg-config --cflags --libs Qt6Gui)
//   DISPLAY=:99 /tmp/grab_screen out.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    return shot.save(QString::fromLocal8Bit(argc > 1 ? argv[1] : "screen.png")) ? 0 : 1;
}
