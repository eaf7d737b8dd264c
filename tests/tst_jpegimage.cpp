// SPDX-License-Identifier: MIT
#include "toolkit/Classes.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"

#include "support/Pictures.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// Loads encoded bytes into TJPEGImage, shows them in a TImage through Control or paints them with
// Draw, and compares the result with a full decode by Qt, a second encoding or known colours. The
// magenta background appears in no test picture, so it marks where nothing was drawn. Error boxes
// are caught in m_boxes by init, and some arrive through the event loop, so tests grab first,
// process events and then compare the list. Memory tests reset the process's peak, read it, do the
// work and read it again.
const QColor kBackground(255, 0, 255);
// kPreview is the size of stretched controls and kDownload that of controls showing a picture at
// its own size. Expected sizes and scales in the rows follow from these numbers.
const QSize kPreview(281, 217);
const QSize kDownload(305, 209);

// Something like a photograph: smooth gradients and a few soft-edged shapes.
QImage Scene(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    // Painted in RGB32 whatever the format asked for and converted at the end, so a grey scene is
    // the same picture as the coloured one.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(0.6, QColor(230, 200, 120));
    sky.setColorAt(1, QColor(60, 120, 40));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 40, 30));
    painter.drawEllipse(QRectF(size.width() * 0.1, size.height() * 0.2, size.width() * 0.3,
                               size.height() * 0.4));
    painter.setBrush(QColor(250, 250, 240));
    painter.drawRect(QRectF(size.width() * 0.55, size.height() * 0.1, size.width() * 0.3,
                            size.height() * 0.7));
    // The painter has to let go of the image before it is converted and returned.
    painter.end();
    return image.convertToFormat(format);
}

// The scene crossed by sharp stripes, for pictures shown at their own size: a part drawn a
// pixel off shows.
QImage StripedScene(QSize size)
{
    QImage image = Scene(size);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(20, 20, 20), 2));
    // The lines lean, and their spacings of 11 and 9 differ, so a shift by one pixel in either
    // direction changes many pixels.
    for (int x = 5; x < size.width(); x += 11)
        painter.drawLine(x, 0, x + size.height() / 3, size.height());
    for (int y = 3; y < size.height(); y += 9)
        painter.drawLine(0, y, size.width(), y + size.width() / 5);
    painter.end();
    return image;
}

using Ink = std::array<uchar, 4>;

// Four flat quadrants of ink, stored as Adobe does (inverted) or plain.
QByteArray EncodeCmyk(const std::array<Ink, 4> &quadrants, J_COLOR_SPACE stored, bool adobe)
{
    constexpr int side = 64;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // jpeg_mem_dest allocates this buffer and may replace it as it grows, so pointer and size are
    // read only after jpeg_finish_compress. libjpeg does not free it: the bytes are copied out and
    // free() releases it.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = side;
    cinfo.image_height = side;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // The defaults depend on in_color_space, so that is set first, and they choose a stored colour
    // space, which the next call then replaces.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    jpeg_set_quality(&cinfo, 95, TRUE);
    // Has to follow jpeg_set_colorspace, which turns the Adobe marker on for CMYK and YCCK and
    // would undo the choice made here.
    cinfo.write_Adobe_marker = adobe;
    jpeg_start_compress(&cinfo, TRUE);
    std::array<uchar, side * 4> row {};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Quadrants are numbered by row: 0 top left, 1 top right, 2 bottom left, 3 bottom
            // right. Pixel (48, 16) takes 0 + 1 and so ink 1.
            const Ink &ink = quadrants[(y < side / 2 ? 0 : 2) + (x < side / 2 ? 0 : 1)];
            for (int c = 0; c < 4; ++c)
                row[4 * x + c] = adobe ? uchar(255 - ink[c]) : ink[c];
        }
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

QByteArray ScanPerComponent(const QImage &photo)
{
    JpegEncoding encoding;
    // With a component to a scan, no row of pixels is complete until the last scan, so libjpeg has
    // to hold coefficients for the whole picture.
    encoding.scanPerComponent = true;
    return LibjpegEncoded(photo, encoding);
}

// Progressive with a restart marker after every row of blocks.
QByteArray ProgressiveWithRestarts(const QImage &photo)
{
    JpegEncoding encoding;
    encoding.progressive = true;
    encoding.restartRows = 1;
    return LibjpegEncoded(photo, encoding);
}

// The frame header's size fields: SOF0 (baseline), SOF2 (progressive) or SOF10
// (progressive, arithmetic-coded).
QByteArray WithDeclaredSize(QByteArray jpeg, QSize size)
{
    // Tries the frame markers in turn and gives an empty array when none is found, which makes a
    // later check fail instead of testing an unedited file.
    qsizetype frame = jpeg.indexOf("\xff\xc0");
    if (frame < 0)
        frame = jpeg.indexOf("\xff\xc2");
    if (frame < 0)
        frame = jpeg.indexOf("\xff\xca");
    if (frame < 0)
        return QByteArray();
    // After the marker come 2 bytes of length and 1 of precision, then height before width, high
    // byte first. 18000 is 0x4650 and is written as 0x46, 0x50. The coded data is untouched and
    // now covers a small part of the frame.
    jpeg[frame + 5] = char(size.height() >> 8);
    jpeg[frame + 6] = char(size.height() & 0xff);
    jpeg[frame + 7] = char(size.width() >> 8);
    jpeg[frame + 8] = char(size.width() & 0xff);
    return jpeg;
}

// 324 million pixels in full, but 2250x2250 at 1/8, about 5 million: a preview of it stays below
// the 64-megapixel limit, so that limit cannot be what stops it.
const QSize kBombSize(18000, 18000);

