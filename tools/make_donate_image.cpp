// Draws the picture the donation dialog shows (assets/donate.png): a steaming coffee cup and a
// thank-you line. Not part of the build; run by hand:
//   g++ -std=c++17 -fPIC tools/make_donate_image.cpp -o /tmp/make_donate_image $(pkg-config --cflags --libs
//   Qt6Gui) QT_QPA_PLATFORM=offscreen /tmp/make_donate_image assets
// The author replaces the file with a real payment code; deliberately nothing here looks
// like a code a phone could scan.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int SIZE = 360;

void background(QPainter &p)
{
    QLinearGradient g(0, 0, 0, SIZE);
    g.setColorAt(0, QColor("#2b3440"));
    g.setColorAt(1, QColor("#1f252d"));
    QPainterPath card;
    card.addRoundedRect(4, 4, SIZE - 8, SIZE - 8, 28, 28);
    p.fillPath(card, g);
}

void steam(QPainter &p)
{
    QPen pen(QColor(255, 255, 255, 150), 7, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (int x : {132, 170, 208}) {
        QPainterPath wisp;
        wisp.moveTo(x, 128);
        wisp.cubicTo(x - 18, 108, x + 18, 92, x, 68);
        p.drawPath(wisp);
    }
}

void cup(QPainter &p)
{
    // Saucer under the cup.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#e8e3da"));
    p.drawEllipse(QRectF(80, 226, 200, 34));
    // Handle: a thick ring on the right, half hidden by the body.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor("#f5f1ea"), 14));
    p.drawEllipse(QRectF(222, 158, 46, 46));
    // Body: wide at the rim, rounded at the bottom.
    QPainterPath body;
    body.moveTo(100, 140);
    body.lineTo(250, 140);
    body.cubicTo(250, 200, 228, 238, 175, 238);
    body.cubicTo(122, 238, 100, 200, 100, 140);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#f5f1ea"));
    p.drawPath(body);
    // Coffee seen over the rim, and a heart of milk foam on it.
    p.setBrush(QColor("#6d4c3d"));
    p.drawEllipse(QRectF(104, 132, 142, 20));
    p.setBrush(QColor("#4fc3f7"));
    QPainterPath heart;
    heart.moveTo(175, 212);
    heart.cubicTo(150, 196, 152, 174, 167, 174);
    heart.cubicTo(172, 174, 175, 179, 175, 183);
    heart.cubicTo(175, 179, 178, 174, 183, 174);
    heart.cubicTo(198, 174, 200, 196, 175, 212);
    p.drawPath(heart);
}

void caption(QPainter &p)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(34);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor("#4fc3f7"));
    p.drawText(QRect(0, 270, SIZE, 46), Qt::AlignCenter, QStringLiteral("谢谢支持"));
    f.setPixelSize(15);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor("#9aa0a8"));
    p.drawText(QRect(0, 314, SIZE, 24), Qt::AlignCenter, QStringLiteral("澄屿英语"));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
    QImage img(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    background(p);
    steam(p);
    cup(p);
    caption(p);
    p.end();
    return img.save(dir + QStringLiteral("/donate.png")) ? 0 : 1;
}
