// SPDX-License-Identifier: MIT
// Draws the window's images into mainwindow/resources/ and the sample photograph served by
// serve_sample into tools/sample/.  Usage: make_resources [repository folder]

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// Glyph pixels of this colour are made transparent, as the old button bitmaps did.
const QRgb transparentKey = qRgb(255, 0, 255);
// Button face the glyphs' soft edges are blended onto.
const QColor buttonFace(240, 240, 240);

// Size in bytes, Exif segment included, that noPhoto() tries to come closest to.
constexpr int noPhotoTargetSize = 1055;

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "make_resources: %s\n", qPrintable(message));
    std::exit(1);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write %1").arg(path));
    std::printf("%s: %lld bytes\n", qPrintable(path), static_cast<long long>(bytes.size()));
}

// A quality of -1 leaves the choice to the format's writer.
QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    // optimal Huffman tables keep a JPEG baseline and spare bytes for quality
    writer.setOptimizedWrite(true);
    if (!writer.write(image))
        fail(writer.errorString());
    return bytes;
}

// The checksum PNG puts after each chunk, computed bit by bit, lowest bit first; it starts from
// all ones and is inverted at the end.
quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch: 2 becomes 1, while 1 becomes 0xedb88320.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG and JPEG store numbers high byte first: 258 gives the bytes 1, 2.
QByteArray bigEndian16(quint16 value)
{
    QByteArray bytes(2, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Qt writes a 24-bit PNG without a transparent colour: add the tRNS chunk naming the key.
QByteArray withTransparentColour(const QByteArray &png, QRgb key)
{
    // The search finds the chunk's type, which follows its four length bytes. The test also
    // catches -1, when there is no such chunk.
    const qsizetype idat = png.indexOf("IDAT");
    if (idat < 4)
        fail(QStringLiteral("PNG without image data"));
    // One 16-bit sample per channel, even for 8-bit pixels: magenta is written 00 FF 00 00 00 FF.
    const QByteArray body = "tRNS" + bigEndian16(quint16(qRed(key)))
            + bigEndian16(quint16(qGreen(key))) + bigEndian16(quint16(qBlue(key)));
    // The length counts the 6 data bytes only, while the checksum covers the type as well.
    const QByteArray chunk = bigEndian32(6) + body + bigEndian32(crc32(body));
    // The chunk goes in before the length of IDAT, as tRNS must precede the image data.
    return png.left(idat - 4) + chunk + png.mid(idat - 4);
}

// Drawn with antialiasing on a transparent canvas; the result is opaque on the key colour.
QImage drawGlyph(int width, int height, const std::function<void(QPainter &)> &draw)
{
    QImage canvas(width, height, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();

    QImage glyph(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = canvas.pixel(x, y);
            const int alpha = qAlpha(pixel);
            // A pixel less than half covered turns fully transparent, as the key allows no partial
            // transparency.
            if (alpha < 128) {
                glyph.setPixel(x, y, transparentKey);
                continue;
            }
            const auto over = [alpha](int colour, int face) {
                // Blends by coverage: black at alpha 128 over a face of 240 gives 240 * 127 / 255
                // = 119, and alpha 255 leaves the colour as drawn.
                return (colour * alpha + face * (255 - alpha)) / 255;
            };
            glyph.setPixel(x, y,
                           qRgb(over(qRed(pixel), buttonFace.red()),
                                over(qGreen(pixel), buttonFace.green()),
                                over(qBlue(pixel), buttonFace.blue())));
        }
    }
    return glyph;
}

QByteArray trueColourPng(const QImage &glyph)
{
    return withTransparentColour(encode(glyph, "png"), transparentKey);
}

// The classic 16-colour palette; the key colour (magenta) becomes the transparent entry.
QList<QRgb> sixteenColours()
{
    // The key stands at index 13. It has to be in the table exactly, as paletteColourPng() looks
    // for that very value.
    const QList<QRgb> colours = { qRgb(0, 0, 0),      qRgb(128, 0, 0),     qRgb(0, 128, 0),
                                  qRgb(128, 128, 0),  qRgb(0, 0, 128),     qRgb(128, 0, 128),
                                  qRgb(0, 128, 128),  qRgb(192, 192, 192), qRgb(128, 128, 128),
                                  qRgb(255, 0, 0),    qRgb(0, 255, 0),     qRgb(255, 255, 0),
                                  qRgb(0, 0, 255),    transparentKey,      qRgb(0, 255, 255),
                                  qRgb(255, 255, 255) };
    return colours;
}

QByteArray paletteColourPng(const QImage &glyph)
{
    // Each pixel takes a close palette colour rather than a dithered mix, which would speckle so
    // small a picture.
    QImage indexed = glyph.convertToFormat(QImage::Format_Indexed8, sixteenColours(),
                                           Qt::ThresholdDither | Qt::AvoidDither);
    // Pixels hold indexes, so changing the one table entry makes all the key pixels transparent at
    // once.
    QList<QRgb> table = indexed.colorTable();
    for (QRgb &entry : table)
        if (entry == transparentKey)
            entry = qRgba(255, 0, 255, 0);
    indexed.setColorTable(table);
    return encode(indexed, "png");
}

QByteArray twoColourPng(const QImage &glyph)
{
    QImage mono(glyph.size(), QImage::Format_Mono);
    // Index 0 is transparent and index 1 black.
    mono.setColorTable({ qRgba(255, 255, 255, 0), qRgb(0, 0, 0) });
    // also clears the padding bits at the end of each row, which the PNG writer copies
    mono.fill(0);
    // Whatever is not the key turns black, whatever its colour, so the drawing's shape alone
    // counts here.
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x)
            mono.setPixel(x, y, glyph.pixel(x, y) == transparentKey ? 0 : 1);
    return encode(mono, "png");
}

void drawOpenFolder(QPainter &painter)
{
    // Undoes the antialiasing set by drawGlyph(): edges then fall on whole pixels and keep exact
    // palette colours.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor outline(128, 128, 0);
    painter.setPen(outline);
    painter.setBrush(QColor(255, 255, 0));
    // back of the folder with its tab
    painter.drawPolygon(
            QPolygon({ { 0, 2 }, { 4, 2 }, { 5, 3 }, { 10, 3 }, { 10, 11 }, { 0, 11 } }));
    // front flap, opened towards the viewer
    painter.setPen(Qt::black);
    painter.setBrush(QColor(255, 255, 0));
    painter.drawPolygon(QPolygon({ { 3, 6 }, { 12, 6 }, { 9, 11 }, { 0, 11 } }));
    // White highlights, one pixel below the top edges of the tab and of the flap.
    painter.setPen(QColor(255, 255, 255));
    painter.drawLine(1, 3, 3, 3);
    painter.drawLine(4, 7, 10, 7);
}

// Builds a seven-point outline inside box, starting at the tip. The shaft takes 40% of the width
// and the head 45% of the height: a 9 x 17 box at 0.5 has a shaft 3.6 wide, and its neck lies at y
// = 8.15 pointing up or 9.85 pointing down.
void drawArrow(QPainter &painter, const QRectF &box, bool pointingUp)
{
    const qreal shaftHalf = box.width() * 0.2;
    const qreal headLength = box.height() * 0.45;
    const qreal middle = box.center().x();
    QPolygonF arrow;
    if (pointingUp) {
        const qreal neck = box.top() + headLength;
        arrow << QPointF(middle, box.top()) << QPointF(box.right(), neck)
              << QPointF(middle + shaftHalf, neck) << QPointF(middle + shaftHalf, box.bottom())
              << QPointF(middle - shaftHalf, box.bottom()) << QPointF(middle - shaftHalf, neck)
              << QPointF(box.left(), neck);
    } else {
        const qreal neck = box.bottom() - headLength;
        arrow << QPointF(middle, box.bottom()) << QPointF(box.right(), neck)
              << QPointF(middle + shaftHalf, neck) << QPointF(middle + shaftHalf, box.top())
              << QPointF(middle - shaftHalf, box.top()) << QPointF(middle - shaftHalf, neck)
              << QPointF(box.left(), neck);
    }
    // The mitre join keeps the tip and the corners sharp.
    painter.setPen(QPen(QColor(0, 90, 0), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    QLinearGradient fill(box.topLeft(), box.topRight());
    fill.setColorAt(0, QColor(90, 210, 90));
    fill.setColorAt(1, QColor(0, 150, 0));
    painter.setBrush(fill);
    painter.drawPolygon(arrow);
}

void drawRefresh(QPainter &painter)
{
    // The half-pixel offsets centre the one-pixel outline on pixels, so it stays crisp. The two
    // boxes span 0.5 to 9.5 and 10.5 to 19.5, which fills the 20-pixel canvas.
    drawArrow(painter, QRectF(0.5, 0.5, 9, 17), false);
    drawArrow(painter, QRectF(10.5, 0.5, 9, 17), true);
}

void drawSend(QPainter &painter)
{
    // Hard edges suit twoColourPng(), which has no shade between black and transparent.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPolygon(QPolygon(
            { { 3, 12 }, { 16, 12 }, { 16, 5 }, { 27, 15 }, { 16, 25 }, { 16, 18 }, { 3, 18 } }));
}

void drawBin(QPainter &painter)
{
    const QColor outline(70, 70, 70);
    // body narrowing towards the bottom
    QPolygonF body({ { 6.5, 9.5 }, { 28.5, 9.5 }, { 26.5, 33.5 }, { 8.5, 33.5 } });
    // The gradient runs across the body, light on the left and dark on the right, which makes it
    // look round.
    QLinearGradient metal(6, 0, 29, 0);
    metal.setColorAt(0, QColor(215, 215, 215));
    metal.setColorAt(0.45, QColor(175, 175, 175));
    metal.setColorAt(1, QColor(120, 120, 120));
    painter.setPen(QPen(outline, 1));
    painter.setBrush(metal);
    painter.drawPolygon(body);
    painter.setPen(QPen(QColor(100, 100, 100), 1.2));
    // The ribs lean inwards with the body's sides: the one at 12 ends at 12.55, the one at 23 at
    // 22.45, and the middle one stays upright.
    for (const qreal x : { 12.0, 17.5, 23.0 })
        painter.drawLine(QPointF(x, 12.5), QPointF(x + (17.5 - x) * 0.1, 30.5));
    // lid and its handle
    painter.setPen(QPen(outline, 1));
    painter.setBrush(QColor(150, 150, 150));
    // The handle is drawn first, so that the lid, which starts at 5.5, covers its lower edge at
    // 6.5.
    painter.drawRoundedRect(QRectF(13.5, 2.5, 8, 4), 1.5, 1.5);
    painter.setBrush(QColor(185, 185, 185));
    painter.drawRoundedRect(QRectF(3.5, 5.5, 28, 4), 1.5, 1.5);
}

void drawPinnedCard(QPainter &painter)
{
    // the card, slightly tilted, with a shadow and a few written lines
    painter.save();
    // The origin moves near the card's middle before the rotation, so the card turns about itself
    // and not about the canvas corner.
    painter.translate(15.5, 18);
    painter.rotate(-8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 90));
    // Same size as the card but 1.5 further right and down; drawn first, it shows only along two
    // edges.
    painter.drawRect(QRectF(-11, -8, 24, 18));
    painter.setPen(QPen(QColor(120, 120, 120), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(-12.5, -9.5, 24, 18));
    painter.setPen(QPen(QColor(150, 170, 210), 1));
    for (const qreal y : { -1.5, 2.5, 6.0 })
        painter.drawLine(QPointF(-9.5, y), QPointF(8.5, y));
    // Back to upright canvas coordinates for the pin.
    painter.restore();
    // the needle goes into the card, the yellow head above it
    painter.setPen(QPen(QColor(60, 60, 60), 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(14, 12), QPointF(11, 17));
    painter.setPen(QPen(QColor(120, 95, 0), 1));
    painter.setBrush(QColor(230, 190, 0));
    painter.drawPolygon(QPolygonF({ { 14, 12.5 }, { 22, 10.5 }, { 18.5, 6.5 } }));
    // The gradient's centre lies up and to the left of the ellipse's, which puts the highlight off
    // centre as on a lit ball.
    QRadialGradient head(QPointF(19.5, 4.5), 6);
    head.setColorAt(0, QColor(255, 255, 190));
    head.setColorAt(0.5, QColor(255, 220, 0));
    head.setColorAt(1, QColor(200, 150, 0));
    painter.setBrush(head);
    painter.drawEllipse(QPointF(20.5, 6), 5.5, 5);
}

void drawCamera(QPainter &painter)
{
    // noPhoto() calls this with a painter of its own, so the antialiasing is not already set by
    // drawGlyph().
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(200, 200, 200), 1.2));
    // Outlines only: the white background shows through every part.
    painter.setBrush(Qt::NoBrush);
    // body, viewfinder hump, lens rings, flash window and shutter button
    QPainterPath body;
    body.addRoundedRect(QRectF(30.5, 32.5, 59, 35), 4, 4);
    // Left open at the bottom, where the body's top edge at 32.5 closes it.
    QPainterPath hump;
    hump.moveTo(47.5, 32.5);
    hump.lineTo(51.5, 25.5);
    hump.lineTo(68.5, 25.5);
    hump.lineTo(72.5, 32.5);
    painter.drawPath(body);
    painter.drawPath(hump);
    painter.drawEllipse(QPointF(60, 51), 12, 12);
    painter.drawEllipse(QPointF(60, 51), 7, 7);
    painter.drawRect(QRectF(35.5, 36.5, 7, 4));
    painter.drawRect(QRectF(79.5, 29.5, 6, 3));
}