// A small photo's headers and first scan under a frame declaring a huge picture: data for a
// few blocks where the frame needs millions.
QByteArray Bomb(const QByteArray &jpeg, bool endOfImage, QSize size = kBombSize)
{
    const QByteArray declared = WithDeclaredSize(jpeg, size);
    const qsizetype scan = declared.indexOf("\xff\xda");
    if (scan < 0)
        return QByteArray();
    qsizetype end = scan + 2 + ((uchar(declared[scan + 2]) << 8) | uchar(declared[scan + 3]));
    // Finds where the first scan's data ends: zero-stuffed 0xff bytes and restart markers belong
    // to it, and any other marker closes it.
    while (end + 1 < declared.size()
           && !(uchar(declared[end]) == 0xff && declared[end + 1] != 0
                && (uchar(declared[end + 1]) < 0xd0 || uchar(declared[end + 1]) > 0xd7)))
        ++end;
    // Later scans are dropped. With the end marker the decoder meets a marker too early; without
    // it the bytes simply run out, and libjpeg names the two cases with different warnings.
    return declared.left(end) + (endOfImage ? QByteArray("\xff\xd9") : QByteArray());
}

// The photo with its last scan sent again until it has this many scans.
QByteArray WithScans(const QByteArray &jpeg, int scans)
{
    const qsizetype last = jpeg.lastIndexOf("\xff\xda");
    const qsizetype end = jpeg.lastIndexOf("\xff\xd9");
    // The last scan with its header, up to the end of image. Tables placed before it are not
    // repeated.
    const QByteArray scan = jpeg.mid(last, end - last);
    QByteArray more = jpeg.left(end);
    // Counts the scans already there, so a file of 10 gets 490 copies to reach 500, and one that
    // has enough is returned unchanged.
    for (int count = int(jpeg.count("\xff\xda")); count < scans; ++count)
        more += scan;
    return more + jpeg.mid(end);
}

QByteArray App1(const QByteArray &payload)
{
    // The length field counts its own 2 bytes, so 65533 bytes of payload give 65535, the most that
    // 16 bits hold.
    const int length = int(payload.size()) + 2;
    return QByteArray("\xff\xe1") + char(length >> 8) + char(length & 0xff) + payload;
}

// An Exif segment holding only an orientation, padded to the largest segment size.
QByteArray LargestExifSegment(int orientation)
{
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    QByteArray payload("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    payload += char(orientation);
    // The zeros complete the field the orientation byte begins and then fill the segment up to the
    // limit App1 can express.
    payload += QByteArray(65533 - payload.size(), '\0');
    return App1(payload);
}

void Load(TJPEGImage &jpeg, const QByteArray &bytes)
{
    TMemoryStream stream;
    stream.Write(bytes);
    // Writing leaves the position at the end, and LoadFromStream reads from the current position,
    // so without the rewind it would find no data.
    stream.SetPosition(0);
    jpeg.LoadFromStream(stream);
}

// The largest of the three per-channel mean absolute differences.
// How far, on average, 4:2:0 chroma interpolated from the DC of its blocks may be from
// libjpeg's 2x2 inverse DCT of them at 1/8, in levels of the channel that differs most.
constexpr double kChromaGuess = 1.0;

double MeanDifference(const QImage &a, const QImage &b)
{
    // The worst possible mean, so a failed grab or a wrong size breaks any tolerance used here.
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    std::array<double, 3> sums {};
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            sums[0] += qAbs(qRed(p[col]) - qRed(q[col]));
            sums[1] += qAbs(qGreen(p[col]) - qGreen(q[col]));
            sums[2] += qAbs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    // The worst channel is returned, not the mean of the three: red off by 3 everywhere gives 3,
    // where an average over channels would hide it as 1.
    return *std::max_element(sums.begin(), sums.end()) / (double(x.width()) * x.height());
}

// A full decode by Qt's own reader, scaled smoothly to the size shown.
QImage Reference(const QByteArray &jpeg, QSize size)
{
    // Decoded in full by other code and scaled afterwards, so it shares no reduced-size step with
    // the picture under test. The ratio is ignored because the size passed in is already fitted
    // and rounded.
    return QImage::fromData(jpeg, "JPG")
            .convertToFormat(QImage::Format_RGB32)
            .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool OnlyBackground(const QImage &shot, const QRect &area)
{
    // QRect's bottom and right are inclusive, hence <=. An empty area runs no iteration and counts
    // as background, so callers pass the empty strip beside a picture that fills the control.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (shot.pixel(x, y) != kBackground.rgb())
                return false;
        }
    }
    return true;
}

bool Near(QRgb pixel, const QColor &expected, int tolerance)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance
            && qAbs(qGreen(pixel) - expected.green()) <= tolerance
            && qAbs(qBlue(pixel) - expected.blue()) <= tolerance;
}

QString Describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

// The kernel's high-water mark of resident memory, from a line such as "VmHWM:  1234 kB": the
// label is cut off, the rest trimmed and its first word read. Gives -1 where there is no such file
// or line.
qint64 PeakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool ResetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 brings the high-water mark down to the present resident size. Without that, a peak
    // left by an earlier test could hide what the next one uses. Where this fails, the memory
    // tests skip.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A TImage at an offset on a parent whose background shows wherever nothing is drawn.
