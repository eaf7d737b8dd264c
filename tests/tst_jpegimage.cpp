// SPDX-License-Identifier: MIT
#include "toolkit/Classes.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"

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

namespace {

const QColor kBackground(255, 0, 255);
const QSize kPreview(281, 217);
const QSize kDownload(305, 209);

// Something like a photograph: smooth gradients and a few soft-edged shapes.
QImage Scene(QSize size, QImage::Format format = QImage::Format_RGB32)
{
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
    for (int x = 5; x < size.width(); x += 11)
        painter.drawLine(x, 0, x + size.height() / 3, size.height());
    for (int y = 3; y < size.height(); y += 9)
        painter.drawLine(0, y, size.width(), y + size.width() / 5);
    painter.end();
    return image;
}

QByteArray Encode(const QImage &image, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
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
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = side;
    cinfo.image_height = side;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    jpeg_set_quality(&cinfo, 95, TRUE);
    cinfo.write_Adobe_marker = adobe;
    jpeg_start_compress(&cinfo, TRUE);
    std::array<uchar, side * 4> row{};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const Ink &ink = quadrants[(y < side / 2 ? 0 : 2) + (x < side / 2 ? 0 : 1)];
            for (int c = 0; c < 4; ++c)
                row[4 * x + c] = adobe ? uchar(255 - ink[c]) : ink[c];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

enum class Scans { PerComponent, ProgressiveWithRestarts };

// Scans Qt's writer does not make: sequential with one scan per component instead of one
// interleaved scan, or progressive with a restart marker after every row of blocks.
QByteArray EncodeScans(const QImage &photo, Scans scans)
{
    const QImage image = photo.convertToFormat(QImage::Format_RGB888);
    static const jpeg_scan_info perComponent[3] = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (scans == Scans::PerComponent) {
        cinfo.scan_info = perComponent;
        cinfo.num_scans = 3;
    } else {
        jpeg_simple_progression(&cinfo);
        cinfo.restart_in_rows = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {const_cast<uchar *>(image.constScanLine(int(cinfo.next_scanline)))};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

// The frame header's size fields: SOF0 (baseline) or SOF2 (progressive).
QByteArray WithDeclaredSize(QByteArray jpeg, QSize size)
{
    qsizetype frame = jpeg.indexOf("\xff\xc0");
    if (frame < 0)
        frame = jpeg.indexOf("\xff\xc2");
    if (frame < 0)
        return QByteArray();
    jpeg[frame + 5] = char(size.height() >> 8);
    jpeg[frame + 6] = char(size.height() & 0xff);
    jpeg[frame + 7] = char(size.width() >> 8);
    jpeg[frame + 8] = char(size.width() & 0xff);
    return jpeg;
}

void Load(TJPEGImage &jpeg, const QByteArray &bytes)
{
    TMemoryStream stream;
    stream.Write(bytes);
    stream.SetPosition(0);
    jpeg.LoadFromStream(stream);
}

// The largest of the three per-channel mean absolute differences.
double MeanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    std::array<double, 3> sums{};
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            sums[0] += qAbs(qRed(p[col]) - qRed(q[col]));
            sums[1] += qAbs(qGreen(p[col]) - qGreen(q[col]));
            sums[2] += qAbs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    return *std::max_element(sums.begin(), sums.end()) / (double(x.width()) * x.height());
}

// A full decode by Qt's own reader, scaled smoothly to the size shown.
QImage Reference(const QByteArray &jpeg, QSize size)
{
    return QImage::fromData(jpeg, "JPG")
        .convertToFormat(QImage::Format_RGB32)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool OnlyBackground(const QImage &shot, const QRect &area)
{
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
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A TImage at an offset on a parent whose background shows wherever nothing is drawn.
struct Control
{
    Control(QSize size, bool stretched)
    {
        parent.resize(size + QSize(20, 20));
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
        if (!QTest::qWaitFor([this] { return !image->Decoding(); }))
            return QImage();
        return parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The part of a grab that lies on the control, in the control's coordinates.
    QImage OnControl(const QImage &shot, const QRect &rect) const
    {
        return shot.copy(rect.translated(image->pos()));
    }

    QWidget parent;
    TImage *image = new TImage(&parent);
};

} // namespace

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

private:
    QStringList m_boxes;
};

void TestJPEGImage::init()
{
    m_boxes.clear();
    TApplication::SetErrorBoxPresenter(
        [this](const QString &, const QString &text) { m_boxes << text; });
}

void TestJPEGImage::cleanup()
{
    TApplication::SetErrorBoxPresenter({});
}

void TestJPEGImage::header_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("progressive");

    QTest::newRow("baseline") << Encode(Scene(QSize(320, 200))) << qint64(0) << QSize(320, 200) << false;
    QTest::newRow("progressive") << Encode(Scene(QSize(200, 320)), true) << qint64(0) << QSize(200, 320) << true;
    QTest::newRow("grayscale") << Encode(Scene(QSize(33, 17), QImage::Format_Grayscale8)) << qint64(0)
                               << QSize(33, 17) << false;
    QTest::newRow("read from the stream's position")
        << QByteArray("en-tête HTTP\r\n\r\n") + Encode(Scene(QSize(64, 48))) << qint64(17)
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
    QCOMPARE(stream.Position(), stream.Size());
}

void TestJPEGImage::loadErrors_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("code");

    const QByteArray good = Encode(Scene(QSize(64, 48)));
    const qsizetype frame = good.indexOf("\xff\xc0");
    const qsizetype scan = good.indexOf("\xff\xda");
    QVERIFY(frame > 0 && scan > frame);
    QTest::newRow("not a JPEG") << QByteArray("GIF89a\x01\x00\x01\x00", 10) << 53;
    QTest::newRow("empty") << QByteArray() << 42;
    QTest::newRow("start of image only") << good.left(2) << 51;
    QTest::newRow("header cut before the frame") << good.left(frame) << 51;
    QTest::newRow("frame without a scan") << good.left(scan) << 59;
}

void TestJPEGImage::loadErrors()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, code);
    TJPEGImage jpeg;
    Load(jpeg, Encode(Scene(QSize(40, 30))));

