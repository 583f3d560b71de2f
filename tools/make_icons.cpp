// Draws the icons the program ships (assets/*.png). Not part of the build; run by hand:
//   g++ -std=c++17 -fPIC tools/make_icons.cpp -o /tmp/make_icons $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_icons assets
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Paints from back to front: gradient card, speech bubble, letters, then the wave, so the order of
// the blocks decides what covers what.
void app_icon(const QString &path)
{
    QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before anything is blended onto it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 256, 256);
    g.setColorAt(0, QColor("#1f8a8a"));
    g.setColorAt(1, QColor("#1b4f8f"));
    QPainterPath rr;
    rr.addRoundedRect(8, 8, 240, 240, 52, 52);
    p.fillPath(rr, g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    QPainterPath bubble;
    bubble.addRoundedRect(46, 46, 164, 110, 30, 30);
    QPainterPath tail;
    // The tail's top corners, at y 150 and 152, lie inside the bubble, which ends at 156, so the
    // two shapes overlap.
    tail.moveTo(92, 150);
    tail.lineTo(80, 186);
    tail.lineTo(124, 152);
    tail.closeSubpath();
    // United into one path because the brush is translucent: drawn separately, the overlap would
    // be blended twice and show as a brighter patch.
    p.drawPath(bubble.united(tail));
    QFont f("DejaVu Sans");
    f.setPixelSize(78);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor("#1b4f8f"));
    p.drawText(QRect(46, 44, 164, 110), Qt::AlignCenter, "En");
    p.setBrush(QColor(255, 255, 255, 160));
    p.setPen(Qt::NoPen);
    QPainterPath wave;
    // The upper edge runs left to right and the lower one back again with each point 12 lower (212
    // and 224, 190 and 202), giving a band of even height. Move both edges together.
    wave.moveTo(40, 212);
    wave.cubicTo(90, 190, 150, 234, 216, 206);
    wave.lineTo(216, 218);
    wave.cubicTo(150, 246, 90, 202, 40, 224);
    wave.closeSubpath();
    p.drawPath(wave);
    p.end();
    img.save(path);
}

// A speaker at 56 × 56 (shown at 14 × 14): waves when sounding, a cross when muted.
void speaker(const QString &path, const QColor &color, bool muted)
{
    QImage img(56, 56, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    QPainterPath body;
    // The outline mirrors around y = 28, the middle of the canvas: 20 pairs with 36, and 8 with
    // 48.
    body.moveTo(6, 20);
    body.lineTo(16, 20);
    body.lineTo(29, 8);
    body.lineTo(29, 48);
    body.lineTo(16, 36);
    body.lineTo(6, 36);
    body.closeSubpath();
    p.drawPath(body);
    // At a quarter of the size, 4.5 comes out at about 1.1 pixels, so a much thinner pen would
    // fade away.
    QPen pen(color, 4.5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (muted) {
        p.drawLine(36, 20, 50, 36);
        p.drawLine(50, 20, 36, 36);
    } else {
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. Starting at
        // -60 and sweeping 120 ends at +60, which leaves only the right-hand side of each ellipse.
        // Both ellipses are centred on y = 28, level with the body.
        p.drawArc(QRectF(22, 16, 16, 24), -60 * 16, 120 * 16);
        p.drawArc(QRectF(20, 8, 28, 40), -60 * 16, 120 * 16);
    }
    p.end();
    img.save(path);
}

// The AI sidebar's speaker drawing at 72 × 72 on white: the sidebar recolours it (white becomes
// transparent, the drawing takes the grey or blue of its state).
void sidebar_speaker(const QString &path, const QColor &color)
{
    QImage img(72, 72, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Lets the 56-unit coordinates fill 72 pixels. The pen scales too, so 4.5 becomes about 5.8.
    p.scale(72.0 / 56.0, 72.0 / 56.0);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Same outline and arcs as in speaker(); a change to the shape there has to be repeated here
    // to keep the two alike.
    QPainterPath body;
    body.moveTo(6, 20);
    body.lineTo(16, 20);
    body.lineTo(29, 8);
    body.lineTo(29, 48);
    body.lineTo(16, 36);
    body.lineTo(6, 36);
    body.closeSubpath();
    p.drawPath(body);
    p.setPen(QPen(color, 4.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(22, 16, 16, 24), -60 * 16, 120 * 16);
    p.drawArc(QRectF(20, 8, 28, 40), -60 * 16, 120 * 16);
    p.end();
    img.save(path);
}

// The sidebar's display-mode badges (shown at 28 × 28): both lines, English only, Chinese only.
void mode_badge(const QString &path, const QString &glyph)
{
    QImage img(56, 56, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#4fc3f7"), 3));
    p.setBrush(QColor(79, 195, 247, 40));
    // The 3-wide pen straddles the edge, so the frame reaches from 3.5 to 52.5 and stays inside
    // the 56-pixel canvas.
    p.drawRoundedRect(QRectF(5, 5, 46, 46), 10, 10);
    // Families are tried in order, so the later ones serve where the first is not installed.
    QFont f(QStringList{"WenQuanYi Micro Hei", "Noto Sans CJK SC", "DejaVu Sans"});
    f.setPixelSize(30);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor("#e0e0e0"));
    // This box is centred on y = 27, one pixel above the frame's centre, which lifts the glyph
    // slightly.
    p.drawText(QRect(5, 3, 46, 48), Qt::AlignCenter, glyph);
    p.end();
    img.save(path);
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before any drawing, as Qt's font handling depends on it.
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
    app_icon(dir + "/icon.png");
    speaker(dir + "/0.png", QColor("#e0e0e0"), false);
    speaker(dir + "/1.png", QColor("#4fc3f7"), false);
    speaker(dir + "/X.png", QColor("#e57373"), true);
    sidebar_speaker(dir + "/speaker_normal.png", QColor("#555555"));
    sidebar_speaker(dir + "/speaker_active.png", QColor("#1976d2"));
    mode_badge(dir + QString::fromUtf8("/全.png"), QString::fromUtf8("全"));
    mode_badge(dir + "/A.png", "A");
    mode_badge(dir + QString::fromUtf8("/文.png"), QString::fromUtf8("文"));
    return 0;
}