struct Control
{
    Control(QSize size, bool stretched)
    {
        // The parent is larger than the control, and the control sits at (7, 5), so drawing at the
        // parent's origin or past the control's edge lands where a test can see it.
        parent.resize(size + QSize(20, 20));
        // A child widget does not paint its palette's background unless told to, and the tests
        // depend on that colour.
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        palette.setColor(QPalette::Window, kBackground);
        parent.setPalette(palette);
        image->setGeometry(QRect(QPoint(7, 5), size));
        image->SetStretch(stretched);
        image->SetProportional(stretched);
    }

    // The first drawing starts the decode; the next one shows its result.
    QImage Grab()
    {
        parent.grab();
        // Runs the event loop until the decode is over, since its result is delivered there. On a
        // timeout the null image makes the later comparison fail.
        if (!QTest::qWaitFor([this] { return !image->Decoding(); }))
            return QImage();
        return parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The part of a grab that lies on the control, in the control's coordinates.
    QImage OnControl(const QImage &shot, const QRect &rect) const
    {
        // Grabs are of the parent, so the control's own coordinates are shifted by its position.
        return shot.copy(rect.translated(image->pos()));
    }

    // Declared before image, whose initialiser passes its address: members are built in this
    // order. As the parent widget it also deletes the TImage.
    QWidget parent;
    TImage *image = new TImage(&parent);
};

} // namespace

// Slots up to cmyk cover intact pictures and load errors; the later ones cover damaged, oversized
// and hostile data, where what counts is the error box, how often it appears and how much memory
// is used.
class TestJPEGImage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void header_data();
    void header();
    void loadErrors_data();
    void loadErrors();

    void preview_data();
    void preview();
    void progressiveMatchesBaseline_data();
    void progressiveMatchesBaseline();
    void plainControl_data();
    void plainControl();
    void clippedDraw_data();
    void clippedDraw();
    void cmyk_data();
    void cmyk();

    void damagedData_data();
    void damagedData();
    void damageOnlyInScansThePreviewSkips();
    void memoryLimits_data();
    void memoryLimits();
    void decompressionBombs_data();
    void decompressionBombs();
    void scanLimit_data();
    void scanLimit();
    void manyExifSegments();

private:
    // The texts of the error boxes asked for since init, in order. Comparing the whole list shows
    // both the code and that the box came once.
    QStringList m_boxes;
};

void TestJPEGImage::init()
{
    // Emptied before each test row, as Qt Test calls init for every one, so a box from an earlier
    // row cannot count. With the presenter in place a box becomes a string and nothing waits for a
    // click.
    m_boxes.clear();
    TApplication::SetErrorBoxPresenter(
            [this](const QString &, const QString &text) { m_boxes << text; });
}

void TestJPEGImage::cleanup()
{
    // The callback captures this, so it is taken away before the test object can go.
    TApplication::SetErrorBoxPresenter({});
}

void TestJPEGImage::header_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("progressive");

    QTest::newRow("baseline") << EncodedJpeg(Scene(QSize(320, 200))) << qint64(0) << QSize(320, 200)
                              << false;
    QTest::newRow("progressive") << EncodedJpeg(Scene(QSize(200, 320)), true) << qint64(0)
                                 << QSize(200, 320) << true;
    QTest::newRow("grayscale") << EncodedJpeg(Scene(QSize(33, 17), QImage::Format_Grayscale8))
                               << qint64(0) << QSize(33, 17) << false;
    // The text before the picture is 17 bytes, not 16 characters' worth: the accented letter takes
    // two in UTF-8. Loading has to start there and not at the stream's beginning.
    QTest::newRow("read from the stream's position")
            << QByteArray("en-tête HTTP\r\n\r\n") + EncodedJpeg(Scene(QSize(64, 48))) << qint64(17)
            << QSize(64, 48) << false;
}

void TestJPEGImage::header()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, position);
    QFETCH(QSize, size);
    QFETCH(bool, progressive);
    TMemoryStream stream;
    stream.Write(bytes);
    stream.SetPosition(position);

    TJPEGImage jpeg;
    QVERIFY(jpeg.Empty());
    jpeg.LoadFromStream(stream);

    QVERIFY(!jpeg.Empty());
    QCOMPARE(QSize(jpeg.Width(), jpeg.Height()), size);
    QCOMPARE(jpeg.ProgressiveEncoding(), progressive);
    // Loading takes the stream to its end, whatever the position it started from.
    QCOMPARE(stream.Position(), stream.Size());
}

void TestJPEGImage::loadErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");

    const QByteArray good = EncodedJpeg(Scene(QSize(64, 48)));
    const qsizetype frame = good.indexOf("\xff\xc0");
    const qsizetype scan = good.indexOf("\xff\xda");
    // indexOf gives -1 when it finds nothing, and left(-1) would return the whole file, turning
    // the cut rows into intact ones.
    QVERIFY(frame > 0 && scan > frame);
    QTest::newRow("not a JPEG") << QByteArray("GIF89a\x01\x00\x01\x00", 10) << int(JERR_NO_SOI);
    QTest::newRow("empty") << QByteArray() << int(JERR_INPUT_EMPTY);
    QTest::newRow("start of image only") << good.left(2) << int(JERR_NO_IMAGE);
    QTest::newRow("header cut before the frame") << good.left(frame) << int(JERR_NO_IMAGE);
    QTest::newRow("frame without a scan") << good.left(scan) << int(JERR_SOF_NO_SOS);
}

void TestJPEGImage::loadErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    TJPEGImage jpeg;
    // A good picture is loaded first so that the last check can show a failed load leaves it in
    // place: the size must still be 40x30.
    Load(jpeg, EncodedJpeg(Scene(QSize(40, 30))));

    try {
        Load(jpeg, bytes);
        QFAIL("the data was loaded");
    } catch (const EJPEG &error) {
        QCOMPARE(error.Code(), code);
        // The exception's text has no full stop, unlike that of the boxes the other tests compare.
        QCOMPARE(error.Message(), QStringLiteral("Erreur JPEG #%1").arg(code));
    }
    QCOMPARE(QSize(jpeg.Width(), jpeg.Height()), QSize(40, 30));
}

