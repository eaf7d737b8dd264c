// SPDX-License-Identifier: MIT
// Photos turned upright by their Exif orientation: size, drawing scaled down, and drawing at
// their own size clipped to a control smaller than them.
#include "toolkit/Classes.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"

#include "support/Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <array>

namespace {

// Stored quadrants: top-left, top-right, bottom-left, bottom-right.
const QColor kRed(230, 20, 20);
const QColor kGreen(20, 200, 40);
const QColor kBlue(30, 40, 220);
const QColor kYellow(240, 230, 30);
// The sides differ, so a swap of width and height shows up in the size checks. The quadrants are
// 80 by 48, both multiples of 16, which keeps their edges on JPEG block borders.
const QSize kStored(160, 96);

using Quadrants = std::array<QColor, 4>;

// JPEG is lossy even at quality 95, so the colours come back slightly changed and are compared
// through Near() rather than for equality.
QByteArray QuadrantsJpeg()
{
    QImage image(kStored, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = kStored.width() / 2;
    const int h = kStored.height() / 2;
    painter.fillRect(0, 0, w, h, kRed);
    painter.fillRect(w, 0, w, h, kGreen);
    painter.fillRect(0, h, w, h, kBlue);
    painter.fillRect(w, h, w, h, kYellow);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes;
}

enum class ByteOrder { Intel, Motorola };

// Keeps the low 16 bits of the value. 0x0112 becomes the bytes 12 01 for Intel and 01 12 for
// Motorola.
QByteArray Word(unsigned value, ByteOrder order)
{
    const char low = char(value & 0xff);
    const char high = char((value >> 8) & 0xff);
    QByteArray word;
    word += order == ByteOrder::Intel ? low : high;
    word += order == ByteOrder::Intel ? high : low;
    return word;
}

// The order applies to the two halves as well as to the bytes inside each: 8 becomes 08 00 00 00
// for Intel and 00 00 00 08 for Motorola.
QByteArray Long(unsigned long value, ByteOrder order)
{
    return order == ByteOrder::Intel ? Word(value & 0xffff, order) + Word(value >> 16, order)
                                     : Word(value >> 16, order) + Word(value & 0xffff, order);
}

// A TIFF structure whose first directory holds one entry.
QByteArray Tiff(ByteOrder order, unsigned tag, unsigned type, unsigned value)
{
    QByteArray tiff = order == ByteOrder::Intel ? QByteArray("II") : QByteArray("MM");
    // The directory offset counts from the byte order mark. The header takes 2 + 2 + 4 bytes, so 8
    // points at the entry count that follows directly.
    tiff += Word(42, order) + Long(8, order);
    tiff += Word(1, order);
    // An entry is 12 bytes: tag, type, a count of one and a four-byte value field. A 16-bit value
    // fills the first two bytes of that field in either byte order, so the zero padding comes
    // after it.
    tiff += Word(tag, order) + Word(type, order) + Long(1, order) + Word(value, order)
            + Word(0, order);
    // A zero offset to the next directory ends the chain.
    tiff += Long(0, order);
    return tiff;
}

QByteArray ExifOrientation(int orientation, ByteOrder order)
{
    // The explicit length of 6 keeps both zero bytes; without it the array would end at the first
    // one. Type 3 is the 16-bit type that the orientation tag 0x0112 uses.
    return QByteArray("Exif\0\0", 6) + Tiff(order, 0x0112, 3, unsigned(orientation));
}

QByteArray WithApp1(const QByteArray &jpeg, const QByteArray &payload)
{
    // The segment length counts its own two bytes but not the marker. An orientation payload is 6
    // + 26 = 32 bytes, so 34 is written, high byte first whatever the byte order inside the
    // payload. It has to fit in 16 bits.
    const int length = int(payload.size()) + 2;
    QByteArray segment("\xff\xe1");
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += payload;
    // Works on a copy, so the caller's bytes stay as they were. Offset 2 is just past the two-byte
    // start-of-image marker.
    return QByteArray(jpeg).insert(2, segment);
}

// The photo with an APP1 segment of the given content right after its start marker.
QByteArray WithApp1(const QByteArray &payload)
{
    return WithApp1(QuadrantsJpeg(), payload);
}

QByteArray WithOrientation(int orientation, ByteOrder order)
{
    return WithApp1(ExifOrientation(orientation, order));
}

// The stream is rewound after writing so that loading starts at the first byte. It lives only as
// long as this call, so later drawing cannot depend on it.
void Load(TJPEGImage &jpeg, const QByteArray &bytes)
{
    TMemoryStream stream;
    stream.Write(bytes);
    stream.SetPosition(0);
    jpeg.LoadFromStream(stream);
}

// Any two of the four quadrant colours differ by at least 180 in some channel, so with a tolerance
// of 40 a pixel can match only one of them. The black canvas background matches none.
bool Near(const QColor &a, const QColor &b)
{
    constexpr int tolerance = 40;
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
}

QString Describe(const QColor &colour)
{
    return QStringLiteral("(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue());
}

// The colour at the middle of each quarter of a drawing.
Quadrants QuadrantsOf(const QImage &image, const QRect &drawn)
{
    // Samples at one and three quarters of each side, far from the edges where scaling and
    // compression mix colours. An 80 by 48 drawing at (3, 5) is read at x 23 and 63, y 17 and 41.
    const int w = drawn.width() / 4;
    const int h = drawn.height() / 4;
    const QPoint at = drawn.topLeft();
    return { image.pixelColor(at + QPoint(w, h)), image.pixelColor(at + QPoint(3 * w, h)),
             image.pixelColor(at + QPoint(w, 3 * h)), image.pixelColor(at + QPoint(3 * w, 3 * h)) };
}

} // namespace

// Qt Test runs each test once per row of its _data function, with init() before and cleanup()
// after every row.
class TestOrientation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void uprightDrawing_data();
    void uprightDrawing();
    void ownSizeShowsTheUprightTopLeftCorner_data();
    void ownSizeShowsTheUprightTopLeftCorner();
    void turnedPixelsAreTheStoredOnes_data();
    void turnedPixelsAreTheStoredOnes();

private:
    // Texts of the error boxes raised during the current row; each test ends by requiring that
    // there are none.
    QStringList m_boxes;
};

void TestOrientation::init()
{
    m_boxes.clear();
    TApplication::SetErrorBoxPresenter(
            [this](const QString &, const QString &text) { m_boxes << text; });
}

void TestOrientation::cleanup()
{
    // The presenter set in init() captures this object, so it is not left installed after the row.
    TApplication::SetErrorBoxPresenter({});
}

void TestOrientation::uprightDrawing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("orientation");
    // What shows at the upright picture's top-left, top-right, bottom-left, bottom-right.
    QTest::addColumn<Quadrants>("shown");

