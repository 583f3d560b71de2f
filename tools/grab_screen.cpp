// Saves a picture of the whole X screen (for docs/screenshots). Not part of the build:
//   g++ -std=c++17 -fPIC tools/grab_screen.cpp -o /tmp/grab_screen $(pkg-config --cflags --libs Qt6Gui)
//   DISPLAY=:99 /tmp/grab_screen out.png [X Y W H]   (a rectangle of the screen, else all of it)
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int rect[4] = {0, 0, -1, -1};
    for (int i = 0; i < 4 && i + 2 < argc; ++i)
        rect[i] = QString::fromLocal8Bit(argv[i + 2]).toInt();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, rect[0], rect[1], rect[2], rect[3]);
    return shot.save(QString::fromLocal8Bit(argc > 1 ? argv[1] : "screen.png")) ? 0 : 1;
}