void TestJPEGImage::preview_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("shown");
    // Scale is in eighths, the smallest that still covers the size shown. For a width of 2400
    // shown at 281, 1/8 gives 300, which is enough.
    QTest::addColumn<int>("scale");

    QTest::newRow("wide photo at 1/8")
            << EncodedJpeg(Scene(QSize(2400, 1500))) << QSize(281, 175) << 1;
    // The height decides: 1200 at 1/8 is 150, short of 217, and at 2/8 it is 300. The width shown
    // is 900 * 217 / 1200 = 162.75, cut to 162.
    QTest::newRow("tall photo at 2/8")
            << EncodedJpeg(Scene(QSize(900, 1200))) << QSize(162, 217) << 2;
    // 330 at 6/8 is 247, less than 281, so 7/8 with its 289 pixels is needed.
    QTest::newRow("wide photo at 7/8")
            << EncodedJpeg(Scene(QSize(330, 240))) << QSize(281, 204) << 7;
    // A picture smaller than the control is decoded in full, 8/8 being the most asked for, and
    // enlarged when drawn.
    QTest::newRow("small photo enlarged")
            << EncodedJpeg(Scene(QSize(120, 90))) << QSize(281, 210) << 8;
    QTest::newRow("progressive photo at 1/8")
            << EncodedJpeg(Scene(QSize(2400, 1800)), true) << QSize(281, 210) << 1;
    // 1000 at 2/8 is 250 and too small for 281; at 3/8 it is 375.
    QTest::newRow("progressive photo at 3/8")
            << EncodedJpeg(Scene(QSize(1000, 750)), true) << QSize(281, 210) << 3;
    QTest::newRow("one scan per component at 1/8")
            << ScanPerComponent(Scene(QSize(2400, 1500))) << QSize(281, 175) << 1;
    QTest::newRow("grayscale photo at 2/8")
            << EncodedJpeg(Scene(QSize(1600, 1200), QImage::Format_Grayscale8)) << QSize(281, 210)
            << 2;
    QTest::newRow("grayscale progressive at 1/8")
            << EncodedJpeg(Scene(QSize(3000, 2000), QImage::Format_Grayscale8), true)
            << QSize(281, 187) << 1;
}

void TestJPEGImage::preview()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, shown);
    QFETCH(int, scale);
    Control control(kPreview, true);
    TJPEGImage jpeg;
    Load(jpeg, bytes);
    control.image->Picture().Assign(&jpeg);

    const QImage shot = control.Grab();

    // A mean of up to 3 levels allows for the two ways of reducing: a scaled inverse DCT here, a
    // full decode with smooth scaling in the reference.
    const double difference = MeanDifference(control.OnControl(shot, QRect(QPoint(0, 0), shown)),
                                             Reference(bytes, shown));
    QVERIFY2(difference <= 3, qPrintable(QString::number(difference)));
    // The picture sits in the top left corner, so a strip is left to its right or below it. Both
    // strips are checked, and one that is empty passes.
    QVERIFY(OnlyBackground(shot,
                           QRect(control.image->pos() + QPoint(shown.width(), 0),
                                 QSize(kPreview.width() - shown.width(), kPreview.height()))));
    QVERIFY(OnlyBackground(shot,
                           QRect(control.image->pos() + QPoint(0, shown.height()),
                                 QSize(kPreview.width(), kPreview.height() - shown.height()))));
    // Read after the grab, as the scale is known once a decode has run.
    QCOMPARE(control.image->DecodedScale(), scale);
    QVERIFY(m_boxes.isEmpty());
}

void TestJPEGImage::progressiveMatchesBaseline_data()
{
    QTest::addColumn<QByteArray>("progressive");
    QTest::addColumn<QByteArray>("baseline");
    QTest::addColumn<int>("scale");
    QTest::addColumn<double>("tolerance");

    const QImage wide = Scene(QSize(2400, 1800));
    const QImage small = Scene(QSize(1000, 750));
    const QImage gray = Scene(QSize(3000, 2000), QImage::Format_Grayscale8);
    // The wider tolerance belongs to 4:2:0 colour at 1/8 alone. Grey has no chroma, and at 3/8 the
    // result must agree almost exactly.
    QTest::newRow("colour at 1/8")
            << EncodedJpeg(wide, true) << EncodedJpeg(wide) << 1 << kChromaGuess;
    QTest::newRow("colour at 3/8") << EncodedJpeg(small, true) << EncodedJpeg(small) << 3 << 0.01;
    QTest::newRow("grayscale at 1/8") << EncodedJpeg(gray, true) << EncodedJpeg(gray) << 1 << 0.01;
    QTest::newRow("restart markers at 1/8")
            << ProgressiveWithRestarts(wide) << EncodedJpeg(wide) << 1 << kChromaGuess;
}