    try {
        Load(jpeg, bytes);
        QFAIL("the data was loaded");
    } catch (const EJPEG &error) {
        QCOMPARE(error.Code(), code);
        QCOMPARE(error.Message(), QStringLiteral("Erreur JPEG #%1").arg(code));
    }
    QCOMPARE(QSize(jpeg.Width(), jpeg.Height()), QSize(40, 30));
}

void TestJPEGImage::preview_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<int>("scale");

    QTest::newRow("wide photo at 1/8") << Encode(Scene(QSize(2400, 1500))) << QSize(281, 175) << 1;
    QTest::newRow("tall photo at 2/8") << Encode(Scene(QSize(900, 1200))) << QSize(162, 217) << 2;
    QTest::newRow("wide photo at 7/8") << Encode(Scene(QSize(330, 240))) << QSize(281, 204) << 7;
    QTest::newRow("small photo enlarged") << Encode(Scene(QSize(120, 90))) << QSize(281, 210) << 8;
    QTest::newRow("progressive photo at 1/8") << Encode(Scene(QSize(2400, 1800)), true)
                                              << QSize(281, 210) << 1;
    QTest::newRow("progressive photo at 3/8") << Encode(Scene(QSize(1000, 750)), true)
                                              << QSize(281, 210) << 3;
    QTest::newRow("one scan per component at 1/8")
        << EncodeScans(Scene(QSize(2400, 1500)), Scans::PerComponent) << QSize(281, 175) << 1;
    QTest::newRow("grayscale photo at 2/8")
        << Encode(Scene(QSize(1600, 1200), QImage::Format_Grayscale8)) << QSize(281, 210) << 2;
    QTest::newRow("grayscale progressive at 1/8")
        << Encode(Scene(QSize(3000, 2000), QImage::Format_Grayscale8), true) << QSize(281, 187) << 1;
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

    const double difference =
        MeanDifference(control.OnControl(shot, QRect(QPoint(0, 0), shown)), Reference(bytes, shown));
    QVERIFY2(difference <= 3, qPrintable(QString::number(difference)));
    QVERIFY(OnlyBackground(shot, QRect(control.image->pos() + QPoint(shown.width(), 0),
                                       QSize(kPreview.width() - shown.width(), kPreview.height()))));
    QVERIFY(OnlyBackground(shot, QRect(control.image->pos() + QPoint(0, shown.height()),
                                       QSize(kPreview.width(), kPreview.height() - shown.height()))));
    QCOMPARE(control.image->DecodedScale(), scale);
    QVERIFY(m_boxes.isEmpty());
}

