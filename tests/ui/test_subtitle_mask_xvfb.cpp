#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "ui/main_window.h"
#include "ui/player/vlc_widget.h"
#include "ui/widgets/subtitle_mask.h"

#include <QScreen>
#include <QtTest>

// The mask as X really places it: a frameless tool window on a display without a window
// manager, checked by reading the screen's pixels rather than Qt's idea of the geometry.
class TestSubtitleMaskX11 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void covers_the_picture_as_the_window_moves_and_resizes();

private:
    // Whether the screen shows the mask's colour inside `expected` and something else just
    // outside each of its edges.
    static bool screen_shows_mask_at(const QRect &expected);
    TempHome home_;
};

void TestSubtitleMaskX11::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one)");
}

bool TestSubtitleMaskX11::screen_shows_mask_at(const QRect &r)
{
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const auto is_mask = [&](int x, int y) { return shot.pixelColor(x, y) == QColor(10, 10, 10); };
    // The empty picture is dark too, but never exactly the mask's colour.
    const auto is_picture = [&](int x, int y) { return !is_mask(x, y); };
    const QPoint c = r.center();
    return is_mask(r.left() + 1, r.top() + 1) && is_mask(r.right() - 1, r.bottom() - 1)
           && is_mask(c.x(), c.y()) && is_picture(r.left() - 2, c.y()) && is_picture(r.right() + 2, c.y())
           && is_picture(c.x(), r.top() - 2) && is_picture(c.x(), r.bottom() + 2);
}

void TestSubtitleMaskX11::covers_the_picture_as_the_window_moves_and_resizes()
{
    FakePlayer *player = nullptr;
    QVERIFY(update_settings(
        [](Settings &s) { s["subtitle_mask_rect"] = Settings::parse("[0.25, 0.5, 0.5, 0.2]"); }));
    MainWindow w(nullptr, fake_player_factory(&player));
    w.setGeometry(40, 30, 1300, 760);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.toggle_subtitle_mask(true);

    const auto expected = [&w] {
        const QRect a(w.video->mapToGlobal(QPoint(0, 0)), w.video->size());
        return QRect(a.x() + qRound(0.25 * a.width()), a.y() + qRound(0.5 * a.height()),
                     qRound(0.5 * a.width()), qRound(0.2 * a.height()));
    };
    QTRY_VERIFY(screen_shows_mask_at(expected()));
    const QRect windowed = expected();

    // Without a window manager nothing answers a fullscreen request, so the test does what
    // one would: the window takes the whole screen, then goes back.
    w.setGeometry(QGuiApplication::primaryScreen()->geometry());
    QTRY_VERIFY(expected().width() > windowed.width() && expected().top() > windowed.top());
    QTRY_VERIFY(screen_shows_mask_at(expected()));

    w.setGeometry(40, 30, 1300, 760);
    QTRY_VERIFY(screen_shows_mask_at(windowed));
}

QTEST_MAIN(TestSubtitleMaskX11)
#include "test_subtitle_mask_xvfb.moc"