// Both encodings carry the same coefficients: leaving out the scans a scale does not read
// must not change a pixel, but for 4:2:0 chroma at 1/8, which the progressive decode
// interpolates from the DC alone.
void TestJPEGImage::progressiveMatchesBaseline()
{
    QFETCH(QByteArray, progressive);
    QFETCH(QByteArray, baseline);
    QFETCH(int, scale);
    QFETCH(double, tolerance);
    // Control and picture are made anew for each encoding, so nothing decoded for the first can
    // serve the second.
    const auto show = [](const QByteArray &bytes) {
        Control control(kPreview, true);
        TJPEGImage jpeg;
        Load(jpeg, bytes);
        control.image->Picture().Assign(&jpeg);
        const QImage shot = control.Grab();
        return std::make_pair(shot, control.image->DecodedScale());
    };

    const auto [progressiveShot, progressiveScale] = show(progressive);
    const auto [baselineShot, baselineScale] = show(baseline);

    // Checked before the pixels: two encodings decoded at different scales would be no fair
    // comparison.
    QCOMPARE(progressiveScale, scale);
    QCOMPARE(baselineScale, scale);
    const double difference = MeanDifference(progressiveShot, baselineShot);
    QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
    QVERIFY(m_boxes.isEmpty());
}

void TestJPEGImage::plainControl_data()
{
    QTest::addColumn<QSize>("picture");

    QTest::newRow("larger than the control") << QSize(600, 400);
    QTest::newRow("wider than the control") << QSize(700, 100);
    QTest::newRow("smaller than the control") << QSize(100, 60);
}

void TestJPEGImage::plainControl()
{
    QFETCH(QSize, picture);
    const QByteArray bytes = EncodedJpeg(StripedScene(picture));
    Control control(kDownload, false);
    TJPEGImage jpeg;
    Load(jpeg, bytes);
    control.image->Picture().Assign(&jpeg);

    const QImage shot = control.Grab();

    // The part of the picture the control can show, from its top left: 600x400 is cut to 305x209,
    // 700x100 to 305x100, and 100x60 stays whole.
    const QRect shown = QRect(QPoint(0, 0), picture) & control.image->rect();
    const QImage full = QImage::fromData(bytes, "JPG").convertToFormat(QImage::Format_RGB32);
    // Nothing is scaled at the picture's own size, so only rounding between two decodes is allowed
    // for, and a shift of one pixel across the stripes would exceed it.
    const double difference = MeanDifference(control.OnControl(shot, shown), full.copy(shown));
    QVERIFY2(difference <= 0.5, qPrintable(QString::number(difference)));
    const QRect right(control.image->pos() + QPoint(shown.width(), 0),
                      QSize(kDownload.width() - shown.width(), kDownload.height()));
    const QRect below(control.image->pos() + QPoint(0, shown.height()),
                      QSize(kDownload.width(), kDownload.height() - shown.height()));
    // A picture as wide or as tall as the control leaves no strip on that side.
    QVERIFY(right.isEmpty() || OnlyBackground(shot, right));
    QVERIFY(below.isEmpty() || OnlyBackground(shot, below));
}

void TestJPEGImage::clippedDraw_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QRect>("dest");
    QTest::addColumn<QRect>("clip");

    QTest::newRow("middle of a picture at its own size")
            << QSize(600, 400) << QRect(0, 0, 600, 400) << QRect(250, 150, 120, 90);
    QTest::newRow("bottom-right corner at its own size")
            << QSize(600, 400) << QRect(0, 0, 600, 400) << QRect(530, 350, 70, 50);
    QTest::newRow("middle of a reduced picture")
            << QSize(1200, 800) << QRect(10, 20, 280, 190) << QRect(100, 80, 90, 60);
    QTest::newRow("middle of an enlarged picture")
            << QSize(160, 120) << QRect(0, 0, 470, 350) << QRect(200, 100, 100, 100);
    // 1600x1200 drawn at 200x150 is exactly 1/8, so the clipped part is cut out of a reduced
    // decode with no further scaling.
    QTest::newRow("middle of a picture at 1/8")
            << QSize(1600, 1200) << QRect(5, 5, 200, 150) << QRect(60, 40, 50, 50);
}

void TestJPEGImage::clippedDraw()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, dest);
    QFETCH(QRect, clip);
    const QByteArray bytes = EncodedJpeg(StripedScene(picture));
    // Loads a new picture on each call, so the clipped drawing cannot reuse what the unclipped one
    // decoded.
    const auto draw = [&bytes, &dest](const QRect &clipRect) {
        TJPEGImage jpeg;
        Load(jpeg, bytes);
        // The canvas reaches past the destination on the right and below, leaving background there
        // to show drawing out of bounds.
        QImage canvas(dest.right() + 20, dest.bottom() + 20, QImage::Format_RGB32);
        canvas.fill(kBackground);
        QPainter painter(&canvas);
        // A null rectangle stands for no clip; setting it on the painter would clip everything
        // away.
        if (!clipRect.isNull())
            painter.setClipRect(clipRect);
        jpeg.Draw(painter, dest);
        return canvas;
    };

    const QImage whole = draw(QRect());
    // Drawing just the clipped part may decode less of the picture, but inside the clip it must
    // look like the same area of the whole.
    const QImage part = draw(clip);

    const double difference = MeanDifference(part.copy(clip), whole.copy(clip));
    QVERIFY2(difference <= 0.5, qPrintable(QString::number(difference)));
    // Four bands, above, left, right and below, cover the canvas around the clip. right() and
    // bottom() are the last pixel inside, hence the + 1 in the last two.
    QVERIFY(OnlyBackground(part, QRect(0, 0, part.width(), clip.top())));
    QVERIFY(OnlyBackground(part, QRect(0, clip.top(), clip.left(), clip.height())));
    QVERIFY(OnlyBackground(
            part,
            QRect(clip.right() + 1, clip.top(), part.width() - clip.right() - 1, clip.height())));
    QVERIFY(OnlyBackground(
            part, QRect(0, clip.bottom() + 1, part.width(), part.height() - clip.bottom() - 1)));
}