    // Indexed by orientation minus one. For orientation 6 the stored bottom-left blue moves to the
    // top left and the stored top-left red to the top right, which gives blue, red, yellow, green.
    const std::array<Quadrants, 8> upright = { {
            { kRed, kGreen, kBlue, kYellow }, // as stored
            { kGreen, kRed, kYellow, kBlue }, // mirrored left to right
            { kYellow, kBlue, kGreen, kRed }, // turned half a turn
            { kBlue, kYellow, kRed, kGreen }, // mirrored top to bottom
            { kRed, kBlue, kGreen, kYellow }, // mirrored along the main diagonal
            { kBlue, kRed, kYellow, kGreen }, // turned a quarter clockwise
            { kYellow, kGreen, kBlue, kRed }, // mirrored along the other diagonal
            { kGreen, kYellow, kRed, kBlue }, // turned a quarter anticlockwise
    } };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const ByteOrder order : { ByteOrder::Intel, ByteOrder::Motorola }) {
            const char *name = order == ByteOrder::Intel ? "little-endian" : "big-endian";
            QTest::addRow("%d, %s", orientation, name) << WithOrientation(orientation, order)
                                                       << orientation << upright[orientation - 1];
        }
    }
    // The remaining rows carry no usable orientation and must all load as orientation 1. Where the
    // damage is around the value, the value itself is 6, so a reader that accepted it would show a
    // turned picture.
    const Quadrants stored = upright[0];
    QTest::newRow("no Exif segment") << QuadrantsJpeg() << 1 << stored;
    QTest::newRow("value out of range") << WithOrientation(9, ByteOrder::Intel) << 1 << stored;
    QTest::newRow("value zero") << WithOrientation(0, ByteOrder::Motorola) << 1 << stored;
    // Type 4 is the 32-bit type. In Intel order the padded field would still read as 6, so only
    // the type check can reject it.
    QTest::newRow("tag of the wrong type")
            << WithApp1(QByteArray("Exif\0\0", 6) + Tiff(ByteOrder::Intel, 0x0112, 4, 6)) << 1
            << stored;
    // Dropping the first two bytes removes "II", so only the order mark is wrong and the rest
    // remains valid Intel data.
    QTest::newRow("unknown byte order") << WithApp1(QByteArray("Exif\0\0", 6) + "XX"
                                                    + Tiff(ByteOrder::Intel, 0x0112, 3, 6).mid(2))
                                        << 1 << stored;
    QTest::newRow("directory beyond the segment")
            << WithApp1(QByteArray("Exif\0\0", 6) + "II" + Word(42, ByteOrder::Intel)
                        + Long(4000, ByteOrder::Intel))
            << 1 << stored;
    // Sixteen bytes hold the header, the entry count and six bytes of the entry, which ends
    // halfway through its own count, before the value.
    QTest::newRow("entry cut short") << WithApp1(QByteArray("Exif\0\0", 6)
                                                 + Tiff(ByteOrder::Motorola, 0x0112, 3, 6).left(16))
                                     << 1 << stored;
    QTest::newRow("not an Exif segment")
            << WithApp1(QByteArray("XMP\0\0\0", 6) + Tiff(ByteOrder::Intel, 0x0112, 3, 6)) << 1
            << stored;
}

