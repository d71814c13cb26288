// Draws Kestro's image strips and icons into PNG files:
//   draw_resources OUTPUT_FOLDER
// Strips are rows of 16-by-16 images on magenta, the colour that counts as
// transparent. The PNGs in resources/ were made with this program, and so
// were the program's own icon in icons/: one PNG per size of the desktop's
// icon theme and scalable.svg.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgGenerator>
#include <functional>
#include <map>

namespace {

// Strip fills every cell with this colour before copying the drawn pixels over it, so any pixel
// left at exactly this value counts as transparent. No drawing may therefore use pure magenta
// itself.
const QColor kMagenta(255, 0, 255);
using Draw = std::function<void(QPainter&)>;

// Draws a disc (round) or a 12-pixel square (not round) in the given colour, then a white X with
// round caps. The X runs from 5.2 to 10.8 on both axes, so it stays inside either shape.
void Cross(QPainter& p, QColor disc, bool round) {
  p.setPen(Qt::NoPen);
  p.setBrush(disc);
  round ? p.drawEllipse(QRectF(1.5, 1.5, 13, 13)) : p.drawRect(QRectF(2, 2, 12, 12));
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
  p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
}

// A 9-by-9 square outlined in a shade 1.5 times darker than its fill. The half-pixel coordinates
// put the 1-pixel pen on pixel centres, so the edge stays sharp under antialiasing.
void Square(QPainter& p, QColor colour) {
  p.setPen(QPen(colour.darker(150), 1));
  p.setBrush(colour);
  p.drawRect(QRectF(3.5, 3.5, 9, 9));
}

// A white box with a black minus sign; plus adds the vertical bar, which crosses the minus at its
// middle (8, 8).
void PlusMinus(QPainter& p, bool plus) {
  p.setPen(QPen(QColor(90, 90, 90), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(3.5, 3.5, 9, 9));
  p.setPen(QPen(Qt::black, 1.4));
  p.drawLine(QPointF(5.5, 8), QPointF(10.5, 8));
  if (plus) p.drawLine(QPointF(8, 5.5), QPointF(8, 10.5));
}

// A page whose top-right corner is cut off by 3 pixels. With the defaults x 3.5 and w 9, the top
// edge stops at 9.5 and the right edge starts at y 4.5. A w of 3 or less would turn the fold back
// on itself.
void Page(QPainter& p, double x = 3.5, double w = 9) {
  QPainterPath page;
  page.moveTo(x, 1.5);
  page.lineTo(x + w - 3, 1.5);
  page.lineTo(x + w, 4.5);
  page.lineTo(x + w, 14.5);
  page.lineTo(x, 14.5);
  page.closeSubpath();
  p.setPen(QPen(QColor(80, 80, 80), 1));
  p.setBrush(Qt::white);
  p.drawPath(page);
}

// Draws four text lines from x0 to x1, at y 5.5, 7.5, 9.5 and 11.5. The loop stops before 13, and
// each line lies on pixel centres.
void Lines(QPainter& p, double x0, double x1) {
  p.setPen(QPen(QColor(120, 120, 160), 1));
  for (double y = 5.5; y < 13; y += 2) p.drawLine(QPointF(x0, y), QPointF(x1, y));
}

// A head, then shoulders. The chord is the upper half (0 to 180 degrees, which Qt counts in
// sixteenths) of a 10-by-12 ellipse that starts at y 8. The shirt therefore fills y 8 to 14 and
// has a flat bottom at y 14.
void Person(QPainter& p, QColor shirt = QColor(40, 110, 200)) {
  p.setPen(QPen(shirt.darker(160), 0.8));
  p.setBrush(QColor(245, 205, 160));
  p.drawEllipse(QRectF(3, 1.5, 6, 6));
  p.setBrush(shirt);
  p.drawChord(QRectF(1, 8, 10, 12), 0, 180 * 16);
}

// A 7-pixel disc in the lower-right corner (8.5 to 15.5). The pen is then set to white 1.4 for
// mark, whose strokes must stay within that disc to show on it.
void Badge(QPainter& p, QColor colour, const std::function<void(QPainter&)>& mark) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
  p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
  mark(p);
}

// An arrow with its tip at t and the foot of its shaft at b; up gives a tip at 2 and a foot at 14.
// The barbs sit at y 8 in both directions. The head spans 2.5 to 13.5 and the shaft 6 to 10.
void Arrow(QPainter& p, bool up, QColor colour = QColor(30, 130, 60)) {
  QPainterPath a;
  const double t = up ? 2 : 14, b = up ? 14 : 2, m = up ? 8 : 8;
  a.moveTo(8, t);
  a.lineTo(13.5, m);
  a.lineTo(10, m);
  a.lineTo(10, b);
  a.lineTo(6, b);
  a.lineTo(6, m);
  a.lineTo(2.5, m);
  a.closeSubpath();
  p.setPen(QPen(colour.darker(150), 0.8));
  p.setBrush(colour);
  p.drawPath(a);
}

// The blue polygon shares the points (2,10), (6,14) and (10,14) with the pink body, so it covers
// the body's lower-left end.
void Eraser(QPainter& p) {
  p.setPen(QPen(QColor(120, 60, 60), 1));
  p.setBrush(QColor(235, 120, 140));
  QPolygonF body({{2, 10}, {8, 4}, {14, 10}, {10, 14}, {6, 14}});
  p.drawPolygon(body);
  p.setBrush(QColor(80, 120, 220));
  p.drawPolygon(QPolygonF({{2, 10}, {5, 7}, {10.5, 12.5}, {10, 14}, {6, 14}}));
}

// A page with a green arc that starts at 30 degrees and runs 270 degrees counter-clockwise, in
// Qt's sixteenths. This leaves a gap on the right, where the filled triangle sits as the
// arrowhead.
void Refresh(QPainter& p) {
  Page(p);
  p.setPen(QPen(QColor(20, 140, 40), 1.6));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(4.5, 5, 7, 7), 30 * 16, 270 * 16);
  p.setBrush(QColor(20, 140, 40));
  p.setPen(Qt::NoPen);
  p.drawPolygon(QPolygonF({{10, 3.5}, {13, 6.5}, {9.5, 7.5}}));
}