void TestJPEGImage::cmyk_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Amounts of cyan, magenta, yellow and black, 255 being full ink. Magenta with yellow gives
    // red, cyan alone cyan, black at 128 a grey of 255 - 128 = 127, and cyan with magenta blue.
    const std::array<Ink, 4> inks = { Ink { 0, 255, 255, 0 }, Ink { 255, 0, 0, 0 },
                                      Ink { 0, 0, 0, 128 }, Ink { 255, 255, 0, 0 } };
    // The inks shown are the same in the three rows; what differs is how they are stored, so
    // inverting when not needed, or failing to, gives the complementary colours.
    QTest::newRow("Adobe CMYK, inverted") << EncodeCmyk(inks, JCS_CMYK, true);
    QTest::newRow("Adobe YCCK, inverted") << EncodeCmyk(inks, JCS_YCCK, true);
    QTest::newRow("CMYK without Adobe marker, plain") << EncodeCmyk(inks, JCS_CMYK, false);
}

void TestJPEGImage::cmyk()
{
    QFETCH(QByteArray, bytes);
    Control control(QSize(64, 64), false);
    TJPEGImage jpeg;
    Load(jpeg, bytes);
    control.image->Picture().Assign(&jpeg);

    const QImage shot = control.OnControl(control.Grab(), QRect(0, 0, 64, 64));

    // The centres of the quadrants, 16 pixels from the nearest edge, away from the ringing that
    // lossy coding leaves at a border between colours.
    const QList<std::pair<QPoint, QColor>> samples = { { QPoint(16, 16), QColor(255, 0, 0) },
                                                       { QPoint(48, 16), QColor(0, 255, 255) },
                                                       { QPoint(16, 48), QColor(127, 127, 127) },
                                                       { QPoint(48, 48), QColor(0, 0, 255) } };
    for (const auto &[point, colour] : samples) {
        const QRgb pixel = shot.pixel(point);
        QVERIFY2(Near(pixel, colour, 6), qPrintable(Describe(pixel)));
    }
    QVERIFY(m_boxes.isEmpty());
}

void TestJPEGImage::damagedData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("intact");
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("goodPart");

    const QByteArray baseline = EncodedJpeg(Scene(QSize(1200, 900)));
    // Baseline data runs from top to bottom, so a cut at half the bytes leaves the upper rows
    // whole. The share compared, 0.3, stays well below the cut because bytes are not spread evenly
    // over the rows.
    QTest::newRow("baseline cut in the middle")
            << baseline.left(baseline.size() / 2) << baseline << int(JWRN_JPEG_EOF) << 0.3;
    QByteArray marker = baseline;
    const qsizetype at = marker.size() * 3 / 4;
    // An end-of-image marker three quarters of the way in: the decoder finds a marker where it
    // expects data and fills in the rest.
    marker[at] = char(0xff);
    marker[at + 1] = char(0xd9);
    QTest::newRow("baseline with a marker inside the data")
            << marker << baseline << int(JWRN_HIT_MARKER) << 0.5;

    const QByteArray progressive = EncodedJpeg(Scene(QSize(2400, 1800)), true);
    // At a twentieth of the bytes no part of the picture is final, so no area is compared with the
    // intact one; something must still be drawn.
    QTest::newRow("progressive cut before its DC is complete")
            << progressive.left(progressive.size() / 20) << progressive << int(JWRN_JPEG_EOF)
            << 0.0;
}

void TestJPEGImage::damagedData()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, intact);
    QFETCH(int, code);
    QFETCH(double, goodPart);
    Control control(kPreview, true);
    TJPEGImage jpeg;
    Load(jpeg, bytes);
    control.image->Picture().Assign(&jpeg);

    // The picture judged below is the one from this first grab. The grabs and the resize that
    // follow redraw it and may decode again, and they must not bring the box up a second time.
    QImage shot = control.Grab();
    QCoreApplication::processEvents();
    control.Grab();
    control.image->resize(kPreview - QSize(40, 30));
    control.Grab();
    QCoreApplication::processEvents();
    control.Grab();
    QCoreApplication::processEvents();

    // Exactly one box: a missing one and a repeated one both fail.
    QCOMPARE(m_boxes, QStringList { QStringLiteral("Erreur JPEG #%1.").arg(code) });
    // Taken at kPreview and not at the control's present size, since the shot dates from before
    // the resize.
    const QRect dest = ImageDestRect(QSize(jpeg.Width(), jpeg.Height()), kPreview, true, true);
    const QRect good(0, 0, dest.width(), int(dest.height() * goodPart));
    const QImage drawn = control.OnControl(shot, dest);
    QVERIFY(!OnlyBackground(drawn, drawn.rect()));
    // A share of 0.0 gives a rectangle without height, and comparing empty images would return 255
    // and fail.
    if (!good.isEmpty()) {
        const double difference =
                MeanDifference(drawn.copy(good), Reference(intact, dest.size()).copy(good));
        QVERIFY2(difference <= 3, qPrintable(QString::number(difference)));
    }
}

