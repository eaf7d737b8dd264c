// SPDX-License-Identifier: MIT
#include "toolkit/Classes.h"
#include "toolkit/JPEG.h"

#include "support/Pictures.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <atomic>
#include <thread>

#include <cstdio>
#include <jpeglib.h>

namespace {

const QSize kLarge(2400, 1800);

// Soft shapes under fine noise, as a camera photo: every block carries detail, and the
// chroma changes from one row to the next.
QImage Photo(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(0.5, QColor(230, 200, 120));
    sky.setColorAt(1, QColor(60, 120, 40));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 40, 30));
    painter.drawEllipse(QRectF(size.width() * 0.1, size.height() * 0.3, size.width() * 0.3,
                               size.height() * 0.5));
    painter.end();
    quint32 state = 7;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28) - 8;
            line[x] = qRgb(qBound(0, qRed(line[x]) + noise, 255),
                           qBound(0, qGreen(line[x]) - noise, 255),
                           qBound(0, qBlue(line[x]) + noise / 2, 255));
        }
    }
    return image;
}

JpegEncoding Sampled(int horizontal, int vertical)
{
    JpegEncoding encoding;
    encoding.horizontal = horizontal;
    encoding.vertical = vertical;
    encoding.restartRows = 1;
    return encoding;
}

enum class Damage { Garbage, Marker };

// Entropy-coded data at a fraction of the file changed: into other bits, which decode to
// wrong pixels, or into an end-of-image marker, which ends the data there.
QByteArray Damaged(QByteArray jpeg, double at, Damage damage)
{
    qsizetype where = qsizetype(jpeg.size() * at);
    while (uchar(jpeg[where - 1]) == 0xff || uchar(jpeg[where]) == 0xff
           || uchar(jpeg[where + 1]) == 0xff)
        ++where;
    if (damage == Damage::Marker) {
        jpeg[where] = char(0xff);
        jpeg[where + 1] = char(JPEG_EOI);
    } else {
        jpeg[where] = char(uchar(jpeg[where]) ^ 0x5a);
    }
    return jpeg;
}

struct Drawn
{
    QImage bitmap;
    int code = 0;
};

// The whole picture drawn at a size it decodes to exactly.
Drawn DrawAt(const QByteArray &bytes, QSize size)
{
    TMemoryStream stream;
    stream.Write(bytes);
    stream.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    Drawn drawn;
    drawn.bitmap = QImage(size, QImage::Format_RGB32);
    drawn.bitmap.fill(Qt::magenta);
    QPainter painter(&drawn.bitmap);
    try {
        jpeg.Draw(painter, drawn.bitmap.rect());
    } catch (const EJPEG &error) {
        drawn.code = error.Code();
    }
    return drawn;
}

struct RowDifference
{
    int first = -1;
    int last = -1;
    int largest = 0;
};

RowDifference Compare(const QImage &a, const QImage &b)
{
    RowDifference difference;
    for (int y = 0; y < a.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        int largest = 0;
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max({ largest, qAbs(qRed(p[x]) - qRed(q[x])),
                                 qAbs(qGreen(p[x]) - qGreen(q[x])),
                                 qAbs(qBlue(p[x]) - qBlue(q[x])) });
        }
        if (largest > 0) {
            difference.first = difference.first < 0 ? y : difference.first;
            difference.last = y;
            difference.largest = std::max(difference.largest, largest);
        }
    }
    return difference;
}

} // namespace

class TestJpegBands : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void bandedEqualsSingle_data();
    void bandedEqualsSingle();
    void singlePath_data();
    void singlePath();
    void lowerBandNotRun();

private:
    void InstallThreadRunner();

    std::atomic<int> m_bandedDecodes { 0 };
};

// The lower band on a thread of its own, as the decode pool would run it.
void TestJpegBands::InstallThreadRunner()
{
    SetJPEGBandRunner([this](const std::function<void()> &other, const std::function<void()> &own) {
        ++m_bandedDecodes;
        std::thread worker(other);
        own();
        worker.join();
    });
}

void TestJpegBands::cleanup()
{
    SetJPEGBandRunner(nullptr);
    m_bandedDecodes = 0;
}