QByteArray exifSegment()
{
    // Intel-order TIFF: IFD0 with orientation, 72 dpi resolution and centred chroma siting
    struct Entry
    {
        quint16 tag, type;
        quint32 count, value;
    };
    constexpr quint16 shortType = 3, rationalType = 5;
    constexpr quint32 ifdOffset = 8, entryCount = 5;
    // Offsets count from the first byte of the TIFF header: 8 + 2 + 5 * 12 + 4 = 74. The second
    // fraction, 8 bytes long like the first, is at 82. A change in the number of entries moves
    // both.
    constexpr quint32 rationalsOffset = ifdOffset + 2 + entryCount * 12 + 4;
    // TIFF wants the entries in ascending order of tag, so a new one has to be put in its place.
    const Entry entries[entryCount] = {
        { 0x0112, shortType, 1, 1 }, // orientation: top-left
        { 0x011a, rationalType, 1, rationalsOffset }, // X resolution
        { 0x011b, rationalType, 1, rationalsOffset + 8 }, // Y resolution
        { 0x0128, shortType, 1, 2 }, // resolution unit: inch
        { 0x0213, shortType, 1, 1 }, // YCbCr positioning: centred
    };
    // The length is given because the literal holds a zero byte, at which a plain conversion would
    // stop.
    QByteArray tiff("II*\0", 4);
    const auto put16 = [&tiff](quint16 value) {
        char bytes[2];
        qToLittleEndian(value, bytes);
        tiff.append(bytes, 2);
    };
    const auto put32 = [&tiff](quint32 value) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        tiff.append(bytes, 4);
    };
    put32(ifdOffset);
    put16(entryCount);
    for (const Entry &entry : entries) {
        put16(entry.tag);
        put16(entry.type);
        put32(entry.count);
        // a SHORT value sits left-justified in the four value bytes
        if (entry.type == shortType) {
            put16(quint16(entry.value));
            put16(0);
        } else {
            put32(entry.value);
        }
    }
    // A zero offset ends the chain: no second directory follows.
    put32(0);
    // The X and the Y resolution, each as numerator and denominator: 72/1. They must come right
    // here, at byte 74, where the entries point.
    for (int axis = 0; axis < 2; ++axis) {
        put32(72);
        put32(1);
    }
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The length counts its own two bytes but not the marker: 6 + 90 bytes of payload give 98.
    return QByteArray("\xff\xe1", 2) + bigEndian16(quint16(payload.size() + 2)) + payload;
}