// At 1/8 the last scan (the lowest bit of luma AC) is never read: a file cut inside it
// previews like the intact one, and its damage shows only where that scan is read.
void TestJPEGImage::damageOnlyInScansThePreviewSkips()
{
    const QByteArray intact = EncodedJpeg(Scene(QSize(2400, 1800)), true);
    const qsizetype lastScan = intact.lastIndexOf("\xff\xda");
    QVERIFY(lastScan > 0);
    // Cuts halfway through the last scan, leaving the scans before it complete.
    const QByteArray cut = intact.left(lastScan + (intact.size() - lastScan) / 2);
    // Events are processed before the control is destroyed, so that a box posted by the decode
    // reaches m_boxes.
    const auto show = [](const QByteArray &bytes, QSize size, bool stretched) {
        Control control(size, stretched);
        TJPEGImage jpeg;
        Load(jpeg, bytes);
        control.image->Picture().Assign(&jpeg);
        const QImage shot = control.Grab();
        QCoreApplication::processEvents();
        return shot;
    };

    // The cut file goes to libjpeg, the intact one to the DC decode: 4:2:0 chroma differs.
    const double difference =
            MeanDifference(show(cut, kPreview, true), show(intact, kPreview, true));
    QVERIFY2(difference <= kChromaGuess, qPrintable(QString::number(difference)));
    // The damage lies in data the preview does not need, so it must not be reported yet.
    QVERIFY(m_boxes.isEmpty());

    // At its own size the picture needs every scan, so the same bytes now bring the box.
    show(cut, kDownload, false);
    QCOMPARE(m_boxes, QStringList { QStringLiteral("Erreur JPEG #%1.").arg(JWRN_JPEG_EOF) });
}

void TestJPEGImage::memoryLimits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("declared");
    QTest::addColumn<bool>("stretched");
    QTest::addColumn<int>("code");

    const QByteArray baseline = EncodedJpeg(Scene(QSize(64, 48)));
    JpegEncoding arithmetic;
    arithmetic.progressive = true;
    arithmetic.arithmetic = true;
    // Only a source of valid bytes, since the row below declares 8000x8000. Luma alone then has a
    // million blocks of 64 two-byte coefficients, 128,000,000 bytes, well past 64 MiB.
    const QByteArray progressive = LibjpegEncoded(Scene(QSize(64, 48)), arithmetic);
    QTest::newRow("60000 x 60000 shown at its own size")
            << WithDeclaredSize(baseline, QSize(60000, 60000)) << QSize(60000, 60000) << false
            << int(JERR_IMAGE_TOO_BIG);
    // 65500 / 8 rounds up to 8188, and 8188 squared is about 67 million pixels. Only a declared
    // side this long passes the limit when reduced as far as libjpeg goes here.
    QTest::newRow("65500 x 65500 over 64 megapixels even at 1/8")
            << WithDeclaredSize(baseline, QSize(65500, 65500)) << QSize(65500, 65500) << true
            << int(JERR_IMAGE_TOO_BIG);
    // Arithmetic coding can spend far less than a bit per block: its buffer has a cap.
    QTest::newRow("arithmetic progressive over 64 MiB of coefficients from a tiny file")
            << WithDeclaredSize(progressive, QSize(8000, 8000)) << QSize(8000, 8000) << true
            << int(JERR_NO_BACKING_STORE);
}

void TestJPEGImage::memoryLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, declared);
    QFETCH(bool, stretched);
    QFETCH(int, code);
    // Must come before the first reading, or the growth would be measured from an old peak and
    // come out too small.
    if (!ResetPeakResident())
        QSKIP("the peak resident size cannot be reset here");
    const qint64 before = PeakResidentKiB();

    Control control(stretched ? kPreview : kDownload, stretched);
    TJPEGImage jpeg;
    Load(jpeg, bytes);
    // Loading reads the header and accepts the declared size; the refusal comes when the picture
    // is to be drawn.
    QCOMPARE(QSize(jpeg.Width(), jpeg.Height()), declared);
    control.image->Picture().Assign(&jpeg);
    control.Grab();
    // A second drawing of a refused picture must not ask for another box.
    control.Grab();
    QCoreApplication::processEvents();

    QCOMPARE(m_boxes, QStringList { QStringLiteral("Erreur JPEG #%1.").arg(code) });
    const qint64 grown = PeakResidentKiB() - before;
    // 32 MiB is far below what the declared sizes would take, so a large buffer filled even
    // briefly shows up in the peak.
    QVERIFY2(grown < 32 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grown)));
}

void TestJPEGImage::decompressionBombs_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("stretched");
    QTest::addColumn<int>("code");

    JpegEncoding progressive;
    progressive.progressive = true;
    JpegEncoding progressiveGrey = progressive;
    progressiveGrey.grey = true;
    JpegEncoding baselineGrey;
    baselineGrey.grey = true;
    // As the stepping benchmark makes its file: cjpeg's default quality, progressive.
    JpegEncoding stepping = progressive;
    stepping.quality = 75;
    // At 16x16 a picture is a single 4:2:0 MCU, which keeps the edited files under the 1024 bytes
    // the test checks.
    const QImage tiny = Scene(QSize(16, 16));
    QTest::newRow("progressive colour")
            << Bomb(LibjpegEncoded(tiny, progressive), true) << true << int(JWRN_HIT_MARKER);
    QTest::newRow("progressive grey")
            << Bomb(LibjpegEncoded(tiny, progressiveGrey), true) << true << int(JWRN_HIT_MARKER);
    QTest::newRow("baseline colour")
            << Bomb(LibjpegEncoded(tiny, JpegEncoding()), true) << true << int(JWRN_HIT_MARKER);
    QTest::newRow("baseline grey")
            << Bomb(LibjpegEncoded(tiny, baselineGrey), true) << true << int(JWRN_HIT_MARKER);
    // Same data without the end marker: the bytes run out instead of meeting a marker, so the
    // expected code changes.
    QTest::newRow("progressive, no end of image")
            << Bomb(LibjpegEncoded(tiny, progressive), false) << true << int(JWRN_JPEG_EOF);
    QTest::newRow("the stepping benchmark's file")
            << Bomb(LibjpegEncoded(tiny, stepping), true) << true << int(JWRN_HIT_MARKER);
    // 64 megapixels at most are decoded at their own size.
    QTest::newRow("progressive at its own size")
            << Bomb(LibjpegEncoded(tiny, progressive), true, QSize(8000, 8000)) << false
            << int(JWRN_HIT_MARKER);
}