// Drawn at half the upright size: the reduced bitmap is what gets turned.
void TestOrientation::uprightDrawing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, orientation);
    QFETCH(Quadrants, shown);
    TJPEGImage jpeg;
    Load(jpeg, bytes);

    QCOMPARE(jpeg.Orientation(), orientation);
    // Orientations 5 to 8 swap the axes, so the 160 by 96 photo becomes 96 by 160.
    const QSize upright = orientation >= 5 ? kStored.transposed() : kStored;
    QCOMPARE(QSize(jpeg.Width(), jpeg.Height()), upright);

    // The offset and the four spare pixels to the right and below reveal a drawing that ignores
    // its position or spills over its rectangle.
    const QRect dest(QPoint(3, 5), upright / 2);
    QImage canvas(dest.right() + 5, dest.bottom() + 5, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QPainter painter(&canvas);
    jpeg.Draw(painter, dest);
    painter.end();

    const Quadrants drawn = QuadrantsOf(canvas, dest);
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        QVERIFY2(Near(drawn[quadrant], shown[quadrant]),
                 qPrintable(QStringLiteral("quadrant %1: %2 instead of %3")
                                    .arg(quadrant)
                                    .arg(Describe(drawn[quadrant]), Describe(shown[quadrant]))));
    }
    // Two pixels outside the rectangle's bottom-right corner the canvas must be untouched.
    QCOMPARE(canvas.pixelColor(dest.right() + 2, dest.bottom() + 2), QColor(Qt::black));
    QVERIFY(m_boxes.isEmpty());
}

void TestOrientation::ownSizeShowsTheUprightTopLeftCorner_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QColor>("corner");

    // The first colour of each row in the upright table of uprightDrawing_data().
    const std::array<QColor, 8> corners = { kRed, kGreen, kYellow, kBlue,
                                            kRed, kBlue,  kYellow, kGreen };
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("%d", orientation) << orientation << corners[orientation - 1];
}