void TestJPEGImage::progressiveMatchesBaseline_data()
{
    QTest::addColumn<QByteArray>("progressive");
    QTest::addColumn<QByteArray>("baseline");
    QTest::addColumn<int>("scale");

    const QImage wide = Scene(QSize(2400, 1800));
    const QImage small = Scene(QSize(1000, 750));
    const QImage gray = Scene(QSize(3000, 2000), QImage::Format_Grayscale8);
    QTest::newRow("colour at 1/8") << Encode(wide, true) << Encode(wide) << 1;
    QTest::newRow("colour at 3/8") << Encode(small, true) << Encode(small) << 3;
    QTest::newRow("grayscale at 1/8") << Encode(gray, true) << Encode(gray) << 1;
    QTest::newRow("restart markers at 1/8")
        << EncodeScans(wide, Scans::ProgressiveWithRestarts) << Encode(wide) << 1;
}

// Both encodings carry the same coefficients: leaving out the scans a scale does not read
// must not change a pixel.
void TestJPEGImage::progressiveMatchesBaseline()
{
    QFETCH(QByteArray, progressive);
    QFETCH(QByteArray, baseline);
    QFETCH(int, scale);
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

    QCOMPARE(progressiveScale, scale);
    QCOMPARE(baselineScale, scale);
    const double difference = MeanDifference(progressiveShot, baselineShot);
    QVERIFY2(difference <= 0.01, qPrintable(QString::number(difference)));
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
    const QByteArray bytes = Encode(StripedScene(picture));
    Control control(kDownload, false);
    TJPEGImage jpeg;
    Load(jpeg, bytes);
    control.image->Picture().Assign(&jpeg);

    const QImage shot = control.Grab();

    const QRect shown = QRect(QPoint(0, 0), picture) & control.image->rect();
    const QImage full = QImage::fromData(bytes, "JPG").convertToFormat(QImage::Format_RGB32);
    const double difference = MeanDifference(control.OnControl(shot, shown), full.copy(shown));
    QVERIFY2(difference <= 0.5, qPrintable(QString::number(difference)));
    const QRect right(control.image->pos() + QPoint(shown.width(), 0),
                      QSize(kDownload.width() - shown.width(), kDownload.height()));
    const QRect below(control.image->pos() + QPoint(0, shown.height()),
                      QSize(kDownload.width(), kDownload.height() - shown.height()));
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
    QTest::newRow("middle of a picture at 1/8")
        << QSize(1600, 1200) << QRect(5, 5, 200, 150) << QRect(60, 40, 50, 50);
}

void TestJPEGImage::clippedDraw()
{
    QFETCH(QSize, picture);
    QFETCH(QRect, dest);
    QFETCH(QRect, clip);
    const QByteArray bytes = Encode(StripedScene(picture));
    const auto draw = [&bytes, &dest](const QRect &clipRect) {
        TJPEGImage jpeg;
        Load(jpeg, bytes);
        QImage canvas(dest.right() + 20, dest.bottom() + 20, QImage::Format_RGB32);
        canvas.fill(kBackground);
        QPainter painter(&canvas);
        if (!clipRect.isNull())
            painter.setClipRect(clipRect);
        jpeg.Draw(painter, dest);
        return canvas;
    };

    const QImage whole = draw(QRect());
    const QImage part = draw(clip);

    const double difference = MeanDifference(part.copy(clip), whole.copy(clip));
    QVERIFY2(difference <= 0.5, qPrintable(QString::number(difference)));
    QVERIFY(OnlyBackground(part, QRect(0, 0, part.width(), clip.top())));
    QVERIFY(OnlyBackground(part, QRect(0, clip.top(), clip.left(), clip.height())));
    QVERIFY(OnlyBackground(part, QRect(clip.right() + 1, clip.top(),
                                       part.width() - clip.right() - 1, clip.height())));
    QVERIFY(OnlyBackground(part, QRect(0, clip.bottom() + 1, part.width(),
                                       part.height() - clip.bottom() - 1)));
}