void TestJpegBands::bandedEqualsSingle_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("scale");
    // Rows of a band's first MCU row that may differ: upsampled chroma has no row above there.
    QTest::addColumn<int>("seamRows");

    const QImage photo = Photo(kLarge);
    const QByteArray quarter = LibjpegEncoded(photo, Sampled(2, 2));
    QTest::newRow("4:2:0 at 1/8") << quarter << 1 << 2;
    QTest::newRow("4:2:0 at 4/8") << quarter << 4 << 2;
    QTest::newRow("4:2:0 at 8/8") << quarter << 8 << 2;
    QTest::newRow("4:2:2 at 2/8") << LibjpegEncoded(photo, Sampled(2, 1)) << 2 << 0;
    QTest::newRow("4:4:4 at 3/8") << LibjpegEncoded(photo, Sampled(1, 1)) << 3 << 0;
    JpegEncoding grey = Sampled(1, 1);
    grey.grey = true;
    QTest::newRow("grey at 1/8") << LibjpegEncoded(photo, grey) << 1 << 0;
    // 150 MCUs a row, a marker every 100: only every other marker begins a row.
    JpegEncoding uneven = Sampled(2, 2);
    uneven.restartRows = 0;
    uneven.restartInterval = 100;
    QTest::newRow("interval not dividing the row") << LibjpegEncoded(photo, uneven) << 2 << 2;
    QTest::newRow("wrong bits in the upper band")
            << Damaged(quarter, 0.3, Damage::Garbage) << 1 << 2;
    QTest::newRow("wrong bits in the lower band")
            << Damaged(quarter, 0.8, Damage::Garbage) << 8 << 2;
    // The data ends at the marker: the bands split above it.
    QTest::newRow("data ending early") << Damaged(quarter, 0.3, Damage::Marker) << 1 << 2;
    QTest::newRow("data ending in the lower band")
            << Damaged(quarter, 0.8, Damage::Marker) << 8 << 2;
    QTest::newRow("wrong bits above, data ending below")
            << Damaged(Damaged(quarter, 0.8, Damage::Marker), 0.2, Damage::Garbage) << 2 << 2;
    QTest::newRow("lower band cut short") << quarter.left(quarter.size() * 9 / 10) << 1 << 2;
}

// Two decompressors on two threads give the single decode's bitmap and its one error; with
// upsampled chroma the rows at the seam may differ a little.
void TestJpegBands::bandedEqualsSingle()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, scale);
    QFETCH(int, seamRows);
    const QSize size(kLarge.width() * scale / 8, kLarge.height() * scale / 8);

    const Drawn single = DrawAt(bytes, size);
    InstallThreadRunner();
    const Drawn banded = DrawAt(bytes, size);

    QCOMPARE(m_bandedDecodes.load(), 1);
    QCOMPARE(banded.code, single.code);
    const RowDifference difference = Compare(banded.bitmap, single.bitmap);
    const QString where = QStringLiteral("rows %1 to %2 differ by up to %3")
                                  .arg(difference.first)
                                  .arg(difference.last)
                                  .arg(difference.largest);
    if (seamRows == 0) {
        QVERIFY2(difference.first < 0, qPrintable(where));
    } else {
        QVERIFY2(difference.last - difference.first < seamRows, qPrintable(where));
        QVERIFY2(difference.largest <= 8, qPrintable(where));
    }
}

void TestJpegBands::singlePath_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("picture");

    const QSize small(1600, 1200);
    QTest::newRow("under 4 megapixels") << LibjpegEncoded(Photo(small), Sampled(2, 2)) << small;
    JpegEncoding plain = Sampled(2, 2);
    plain.restartRows = 0;
    QTest::newRow("no restart markers") << LibjpegEncoded(Photo(kLarge), plain) << kLarge;
    JpegEncoding progressive = Sampled(2, 2);
    progressive.progressive = true;
    QTest::newRow("progressive") << LibjpegEncoded(Photo(kLarge), progressive) << kLarge;
    JpegEncoding perComponent = Sampled(2, 2);
    perComponent.scanPerComponent = true;
    QTest::newRow("one scan per component")
            << LibjpegEncoded(Photo(kLarge), perComponent) << kLarge;
    // A marker every 526 MCUs, 150 a row: the first to begin a row would be the 75th, past
    // the picture's 16950 MCUs.
    JpegEncoding rare = Sampled(2, 2);
    rare.restartRows = 0;
    rare.restartInterval = 7 * 150 / 2 + 1;
    QTest::newRow("no marker beginning a row") << LibjpegEncoded(Photo(kLarge), rare) << kLarge;
}

void TestJpegBands::singlePath()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, picture);
    InstallThreadRunner();

    const Drawn drawn = DrawAt(bytes, picture / 4);

    QCOMPARE(m_bandedDecodes.load(), 0);
    QCOMPARE(drawn.code, 0);
    QVERIFY(drawn.bitmap.pixel(picture.width() / 8, picture.height() / 8)
            != QColor(Qt::magenta).rgb());
}

// A pool shutting down may drop the work it was given: the picture is still whole.
void TestJpegBands::lowerBandNotRun()
{
    const QByteArray bytes = LibjpegEncoded(Photo(kLarge), Sampled(2, 2));
    const QSize size = kLarge / 8;
    const Drawn single = DrawAt(bytes, size);
    SetJPEGBandRunner([this](const std::function<void()> &, const std::function<void()> &own) {
        ++m_bandedDecodes;
        own();
    });

    const Drawn drawn = DrawAt(bytes, size);

    QCOMPARE(m_bandedDecodes.load(), 1);
    QCOMPARE(drawn.code, 0);
    QVERIFY(drawn.bitmap == single.bitmap);
}

QTEST_MAIN(TestJpegBands)
#include "tst_jpegbands.moc"