// The Exif segment goes right after the JFIF APP0 segment that opens the file.
QByteArray withExif(const QByteArray &jpeg)
{
    if (!jpeg.startsWith("\xff\xd8\xff\xe0"))
        fail(QStringLiteral("the JPEG writer did not start with JFIF APP0"));
    // Two bytes of SOI and two of marker come before the length, which includes itself: a length
    // of 16 puts the segment's end at byte 20.
    const qsizetype app0End = 4 + qFromBigEndian<quint16>(jpeg.constData() + 4);
    return jpeg.left(app0End) + exifSegment() + jpeg.mid(app0End);
}

// Encodes the same picture at all 100 qualities and keeps the result nearest to the target size,
// measured with the Exif segment in.
QByteArray noPhoto()
{
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    drawCamera(painter);
    painter.end();

    QByteArray best;
    for (int quality = 1; quality <= 100; ++quality) {
        const QByteArray candidate = withExif(encode(image, "jpg", quality));
        // The strict comparison keeps the lower quality on a tie: after 1050 bytes, 1060 does not
        // replace it.
        if (best.isEmpty()
            || std::abs(candidate.size() - noPhotoTargetSize)
                    < std::abs(best.size() - noPhotoTargetSize))
            best = candidate;
    }
    return best;
}

// Smooth value noise in [0, 1]: random values on a coarse grid, interpolated.
class ValueNoise
{
public:
    // A grid of n cells has n + 1 corners a side, so 12 cells take 169 values. The same seed gives
    // the same noise at each run.
    ValueNoise(int cells, quint32 seed) : m_cells(cells), m_values((cells + 1) * (cells + 1))
    {
        QRandomGenerator random(seed);
        for (double &value : m_values)
            value = random.generateDouble();
    }