void TestJPEGImage::cmyk_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const std::array<Ink, 4> inks = {Ink{0, 255, 255, 0}, Ink{255, 0, 0, 0}, Ink{0, 0, 0, 128},
                                     Ink{255, 255, 0, 0}};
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

    const QList<std::pair<QPoint, QColor>> samples = {{QPoint(16, 16), QColor(255, 0, 0)},
                                                      {QPoint(48, 16), QColor(0, 255, 255)},
                                                      {QPoint(16, 48), QColor(127, 127, 127)},
                                                      {QPoint(48, 48), QColor(0, 0, 255)}};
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

    const QByteArray baseline = Encode(Scene(QSize(1200, 900)));
    QTest::newRow("baseline cut in the middle") << baseline.left(baseline.size() / 2) << baseline
                                                << 120 << 0.3;
    QByteArray marker = baseline;
    const qsizetype at = marker.size() * 3 / 4;
    marker[at] = char(0xff);
    marker[at + 1] = char(0xd9);
    QTest::newRow("baseline with a marker inside the data") << marker << baseline << 117 << 0.5;

    const QByteArray progressive = Encode(Scene(QSize(2400, 1800)), true);
    QTest::newRow("progressive cut before its DC is complete")
        << progressive.left(progressive.size() / 20) << progressive << 120 << 0.0;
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

    QImage shot = control.Grab();
    QCoreApplication::processEvents();
    control.Grab();
    control.image->resize(kPreview - QSize(40, 30));
    control.Grab();
    QCoreApplication::processEvents();
    control.Grab();
    QCoreApplication::processEvents();

    QCOMPARE(m_boxes, QStringList{QStringLiteral("Erreur JPEG #%1.").arg(code)});
    const QRect dest = ImageDestRect(QSize(jpeg.Width(), jpeg.Height()), kPreview, true, true);
    const QRect good(0, 0, dest.width(), int(dest.height() * goodPart));
    const QImage drawn = control.OnControl(shot, dest);
    QVERIFY(!OnlyBackground(drawn, drawn.rect()));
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
    const QByteArray intact = Encode(Scene(QSize(2400, 1800)), true);
    const qsizetype lastScan = intact.lastIndexOf("\xff\xda");
    QVERIFY(lastScan > 0);
    const QByteArray cut = intact.left(lastScan + (intact.size() - lastScan) / 2);
    const auto show = [](const QByteArray &bytes, QSize size, bool stretched) {
        Control control(size, stretched);
        TJPEGImage jpeg;
        Load(jpeg, bytes);
        control.image->Picture().Assign(&jpeg);
        const QImage shot = control.Grab();
        QCoreApplication::processEvents();
        return shot;
    };

    const double difference =
        MeanDifference(show(cut, kPreview, true), show(intact, kPreview, true));
    QVERIFY2(difference <= 0.01, qPrintable(QString::number(difference)));
    QVERIFY(m_boxes.isEmpty());

    show(cut, kDownload, false);
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Erreur JPEG #120.")});
}

void TestJPEGImage::memoryLimits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("declared");
    QTest::addColumn<bool>("stretched");
    QTest::addColumn<int>("code");

    const QByteArray baseline = Encode(Scene(QSize(64, 48)));
    const QByteArray progressive = Encode(Scene(QSize(64, 48)), true);
    QTest::newRow("60000 x 60000 shown at its own size")
        << WithDeclaredSize(baseline, QSize(60000, 60000)) << QSize(60000, 60000) << false << 41;
    QTest::newRow("65500 x 65500 over 64 megapixels even at 1/8")
        << WithDeclaredSize(baseline, QSize(65500, 65500)) << QSize(65500, 65500) << true << 41;
    QTest::newRow("progressive whose coefficients need over 1 GiB")
        << WithDeclaredSize(progressive, QSize(24000, 24000)) << QSize(24000, 24000) << true << 49;
}

void TestJPEGImage::memoryLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, declared);
    QFETCH(bool, stretched);
    QFETCH(int, code);
    if (!ResetPeakResident())
        QSKIP("the peak resident size cannot be reset here");
    const qint64 before = PeakResidentKiB();

    Control control(stretched ? kPreview : kDownload, stretched);
    TJPEGImage jpeg;
    Load(jpeg, bytes);
    QCOMPARE(QSize(jpeg.Width(), jpeg.Height()), declared);
    control.image->Picture().Assign(&jpeg);
    control.Grab();
    control.Grab();
    QCoreApplication::processEvents();

    QCOMPARE(m_boxes, QStringList{QStringLiteral("Erreur JPEG #%1.").arg(code)});
    const qint64 grown = PeakResidentKiB() - before;
    QVERIFY2(grown < 32 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grown)));
}

QTEST_MAIN(TestJPEGImage)
#include "tst_jpegimage.moc"