// A control smaller than one quarter, neither stretched nor proportional: only the upright
// top-left quarter shows, wherever it lies in the stored picture.
void TestOrientation::ownSizeShowsTheUprightTopLeftCorner()
{
    QFETCH(int, orientation);
    QFETCH(QColor, corner);
    QWidget parent;
    parent.resize(100, 80);
    auto *image = new TImage(&parent);
    // An upright quarter is 80 by 48 or 48 by 80, so a 40 by 30 control fits inside it either way.
    // A picture shrunk to fit would bring in other colours.
    image->setGeometry(5, 5, 40, 30);
    TJPEGImage jpeg;
    Load(jpeg, WithOrientation(orientation, ByteOrder::Motorola));
    image->Picture().Assign(&jpeg);

    // The result of this first grab is dropped: it makes the control paint. The shot that is
    // checked is taken once Decoding() has turned false, with the wait keeping events running.
    image->grab();
    QVERIFY(QTest::qWaitFor([image] { return !image->Decoding(); }));
    const QImage shot = image->grab().toImage();

    // Each point lies two pixels in from a corner of the control.
    for (const QPoint &at : { QPoint(2, 2), QPoint(37, 2), QPoint(2, 27), QPoint(37, 27) }) {
        QVERIFY2(Near(shot.pixelColor(at), corner),
                 qPrintable(QStringLiteral("at %1, %2: %3")
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(Describe(shot.pixelColor(at)))));
    }
    QVERIFY(m_boxes.isEmpty());
}

void TestOrientation::turnedPixelsAreTheStoredOnes_data()
{
    QTest::addColumn<int>("orientation");
    // Starts at 2 because orientation 1 moves nothing.
    for (int orientation = 2; orientation <= 8; ++orientation)
        QTest::addRow("%d", orientation) << orientation;
}

// Drawn at its own size, the oriented photo holds exactly the stored photo's pixels, each
// where the orientation sends it.
void TestOrientation::turnedPixelsAreTheStoredOnes()
{
    QFETCH(int, orientation);
    // Neither side is a multiple of 8, so the JPEG's edge blocks are partly padding. A turn worked
    // out from the padded size would shift the pixels.
    const QSize stored(37, 22);
    QByteArray plain;
    QBuffer buffer(&plain);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(NoiseImage(stored).save(&buffer, "JPG", 90));
    // The canvas takes the size the image reports, so nothing is scaled and pixels can be compared
    // exactly.
    const auto drawn = [](const QByteArray &bytes) {
        TJPEGImage jpeg;
        Load(jpeg, bytes);
        QImage canvas(jpeg.Width(), jpeg.Height(), QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        jpeg.Draw(painter, canvas.rect());
        return canvas;
    };

    const QImage upright = drawn(plain);
    // Both drawings come from the same compressed data, so the compression loss is identical and
    // no tolerance is needed.
    const QImage turned = drawn(WithApp1(plain, ExifOrientation(orientation, ByteOrder::Intel)));

    QCOMPARE(turned.size(), orientation >= 5 ? stored.transposed() : stored);
    // Last column and row, 36 and 21, as the mirrored coordinates below need.
    const int w = stored.width() - 1;
    const int h = stored.height() - 1;
    for (int y = 0; y <= h; ++y) {
        for (int x = 0; x <= w; ++x) {
            // Where stored pixel (x, y) lands for each orientation. With orientation 6, (0, 0)
            // goes to (21, 0) and the bottom-left (0, 21) goes to (0, 0), a quarter turn
            // clockwise.
            const std::array<QPoint, 8> to = { QPoint(x, y),         QPoint(w - x, y),
                                               QPoint(w - x, h - y), QPoint(x, h - y),
                                               QPoint(y, x),         QPoint(h - y, x),
                                               QPoint(h - y, w - x), QPoint(y, w - x) };
            const QPoint at = to[orientation - 1];
            if (turned.pixel(at) != upright.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("stored (%1, %2) not at (%3, %4)")
                                         .arg(x)
                                         .arg(y)
                                         .arg(at.x())
                                         .arg(at.y())));
        }
    }
    QVERIFY(m_boxes.isEmpty());
}

// The moc output is included below because the Q_OBJECT class is defined in this source file
// rather than in a header.
QTEST_MAIN(TestOrientation)
#include "tst_orientation.moc"