// A wider page (x 2.5, width 10) with text lines that stop at 8.5. This leaves room for the green
// tick, which reaches past the page's edge to x 15.
void Properties(QPainter& p) {
  Page(p, 2.5, 10);
  Lines(p, 4.5, 8.5);
  p.setPen(QPen(QColor(20, 150, 40), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(8.5, 10.5), QPointF(10.5, 13));
  p.drawLine(QPointF(10.5, 13), QPointF(15, 6.5));
}

// Text lines with a red arrow pointing right out of them. There is no page behind them, so the
// lines sit directly on the magenta.
void Remove(QPainter& p) {
  Lines(p, 2, 10);
  p.setPen(QPen(QColor(200, 40, 40), 1.6));
  p.drawLine(QPointF(9, 8), QPointF(15, 8));
  p.setBrush(QColor(200, 40, 40));
  p.drawPolygon(QPolygonF({{15, 8}, {12, 5.5}, {12, 10.5}}));
}

// A yellow folder with its tab; up: a green arrow on it, for the way up.
void Folder(QPainter& p, bool up) {
  // The tab is drawn first so that the front of the folder, filled in a lighter colour, covers the
  // tab's lower edge at y 4.5.
  const QColor edge(170, 120, 20);
  p.setPen(QPen(edge, 1));
  p.setBrush(QColor(240, 190, 70));
  p.drawPath([] {
    QPainterPath tab;
    tab.moveTo(1.5, 4.5);
    tab.lineTo(1.5, 2.5);
    tab.lineTo(6, 2.5);
    tab.lineTo(7.5, 4.5);
    tab.closeSubpath();
    return tab;
  }());
  p.setBrush(QColor(252, 215, 100));
  p.drawRect(QRectF(1.5, 4.5, 13, 9.5));
  if (!up) return;
  p.setPen(QPen(QColor(20, 120, 40), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(8, 12), QPointF(8, 6.5));
  p.drawPolyline(QPolygonF({{5.5, 9}, {8, 6.5}, {10.5, 9}}));
}

// The picture for every index that the map passes to Strip leaves out, so each position in a strip
// shows something.
void Neutral(QPainter& p) {
  p.setPen(QPen(QColor(150, 150, 150), 1));
  p.setBrush(QColor(220, 220, 220));
  p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
}

// Paints each of count cells with antialiasing onto a transparent 16-by-16 image, then copies only
// its solid pixels into the strip at x = 16 * index. Keys at or beyond count are never drawn.
QImage Strip(int count, const std::map<int, Draw>& images) {
  // RGB32 has no alpha channel: in the saved strip, transparency exists only as the magenta.
  QImage strip(16 * count, 16, QImage::Format_RGB32);
  strip.fill(kMagenta);
  for (int i = 0; i < count; ++i) {
    QImage cell(16, 16, QImage::Format_ARGB32);
    cell.fill(Qt::transparent);
    QPainter p(&cell);
    p.setRenderHint(QPainter::Antialiasing);
    const auto it = images.find(i);
    (it != images.end() ? it->second : Draw(Neutral))(p);
    p.end();
    // Hard edges: a pixel is either the picture or magenta.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const QColor c = cell.pixelColor(x, y);
        // A pixel with alpha 128 or more is copied at full strength, without blending; one at 127
        // stays magenta. For example, an antialiased edge pixel at half coverage is either fully
        // the colour or fully background.
        if (c.alpha() >= 128) strip.setPixelColor(i * 16 + x, y, QColor(c.red(), c.green(), c.blue()));
      }
  }
  return strip;
}

// The 32-pixel online and offline picture. Only the colours change between the two, apart from the
// mark on the disc: a tick when online, a cross when offline.
QImage Icon(bool online) {
  QImage icon(32, 32, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  // an envelope with a folder tab: mail that carries folders
  const QColor body = online ? QColor(255, 248, 225) : QColor(230, 230, 230);
  const QColor edge = online ? QColor(60, 110, 190) : QColor(120, 120, 120);
  p.setPen(QPen(edge, 1.5));
  p.setBrush(online ? QColor(250, 200, 70) : QColor(190, 190, 190));
  // The tab is drawn before the envelope body. The body starts at y 8.5, so it covers the tab from
  // there down to the tab's bottom at 11.
  p.drawRoundedRect(QRectF(3, 5, 12, 6), 1.5, 1.5);
  p.setBrush(body);
  p.drawRoundedRect(QRectF(2.5, 8.5, 27, 19), 2, 2);
  p.drawPolyline(QPolygonF({{2.5, 9}, {16, 19}, {29.5, 9}}));
  p.setPen(Qt::NoPen);
  p.setBrush(online ? QColor(30, 170, 60) : QColor(200, 50, 50));
  p.drawEllipse(QRectF(19, 17, 12, 12));
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  if (online) {
    p.drawLine(QPointF(22, 23), QPointF(24.5, 26));
    p.drawLine(QPointF(24.5, 26), QPointF(28, 20.5));
  } else {
    p.drawLine(QPointF(22, 20), QPointF(28, 26));
    p.drawLine(QPointF(28, 20), QPointF(22, 26));
  }
  return icon;
}

// The program's own icon, on a 32-by-32 grid: a folder that rides in an
// envelope, with the two arrows of an exchange on a blue disc.
void AppIcon(QPainter& p) {
  // Coordinates are on a 32-by-32 grid. AppIconImage scales the painter to other sizes, and
  // AppIconSvg sets a 32 view box.
  p.setRenderHint(QPainter::Antialiasing);
  const QColor folderEdge(170, 120, 20);
  p.setPen(QPen(folderEdge, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(240, 190, 70));
  QPainterPath folder;
  folder.moveTo(4, 14);
  folder.lineTo(4, 4.5);
  folder.quadTo(4, 3.5, 5, 3.5);
  folder.lineTo(11, 3.5);
  folder.lineTo(13, 6);
  folder.lineTo(26, 6);
  folder.quadTo(27, 6, 27, 7);
  folder.lineTo(27, 14);
  folder.closeSubpath();
  p.drawPath(folder);
  p.setBrush(QColor(252, 215, 100));
  // The lighter band across the folder. The envelope drawn next starts at y 11.75, so only 8.5 to
  // 11.75 of this band stays visible.
  p.drawRect(QRectF(4, 8.5, 23, 6));

  const QColor edge(50, 95, 170);
  p.setPen(QPen(edge, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(255, 250, 232));
  p.drawRoundedRect(QRectF(1.75, 11.75, 28.5, 18), 2, 2);
  p.setBrush(QColor(236, 228, 205));
  p.drawPolygon(QPolygonF({{2.2, 12.5}, {16, 22.5}, {29.8, 12.5}}));

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(35, 120, 215));
  // The blue disc in the lower-right corner. The upper white arrow points right at y 22.8 and the
  // lower one points left at y 27.2.
  p.drawEllipse(QRectF(18.5, 18.5, 13, 13));
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(21.5, 22.8), QPointF(28, 22.8));
  p.drawPolyline(QPolygonF({{26, 20.8}, {28, 22.8}, {26, 24.8}}));
  p.drawLine(QPointF(28.5, 27.2), QPointF(22, 27.2));
  p.drawPolyline(QPolygonF({{24, 25.2}, {22, 27.2}, {24, 29.2}}));
}

QImage AppIconImage(int size) {
  QImage icon(size, size, QImage::Format_ARGB32);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  // Scales the whole drawing, pen widths included. For size 16 the factor is 0.5, so the
  // envelope's 1.5 pen becomes 0.75 pixels.
  p.scale(size / 32.0, size / 32.0);
  AppIcon(p);
  return icon;
}

// The same drawing written as SVG with a 32 view box, so it scales freely. Returns false when the
// painter cannot begin on the file or end on it.
bool AppIconSvg(const QString& path) {
  QSvgGenerator svg;
  svg.setFileName(path);
  svg.setSize(QSize(32, 32));
  svg.setViewBox(QRect(0, 0, 32, 32));
  svg.setTitle(QStringLiteral("Kestro"));
  QPainter p;
  if (!p.begin(&svg)) return false;
  AppIcon(p);
  return p.end();
}

}  // namespace

// Writes every image into the folder named by the first argument, or the current folder when none
// is given. Exits 0 only when every save and the mkpath succeeded.
int main(int argc, char** argv) {
  // Must be set before QGuiApplication is constructed, because the platform is chosen then. The
  // offscreen platform lets the program run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  const Draw red = [](QPainter& p) { Square(p, QColor(215, 30, 30)); };
  const Draw green = [](QPainter& p) { Square(p, QColor(30, 170, 50)); };
  const Draw stopped = [](QPainter& p) { Cross(p, QColor(40, 80, 200), false); };
  const Draw error = [](QPainter& p) { Cross(p, QColor(210, 30, 30), false); };
  const Draw document = [](QPainter& p) { Page(p); Lines(p, 5, 10.5); };
  const Draw personArrow = [](QPainter& p) {
    Person(p);
    Badge(p, QColor(30, 130, 60), [](QPainter& q) { q.drawLine(QPointF(10, 12), QPointF(14, 12)); q.drawLine(QPointF(12.5, 10.5), QPointF(14, 12)); q.drawLine(QPointF(12.5, 13.5), QPointF(14, 12)); });
  };

  // The MAIN strip has 35 cells. Indices 0 to 7, 13, 17 and 22 to 34 are not in the map, so they
  // get Neutral.
  bool ok = Strip(35, {{8, Refresh}, {9, [](QPainter& p) { Cross(p, QColor(210, 30, 30), true); }},
                       {10, [](QPainter& p) { PlusMinus(p, false); }}, {11, [](QPainter& p) { PlusMinus(p, true); }},
                       {12, Properties}, {14, Remove}, {15, Eraser}, {16, personArrow},
                       {18, red}, {19, green}, {20, stopped}, {21, error}})
                .save(out + "/MAIN.png");
  // The TREE strip has 5 cells: a closed folder, a folder with an up arrow, and a document. Cells
  // 3 and 4 are Neutral.
  ok &= Strip(5, {{0, [](QPainter& p) { Folder(p, false); }}, {1, [](QPainter& p) { Folder(p, true); }}, {2, document}})
            .save(out + "/TREE.png");
  // Reuses the MAIN strip's status drawings in a different order: 0 error, 1 red, 2 green, 3
  // stopped.
  ok &= Strip(4, {{0, error}, {1, red}, {2, green}, {3, stopped}}).save(out + "/STATUS.png");
  auto person = [](QColor badge, std::function<void(QPainter&)> mark) {
    // Captures the badge colour and the mark by value, so the returned Draw stays valid after
    // person returns.
    return Draw([badge, mark](QPainter& p) { Person(p); Badge(p, badge, mark); });
  };
  // Each mark is drawn inside the badge disc (8.5 to 15.5) with the white pen that Badge has just
  // set.
  const auto plus = [](QPainter& q) { q.drawLine(QPointF(10, 12), QPointF(14, 12)); q.drawLine(QPointF(12, 10), QPointF(12, 14)); };
  const auto minus = [](QPainter& q) { q.drawLine(QPointF(10, 12), QPointF(14, 12)); };
  const auto pencil = [](QPainter& q) { q.drawLine(QPointF(10, 14), QPointF(14, 10)); };
  const auto tick = [](QPainter& q) { q.drawLine(QPointF(10, 12), QPointF(11.5, 13.8)); q.drawLine(QPointF(11.5, 13.8), QPointF(14.2, 10.2)); };
  const auto cross = [](QPainter& q) { q.drawLine(QPointF(10.2, 10.2), QPointF(13.8, 13.8)); q.drawLine(QPointF(13.8, 10.2), QPointF(10.2, 13.8)); };
  // The USER strip has 13 cells. Indices 6 to 10 are not in the map, so they get Neutral.
  ok &= Strip(13, {{0, person(QColor(30, 130, 60), plus)}, {1, person(QColor(200, 140, 20), pencil)},
                   {2, person(QColor(200, 40, 40), minus)}, {3, Eraser},
                   {4, [](QPainter& p) { Arrow(p, true); }}, {5, [](QPainter& p) { Arrow(p, false); }},
                   {11, person(QColor(210, 30, 30), cross)}, {12, person(QColor(30, 150, 50), tick)}})
            .save(out + "/USER.png");
  ok &= Icon(true).save(out + "/ONLINE.png");
  ok &= Icon(false).save(out + "/OFFLINE.png");
  // The sizes of the icon theme's folders (hicolor) that desktops look in.
  ok &= QDir(out).mkpath(QStringLiteral("icons"));
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
    ok &= AppIconImage(size).save(out + QStringLiteral("/icons/%1.png").arg(size));
  ok &= AppIconSvg(out + QStringLiteral("/icons/scalable.svg"));
  return ok ? 0 : 1;
}