    double at(double u, double v) const
    {
        // Stopping short of 1 keeps the right and lower neighbours inside the grid: with 12 cells,
        // u = 1 becomes 11.9988, in cell 11, whose right corner is 12, the last.
        const double x = std::clamp(u, 0.0, 0.9999) * m_cells;
        const double y = std::clamp(v, 0.0, 0.9999) * m_cells;
        const int cx = int(x), cy = int(y);
        const double fx = smooth(x - cx), fy = smooth(y - cy);
        const auto value = [this](int i, int j) { return m_values[j * (m_cells + 1) + i]; };
        // Interpolates along the cell's top and bottom edges, then between the two.
        const double top = value(cx, cy) * (1 - fx) + value(cx + 1, cy) * fx;
        const double bottom = value(cx, cy + 1) * (1 - fx) + value(cx + 1, cy + 1) * fx;
        return top * (1 - fy) + bottom * fy;
    }

private:
    // Maps 0, 0.5 and 1 to themselves but with no slope at either end, so that neighbouring cells
    // meet without a visible crease.
    static double smooth(double t) { return t * t * (3 - 2 * t); }

    int m_cells;
    std::vector<double> m_values;
};

// A countryside view: sky with clouds, hills, a field and a red-roofed house.
QByteArray samplePhotograph()
{
    constexpr int width = 640, height = 427;
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seeds, here and for the grain, make the scene repeatable from run to run.
    const ValueNoise clouds(12, 1262), detail(80, 1), hills(6, 7);
    QRandomGenerator grain(2001);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            // Both limits are fractions of the height from the top. The ridge stays between 0.37
            // and 0.55 and the field's edge between 0.59 and 0.65, so they never cross and the
            // hills always show.
            const double ridge = 0.42 + 0.08 * hills.at(u, 0.3) - 0.05 * std::sin(u * 5.0);
            const double field = 0.62 + 0.03 * std::sin(u * 9.0 + 1.0);
            double r, g, b;
            if (v < ridge) {
                // Noise up to 0.5 is clear sky, and from about 0.83 full cloud; 0.6 gives 0.3.
                const double cloud = std::clamp((clouds.at(u, v * 1.6) - 0.5) * 3.0, 0.0, 1.0);
                r = 90 + 90 * v + cloud * 140;
                g = 140 + 70 * v + cloud * 100;
                b = 230 - 20 * v + cloud * 20;
            } else if (v < field) {
                const double shade = detail.at(u, v);
                r = 60 + 40 * shade;
                g = 110 + 50 * shade;
                b = 50 + 20 * shade;
            } else {
                // Dividing by v + 0.2 spreads the furrows towards the viewer: the factor on u
                // falls from 75 at v = 0.6 to nearly 50 at the bottom edge.
                const double rows = 0.5 + 0.5 * std::sin((u - 0.5) * 60.0 / (v + 0.2) + v * 8);
                const double shade = detail.at(u * 0.7, v);
                r = 150 + 50 * rows + 30 * shade;
                g = 130 + 40 * rows + 20 * shade;
                b = 60 + 20 * shade;
            }
            // From -4 to 4, the same for the three channels, so the grain changes brightness and
            // hardly the hue.
            const double noise = grain.bounded(9) - 4;
            image.setPixel(x, y,
                           qRgb(std::clamp(int(r + noise), 0, 255),
                                std::clamp(int(g + noise), 0, 255),
                                std::clamp(int(b + noise), 0, 255)));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(235, 225, 200));
    painter.drawRect(QRectF(400, 205, 90, 60));
    painter.setBrush(QColor(170, 60, 40));
    // The roof overhangs the wall by 8 on either side and reaches 3 below its top, leaving no gap.
    painter.drawPolygon(QPolygonF({ { 392, 208 }, { 445, 170 }, { 498, 208 } }));
    painter.setBrush(QColor(90, 60, 40));
    painter.drawRect(QRectF(438, 232, 16, 33));
    painter.setBrush(QColor(120, 160, 200));
    painter.drawRect(QRectF(410, 220, 16, 14));
    painter.drawRect(QRectF(466, 220, 16, 14));
    painter.setBrush(QColor(40, 80, 35));
    painter.drawEllipse(QPointF(200, 215), 38, 45);
    painter.setBrush(QColor(80, 55, 35));
    // Drawn after the crown, whose lowest point is 260, so the trunk's top shows over the leaves.
    painter.drawRect(QRectF(195, 250, 10, 30));
    painter.end();
    return encode(image, "jpg", 80);
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before the application object, which loads the platform plugin as it is built.
    // Offscreen needs no display; a platform already chosen by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    // Without an argument, the root is the parent of this source's own folder, from the path known
    // at compile time.
    const QDir root(arguments.size() > 1 ? arguments.at(1)
                                         : QFileInfo(QStringLiteral(__FILE__)).absolutePath()
                                    + QStringLiteral("/.."));
    const QString resources = root.filePath(QStringLiteral("mainwindow/resources"));
    const QString sample = root.filePath(QStringLiteral("tools/sample"));
    if (!QDir().mkpath(resources) || !QDir().mkpath(sample))
        fail(QStringLiteral("cannot create the output folders under %1").arg(root.path()));

    writeFile(resources + QStringLiteral("/NoPhoto.jpg"), noPhoto());
    // The canvas sizes here belong to the coordinates in the drawing functions; change one and the
    // other must follow.
    writeFile(resources + QStringLiteral("/BtnPathImage.png"),
              paletteColourPng(drawGlyph(13, 13, drawOpenFolder)));
    writeFile(resources + QStringLiteral("/BtnRefresh.png"),
              trueColourPng(drawGlyph(20, 18, drawRefresh)));
    writeFile(resources + QStringLiteral("/BtnSend.png"),
              twoColourPng(drawGlyph(31, 31, drawSend)));
    writeFile(resources + QStringLiteral("/BtnDelete.png"),
              trueColourPng(drawGlyph(35, 35, drawBin)));
    writeFile(resources + QStringLiteral("/BtnDefault.png"),
              trueColourPng(drawGlyph(31, 31, drawPinnedCard)));
    writeFile(sample + QStringLiteral("/V1-001262-01.jpg"), samplePhotograph());
    return 0;
}