// A tiny file declaring a huge picture is refused before libjpeg allocates and fills its
// buffers: the box as for any data ending early, and the grey such a picture decodes to.
void TestJPEGImage::decompressionBombs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, stretched);
    QFETCH(int, code);
    // Bomb returns an empty array when it finds no frame or scan, and that must not pass for a
    // tiny file.
    QVERIFY(!bytes.isEmpty() && bytes.size() < 1024);
    if (!ResetPeakResident())
        QSKIP("the peak resident size cannot be reset here");
    const qint64 before = PeakResidentKiB();

    const QSize size = stretched ? kPreview : kDownload;
    Control control(size, stretched);
    TJPEGImage jpeg;
    Load(jpeg, bytes);
    const QSize declared(jpeg.Width(), jpeg.Height());
    // Loading has to report the declared size, or the edit missed the header and the test would
    // prove nothing.
    QVERIFY(declared.width() >= 8000 && declared.height() >= 8000);
    control.image->Picture().Assign(&jpeg);
    const QImage shot = control.OnControl(control.Grab(), QRect(QPoint(0, 0), size));
    QCoreApplication::processEvents();

    QCOMPARE(m_boxes, QStringList { QStringLiteral("Erreur JPEG #%1.").arg(code) });
    // At its own size the destination is 8000 pixels wide, so it is cut to the control before its
    // corners are sampled. Stretched, an 18000 square fits as 217x217.
    const QRect dest =
            ImageDestRect(declared, size, stretched, stretched) & QRect(QPoint(0, 0), size);
    for (const QPoint &at : { dest.topLeft(), dest.center(), dest.bottomRight() }) {
        const QRgb pixel = shot.pixel(at);
        // Coefficients of zero decode to the middle level, 128, in luma and chroma alike, which is
        // grey in RGB. One level is left for rounding.
        QVERIFY2(Near(pixel, QColor(128, 128, 128), 1), qPrintable(Describe(pixel)));
    }
    const qint64 grown = PeakResidentKiB() - before;
    QVERIFY2(grown <= 64 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grown)));
}

void TestJPEGImage::scanLimit_data()
{
    QTest::addColumn<int>("scans");
    QTest::addColumn<bool>("shown");

    // The two rows lie on either side of the limit: 500 is still decoded and 501 is not.
    QTest::newRow("500 scans") << 500 << true;
    QTest::newRow("501 scans") << 501 << false;
}

// Past 500 scans a file only serves to make decoding slow: refused before decoding.
// Scans sent twice are damaged data either way.
void TestJPEGImage::scanLimit()
{
    QFETCH(int, scans);
    QFETCH(bool, shown);
    const QByteArray bytes = WithScans(EncodedJpeg(Scene(QSize(200, 150)), true), scans);
    // Checks the construction: two bytes that look like an SOS elsewhere would throw the count off
    // and move the file across the limit.
    QCOMPARE(int(bytes.count("\xff\xda")), scans);
    Control control(kPreview, true);
    TJPEGImage jpeg;
    Load(jpeg, bytes);
    control.image->Picture().Assign(&jpeg);

    const QImage shot = control.Grab();
    QCoreApplication::processEvents();

    // Both rows expect the same code, one from libjpeg noticing the repeated scans and one from
    // the refusal, so the box cannot tell them apart.
    QCOMPARE(m_boxes,
             QStringList { QStringLiteral("Erreur JPEG #%1.").arg(JWRN_BOGUS_PROGRESSION) });
    // This can: the square at the control's top left lies within the 281x210 picture, and stays
    // background when nothing is decoded.
    QCOMPARE(OnlyBackground(shot, QRect(control.image->pos(), QSize(100, 100))), !shown);
}

// Only the first Exif segment counts, and no segment is kept in memory beside the data.
void TestJPEGImage::manyExifSegments()
{
    QByteArray bytes = EncodedJpeg(Scene(QSize(64, 48)));
    // The first segment says 6 and the 999 after it say 3, so reading a later one would show in
    // the orientation and in the size.
    QByteArray segments = LargestExifSegment(6);
    for (int i = 1; i < 1000; ++i)
        segments += LargestExifSegment(3);
    // Straight after the two-byte start of image. A thousand segments of 65537 bytes come to about
    // 62 MiB, so keeping even a fraction of them would pass the 8 MiB allowed.
    bytes.insert(2, segments);
    TMemoryStream stream;
    // The stream is filled before the peak is reset, so its own bytes are part of the starting
    // size and not of the growth.
    stream.Write(bytes);
    stream.SetPosition(0);
    if (!ResetPeakResident())
        QSKIP("the peak resident size cannot be reset here");
    const qint64 before = PeakResidentKiB();

    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);

    // Read before the checks, so that it covers the load alone.
    const qint64 grown = PeakResidentKiB() - before;
    QCOMPARE(jpeg.Orientation(), 6);
    // Orientation 6 is a quarter turn and swaps the sides of the 64x48 picture. Orientation 3, a
    // half turn, would have left them as they were.
    QCOMPARE(QSize(jpeg.Width(), jpeg.Height()), QSize(48, 64));
    // The picture shares the stream's bytes: anything more is what reading its header cost.
    QVERIFY2(grown <= 8 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grown)));
}

QTEST_MAIN(TestJPEGImage)
#include "tst_jpegimage.moc"
