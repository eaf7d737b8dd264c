// SPDX-License-Identifier: MIT
#include "toolkit/JPEG.h"
#include "toolkit/JpegDc.h"

#include "support/Pictures.h"

#include <QImage>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdlib>

// jpeglib.h uses FILE without including its header.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

// Checks the DC-only decode of progressive JPEGs by running DecodeJpegDc and libjpeg's 1/8 decode
// over the same bytes, encoded in memory by LibjpegEncoded, and comparing the pixels. Helpers edit
// those bytes, rewriting quantisers or removing, damaging or cutting scans, to reach inputs an
// encoder would not give. Other tests go through TJPEGImage::Render by way of RenderedAt, and
// judge from the pixels and the error code how the picture was decoded. Test rows carry
// JpegEncoding and TJpegDcColours through QVariant, so both types are declared to the meta-type
// system first.
Q_DECLARE_METATYPE(JpegEncoding)
Q_DECLARE_METATYPE(TJpegDcColours)

namespace {

// Colours that change slowly in both directions, as a sky or a wall in a photo: a fifth of
// a level a pixel or less, whatever the size.
QImage Smooth(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Integer division makes steps: red rises a level every 5 pixels and green falls one every
        // 6 rows. At 1001 pixels wide red ends at 30 + 200 = 230, so the bounds do not flatten the
        // gradient at the sizes used here.
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgb(qBound(0, 30 + x / 5, 255), qBound(0, 220 - y / 6, 255),
                           qBound(0, 60 + (x + 2 * y) / 12, 255));
    }
    return image;
}

struct LibjpegError
{
    // Must stay the first member: libjpeg keeps a pointer to pub alone, and LibjpegExit casts that
    // pointer back to the whole struct to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void LibjpegExit(j_common_ptr cinfo)
{
    // libjpeg requires that error_exit does not return, so control goes back to the setjmp in
    // DecodeEighth, whose frame is still live while libjpeg runs.
    longjmp(reinterpret_cast<LibjpegError *>(cinfo->err)->jump, 1);
}

// libjpeg's own decode at 1/8 without block smoothing, in grey or as Format_RGB32; a null
// image when libjpeg fails. Plain C locals only between setjmp and libjpeg's calls.
void DecodeEighth(const QByteArray *bytes, bool grey, QImage *image)
{
    jpeg_decompress_struct cinfo;
    LibjpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = LibjpegExit;
    // Set before the first libjpeg call that can fail, so that a jump has somewhere to land. The
    // second return, with a non-zero value, releases libjpeg's memory and leaves a null image.
    if (setjmp(err.jump)) {
        *image = QImage();
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes->constData()),
                 static_cast<unsigned long>(bytes->size()));
    jpeg_read_header(&cinfo, TRUE);
    // The scale and the output settings go between jpeg_read_header, which fills in defaults, and
    // jpeg_start_decompress, which fixes them. At 1/8 an 8x8 block becomes one pixel, which its DC
    // alone determines.
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    // Smoothing would estimate AC coefficients a progressive file has not delivered from
    // neighbouring DC values, and the expected pixels would no longer come from the file's own
    // coefficients.
    cinfo.do_block_smoothing = FALSE;
    // BGRA byte order is how Format_RGB32 lies in memory on a little-endian machine, so rows can
    // be written straight into the image.
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    *image = QImage(int(cinfo.output_width), int(cinfo.output_height),
                    grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    // jpeg_read_scanlines advances output_scanline itself, so the loop keeps no counter of its
    // own.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image->scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

// Holds the QImage outside the frame that calls setjmp: a longjmp then skips no destructor, and
// the caller gets a null image on failure.
QImage LibjpegEighth(const QByteArray &bytes, bool grey)
{
    QImage image;
    DecodeEighth(&bytes, grey, &image);
    return image;
}

QSize Eighth(QSize size)
{
    // Rounds up, since a partly filled block still gives a pixel: 9x17 becomes 2x3 and 1x1 stays
    // 1x1.
    return QSize((size.width() + 7) / 8, (size.height() + 7) / 8);
}

// The image must already have the size Eighth gives and the format that grey implies, because the
// bitmap only describes its memory. The defaults, 1 GiB and not cancelled, keep both limits out of
// the way of tests that are not about them.
TJpegDcResult DecodeDc(const QByteArray &bytes, TJpegDcColours colours, QImage *image,
                       bool grey = false, size_t maxMemory = size_t(1) << 30,
                       bool cancelled = false)
{
    // The flag has its final value before the decode starts, so the cancelled case does not depend
    // on timing.
    const std::atomic<bool> stop(cancelled);
    const TJpegDcBitmap bitmap { image->bits(), image->bytesPerLine(), image->width(),
                                 image->height(),
                                 grey ? TJpegDcPixels::Luma8 : TJpegDcPixels::Rgb32 };
    return DecodeJpegDc(reinterpret_cast<const unsigned char *>(bytes.constData()),
                        size_t(bytes.size()), colours, bitmap, maxMemory, &stop);
}

QImage DecodedDc(const QByteArray &bytes, TJpegDcColours colours, QSize size, bool grey)
{
    QImage image(Eighth(size), grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    // Any result but Decoded becomes a null image, which the callers' comparisons reject, so a
    // refusal cannot pass for matching pixels.
    if (DecodeDc(bytes, colours, &image, grey) != TJpegDcResult::Decoded)
        return QImage();
    return image;
}

// The largest difference of any channel of any pixel; -1 for images of different sizes.
int LargestDifference(const QImage &a, const QImage &b)
{
    // Two null images have equal sizes, so a is tested for null as well; otherwise two failed
    // decodes would count as a perfect match.
    if (a.size() != b.size() || a.isNull())
        return -1;
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // pixel() converts from the image's own format, so grey and RGB32 images can be
            // compared by the same code.
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({ largest, std::abs(qRed(p) - qRed(q)),
                                 std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q)) });
        }
    }
    return largest;
}

JpegEncoding Progressive(int horizontal, int vertical)
{
    // The factors are those of luma against chroma: (2, 2) gives 4:2:0, (2, 1) 4:2:2, (1, 2) 4:4:0
    // and (1, 1) 4:4:4.
    JpegEncoding encoding;
    encoding.progressive = true;
    encoding.horizontal = horizontal;
    encoding.vertical = vertical;
    return encoding;
}

JpegEncoding Grey()
{
    JpegEncoding encoding = Progressive(1, 1);
    encoding.grey = true;
    return encoding;
}

JpegEncoding WithRestarts(JpegEncoding encoding, int interval, int rows = 0)
{
    // The encoding is a copy, so these helpers nest: WithRestarts(DcApart(Progressive(2, 1)), 5)
    // adds to what the inner calls set.
    encoding.restartInterval = interval;
    encoding.restartRows = rows;
    return encoding;
}

JpegEncoding DcApart(JpegEncoding encoding)
{
    encoding.dcPerComponent = true;
    return encoding;
}

JpegEncoding WithQuality(JpegEncoding encoding, int quality)
{
    encoding.quality = quality;
    return encoding;
}

// The file with every quantisation table rewritten in 16 bits and its DC step set to value.
QByteArray WithDcQuantiser(const QByteArray &bytes, int value)
{
    // Read through uchar because char may be signed, and a marker byte such as 0xda would then
    // compare as a negative number.
    const auto byte = [&bytes](qsizetype at) { return int(uchar(bytes.at(at))); };
    QByteArray out = bytes.left(2);
    qsizetype at = 2;
    // Walks the segments after the two-byte start of image and stops at the first SOS, since the
    // entropy-coded data behind it has no length fields to step over.
    while (at + 4 <= bytes.size() && byte(at + 1) != 0xda) {
        // A segment's length counts its own two bytes but not the marker's, hence the extra 2.
        const qsizetype next = at + 2 + ((byte(at + 2) << 8) | byte(at + 3));
        if (byte(at + 1) != 0xdb) {
            out += bytes.mid(at, next - at);
            at = next;
            continue;
        }
        QByteArray tables;
        // One segment may hold several tables back to back, so they are read until the segment
        // ends.
        for (qsizetype table = at + 4; table < next;) {
            // The high four bits give the precision, non-zero for 16-bit steps; the low four are
            // the table's number, which is kept so that the components still find their tables.
            const bool wide = byte(table) >> 4;
            tables += char(0x10 | (byte(table) & 15));
            for (int k = 0; k < 64; ++k) {
                // Entry 0 is the DC step. The others keep their value and are only widened, the
                // high byte first.
                const int step = k == 0 ? value
                        : wide          ? (byte(table + 1 + 2 * k) << 8) | byte(table + 2 + 2 * k)
                                        : byte(table + 1 + k);
                tables += char(step >> 8);
                tables += char(step & 0xff);
            }
            table += 1 + (wide ? 128 : 64);
        }
        out += char(0xff);
        out += char(0xdb);
        // Widening changes the length: two tables take 2 * 129 = 258 bytes, plus 2 for the field
        // itself, so 260 is written as 1 and 4.
        out += char((tables.size() + 2) >> 8);
        out += char((tables.size() + 2) & 0xff);
        out += tables;
        at = next;
    }
    // The coefficients stay as encoded; only the factor a decoder multiplies the DC by has
    // changed.
    return out + bytes.mid(at);
}

// Offsets into the array that was scanned, with end exclusive, so end - header is the length of
// the whole scan. ss is the first coefficient sent, 0 for DC, and ah is non-zero in a scan that
// refines values sent earlier.
struct Scan
{
    qsizetype header;
    qsizetype data;
    qsizetype end;
    int ss;
    int ah;
};

// The scans of a file: where each SOS marker, its entropy-coded data and their end lie.
QList<Scan> Scans(const QByteArray &bytes)
{
    const auto byte = [&bytes](qsizetype at) { return int(uchar(bytes.at(at))); };
    QList<Scan> scans;
    qsizetype at = 2;
    while (at + 4 <= bytes.size() && byte(at) == 0xff && byte(at + 1) != JPEG_EOI) {
        const qsizetype next = at + 2 + ((byte(at + 2) << 8) | byte(at + 3));
        if (byte(at + 1) != 0xda) {
            at = next;
            continue;
        }
        // The header's layout depends on its component count: with 3 components ss lies at at + 11
        // and the byte holding ah in its high half at at + 13.
        const int components = byte(at + 4);
        Scan scan { at, next, next, byte(at + 5 + 2 * components),
                    byte(at + 7 + 2 * components) >> 4 };
        // A 0xff followed by 0 is a data byte, and 0xd0 to 0xd7 are restart markers inside the
        // scan, so neither ends it. Another marker does.
        while (scan.end + 1 < bytes.size()
               && !(byte(scan.end) == 0xff && byte(scan.end + 1) != 0
                    && (byte(scan.end + 1) < 0xd0 || byte(scan.end + 1) > 0xd7)))
            ++scan.end;
        scans.append(scan);
        at = scan.end;
    }
    return scans;
}

QByteArray WithoutScan(QByteArray bytes, const Scan &scan)
{
    // The offsets must come from these same bytes; after an earlier edit they would point
    // elsewhere.
    return bytes.remove(scan.header, scan.end - scan.header);
}

QByteArray FirstScanDamaged(QByteArray bytes)
{
    const Scan first = Scans(bytes).at(0);
    // Sixty-four one bits: longer than any Huffman code, so some code read there is none.
    const qsizetype middle = (first.data + first.end) / 2;
    // Each 0xff is followed by a 0, so a decoder reads it as eight one bits and not as a marker:
    // eight pairs make the 64 bits.
    for (int i = 0; i < 8; ++i) {
        bytes[middle + 2 * i] = char(0xff);
        bytes[middle + 2 * i + 1] = 0;
    }
    return bytes;
}

QByteArray FirstRestartRenumbered(QByteArray bytes)
{
    const Scan first = Scans(bytes).at(0);
    // The first restart marker is number 0. Its bytes cannot be coded data, where 0xff is followed
    // by 0, so the search finds the marker itself, and renumbering it to 3 breaks the expected
    // sequence.
    const qsizetype marker = bytes.indexOf(QByteArray("\xff\xd0", 2), first.data);
    bytes[marker + 1] = char(0xd3);
    return bytes;
}

QByteArray CutInFirstScan(const QByteArray &bytes)
{
    const Scan first = Scans(bytes).at(0);
    return bytes.left((first.data + first.end) / 2);
}

Scan DcRefinement(const QByteArray &bytes)
{
    for (const Scan &scan : Scans(bytes)) {
        if (scan.ss == 0 && scan.ah != 0)
            return scan;
    }
    // An empty Scan has zero length, so WithoutScan would remove nothing and the file would stay
    // whole.
    return Scan {};
}

std::shared_ptr<const TRendering> RenderedAt(const QByteArray &bytes, QSize target)
{
    TJPEGImage picture;
    picture.LoadFromData(bytes);
    const std::atomic<bool> cancelled(false);
    // The visible part is the whole target, so the rendering covers the picture and can be
    // compared with a full 1/8 decode.
    return picture.Render(TRenderSize { target, QRect(QPoint(0, 0), target) }, cancelled,
                          TRenderPurpose::Show);
}

} // namespace

class TestJpegDc : public QObject
{
    Q_OBJECT

private slots:
    void matchesLibjpeg_data();
    void matchesLibjpeg();
    void extremeDcSteps_data();
    void extremeDcSteps();
    void renderTakesTheDcPath_data();
    void renderTakesTheDcPath();
    void rgbStaysWithLibjpeg();
    void headerWarningStaysWithLibjpeg();
    void refuses_data();
    void refuses();
    void cancelledStopsEarly();
    void refusesPastItsMemory();
};

void TestJpegDc::matchesLibjpeg_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<JpegEncoding>("encoding");
    // How far colour may stray from libjpeg's where it reads AC coefficients of chroma.
    QTest::addColumn<int>("tolerance");

    // 328x216 is 41x27 blocks, odd both ways, so 4:2:0 pads its last MCU column and row. The
    // padding must not reach the output.
    const QSize size(328, 216);
    QTest::newRow("grey") << size << Grey() << 0;
    QTest::newRow("4:4:4") << size << Progressive(1, 1) << 0;
    QTest::newRow("4:2:2") << size << Progressive(2, 1) << 0;
    QTest::newRow("4:4:0") << size << Progressive(1, 2) << 0;
    // In 4:2:0 a chroma block covers 2x2 output pixels. libjpeg fills them using some AC
    // coefficients, while the DC decode has one value per block, so colour may differ by a few
    // levels.
    QTest::newRow("4:2:0") << size << Progressive(2, 2) << 4;
    QTest::newRow("4:4:4 quality 1") << size << WithQuality(Progressive(1, 1), 1) << 0;
    QTest::newRow("4:4:4 quality 100") << size << WithQuality(Progressive(1, 1), 100) << 0;
    QTest::newRow("grey quality 1") << size << WithQuality(Grey(), 1) << 0;
    // 328 pixels are 21 MCUs of 4:2:0 a row, 41 blocks of grey.
    QTest::newRow("4:2:0 restart every 3 MCUs, dividing the row")
            << size << WithRestarts(Progressive(2, 2), 3) << 4;
    // 21 is not a multiple of 5: four intervals take 20 MCUs and the fifth begins on the row's
    // last one, so the count has to carry over to the next row.
    QTest::newRow("4:2:0 restart every 5 MCUs, across rows")
            << size << WithRestarts(Progressive(2, 2), 5) << 4;
    QTest::newRow("4:4:4 restart every row") << size << WithRestarts(Progressive(1, 1), 0, 1) << 0;
    QTest::newRow("grey restart every 7 blocks") << size << WithRestarts(Grey(), 7) << 0;
    // A marker between neighbouring blocks makes the numbers run from 0 to 7 and start again many
    // times over.
    QTest::newRow("grey restart past the 8th marker") << size << WithRestarts(Grey(), 1) << 0;
    // Scans of one component cover its own blocks only, not the MCUs' padding.
    QTest::newRow("4:2:0 DC scans apart") << size << DcApart(Progressive(2, 2)) << 4;
    // Luma here has 2x3 = 6 blocks of its own, but 8 once padded to two MCUs. Reading 8 from a
    // scan of luma alone would run past its data.
    QTest::newRow("9x17 4:2:0 DC scans apart") << QSize(9, 17) << DcApart(Progressive(2, 2)) << 4;
    QTest::newRow("1001x7 4:2:2 DC scans apart with restarts")
            << QSize(1001, 7) << WithRestarts(DcApart(Progressive(2, 1)), 5) << 0;
    QTest::newRow("1x1 4:2:0") << QSize(1, 1) << Progressive(2, 2) << 4;
    QTest::newRow("1x1 grey") << QSize(1, 1) << Grey() << 0;
    QTest::newRow("9x17 4:2:0") << QSize(9, 17) << Progressive(2, 2) << 4;
    QTest::newRow("9x17 4:2:2") << QSize(9, 17) << Progressive(2, 1) << 0;
    QTest::newRow("1001x7 4:2:0") << QSize(1001, 7) << Progressive(2, 2) << 4;
    QTest::newRow("1001x7 4:4:0 with restarts")
            << QSize(1001, 7) << WithRestarts(Progressive(1, 2), 6) << 0;
    QTest::newRow("7x1001 grey") << QSize(7, 1001) << Grey() << 0;
}

void TestJpegDc::matchesLibjpeg()
{
    QFETCH(QSize, size);
    QFETCH(JpegEncoding, encoding);
    QFETCH(int, tolerance);
    const TJpegDcColours colours = encoding.grey ? TJpegDcColours::Grey : TJpegDcColours::YCbCr;

    // Noise gives neighbouring blocks unrelated values, so a misplaced block shows. Its luma must
    // match exactly in every row, even where colour has a tolerance.
    const QByteArray noisy = LibjpegEncoded(NoiseImage(size), encoding);
    const QImage expectedLuma = LibjpegEighth(noisy, true);
    QVERIFY(!expectedLuma.isNull());
    const QImage luma = DecodedDc(noisy, colours, size, true);
    QVERIFY2(!luma.isNull(), "not decoded");
    QCOMPARE(luma, expectedLuma);

    const QByteArray smooth = LibjpegEncoded(Smooth(size), encoding);
    const int difference = LargestDifference(DecodedDc(smooth, colours, size, false),
                                             LibjpegEighth(smooth, false));
    // -1 means that a decode failed or the sizes differ, so the lower bound matters as much as the
    // tolerance.
    QVERIFY2(difference >= 0 && difference <= tolerance, qPrintable(QString::number(difference)));
    // Noise has strong chroma AC, which 4:2:0 reads in libjpeg and not in the DC decode, so its
    // colour is compared only where no tolerance is needed.
    if (tolerance == 0)
        QCOMPARE(DecodedDc(noisy, colours, size, false), LibjpegEighth(noisy, false));
}

void TestJpegDc::extremeDcSteps_data()
{
    QTest::addColumn<JpegEncoding>("encoding");
    QTest::addColumn<int>("step");

    // Past 255 levels either way: libjpeg saturates near the range and wraps far out of it.
    QTest::newRow("grey, step 900") << Grey() << 900;
    QTest::newRow("4:4:4, step 4000") << Progressive(1, 1) << 4000;
    // Steps past 16 signed bits, as only a 16-bit table holds them.
    QTest::newRow("grey, step 40000") << Grey() << 40000;
    // As a signed 16-bit number 60000 would be -5536, and 40000 would be -25536: a step kept in
    // too narrow a type turns the picture's contrast around.
    QTest::newRow("4:2:2, step 60000") << Progressive(2, 1) << 60000;
}

// Steps no encoder writes, so colours run far out of range: the pixels are libjpeg's still.
void TestJpegDc::extremeDcSteps()
{
    QFETCH(JpegEncoding, encoding);
    QFETCH(int, step);
    const QSize size(120, 88);
    const QByteArray bytes = WithDcQuantiser(LibjpegEncoded(NoiseImage(size), encoding), step);
    const TJpegDcColours colours = encoding.grey ? TJpegDcColours::Grey : TJpegDcColours::YCbCr;

    const QImage expected = LibjpegEighth(bytes, false);
    QVERIFY(!expected.isNull());
    QCOMPARE(DecodedDc(bytes, colours, size, true), LibjpegEighth(bytes, true));
    QCOMPARE(DecodedDc(bytes, colours, size, false), expected);
    // Guards the test itself: if the new step left libjpeg's output nearly as it was, equal pixels
    // would not show that extreme values are handled.
    QVERIFY2(LargestDifference(expected,
                               LibjpegEighth(LibjpegEncoded(NoiseImage(size), encoding), false))
                     > 64,
             "the step changes libjpeg's pixels too little to tell");
}

void TestJpegDc::renderTakesTheDcPath_data()
{
    QTest::addColumn<JpegEncoding>("encoding");

    QTest::newRow("grey") << Grey();
    QTest::newRow("4:2:0 with restarts") << WithRestarts(Progressive(2, 2), 4);
}

void TestJpegDc::renderTakesTheDcPath()
{
    QFETCH(JpegEncoding, encoding);
    const QSize size(400, 300);
    const QByteArray bytes = LibjpegEncoded(NoiseImage(size), encoding);
    const QImage dc = DecodedDc(bytes, encoding.grey ? TJpegDcColours::Grey : TJpegDcColours::YCbCr,
                                size, false);
    QVERIFY(!dc.isNull());

    // 400x300 at 1/8 is 50x38. Asking for exactly that size needs no further scaling, so the
    // rendering can equal the direct decode pixel for pixel.
    const std::shared_ptr<const TRendering> rendering = RenderedAt(bytes, Eighth(size));
    QVERIFY(rendering);
    QCOMPARE(rendering->error, 0);
    QCOMPARE(rendering->scale, 1);
    QCOMPARE(rendering->placed, QRect(QPoint(0, 0), Eighth(size)));
    QCOMPARE(rendering->bitmap.convertToFormat(QImage::Format_RGB32), dc);
    // Grey decodes alike in both decoders, so its pixels cannot tell them apart. In 4:2:0 they
    // must differ, or the comparison above would not show which decoder ran.
    if (!encoding.grey)
        QVERIFY2(LargestDifference(dc, LibjpegEighth(bytes, false)) > 0,
                 "libjpeg's own pixels would pass for the DC path's");
}

// The DC decode takes three components for YCbCr: a file libjpeg reads as RGB is not sent.
void TestJpegDc::rgbStaysWithLibjpeg()
{
    const QSize size(200, 136);
    JpegEncoding encoding = Progressive(1, 1);
    encoding.rgb = true;
    const QByteArray bytes = LibjpegEncoded(Smooth(size), encoding);
    const QImage expected = LibjpegEighth(bytes, false);
    QVERIFY(!expected.isNull());
    // Decoding RGB as YCbCr must be visibly wrong, or the final comparison could not notice a file
    // sent to the wrong decoder.
    QVERIFY2(LargestDifference(DecodedDc(bytes, TJpegDcColours::YCbCr, size, false), expected) > 64,
             "RGB taken for YCbCr would pass unseen");

    const std::shared_ptr<const TRendering> rendering = RenderedAt(bytes, Eighth(size));
    QVERIFY(rendering);
    QCOMPARE(rendering->error, 0);
    QCOMPARE(rendering->bitmap.convertToFormat(QImage::Format_RGB32), expected);
}

// A warning while libjpeg read the header is the preview's error, as before: the DC decode,
// which would take the file, is not tried.
void TestJpegDc::headerWarningStaysWithLibjpeg()
{
    const QSize size(96, 64);
    QByteArray bytes = LibjpegEncoded(NoiseImage(size), Progressive(2, 2));
    QVERIFY(bytes.mid(6, 5) == QByteArray("JFIF", 5));
    // Byte 11 is the JFIF major version: 2 bytes of start of image, 2 of marker, 2 of length, then
    // the 5 checked above. libjpeg warns about version 3 but goes on reading.
    bytes[11] = 3;

    QImage image(Eighth(size), QImage::Format_RGB32);
    // Shows that the DC decode itself accepts these bytes, so the error below comes from the
    // choice Render makes and not from a refusal.
    QCOMPARE(DecodeDc(bytes, TJpegDcColours::YCbCr, &image), TJpegDcResult::Decoded);
    const std::shared_ptr<const TRendering> rendering = RenderedAt(bytes, Eighth(size));
    QVERIFY(rendering);
    QCOMPARE(rendering->scale, 1);
    QCOMPARE(rendering->error, int(JWRN_JFIF_MAJOR));
}

void TestJpegDc::refuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TJpegDcColours>("colours");
    // The error the preview gives, as it did before the DC path.
    QTest::addColumn<int>("error");

    const QImage photo = NoiseImage(QSize(256, 192));
    const QByteArray progressive = LibjpegEncoded(photo, Progressive(2, 2));
    const QByteArray withRestarts = LibjpegEncoded(photo, WithRestarts(Progressive(2, 2), 2));
    const auto ycc = TJpegDcColours::YCbCr;

    JpegEncoding arithmetic = Progressive(2, 2);
    arithmetic.arithmetic = true;
    JpegEncoding cmyk = Progressive(1, 1);
    cmyk.cmyk = true;
    QTest::newRow("arithmetic coding") << LibjpegEncoded(photo, arithmetic) << ycc << 0;
    QTest::newRow("baseline") << LibjpegEncoded(photo, JpegEncoding()) << ycc << 0;
    QTest::newRow("CMYK") << LibjpegEncoded(photo, cmyk) << ycc << 0;
    QTest::newRow("YCbCr taken for grey") << progressive << TJpegDcColours::Grey << 0;
    QTest::newRow("first DC scan missing")
            << WithoutScan(progressive, Scans(progressive).at(0)) << ycc << int(JWRN_HIT_MARKER);
    // libjpeg decodes this without a warning, the DC values merely lacking their last bit, so the
    // preview reports no error although the DC decode declines.
    QTest::newRow("DC refinement missing")
            << WithoutScan(progressive, DcRefinement(progressive)) << ycc << 0;
    QTest::newRow("grey DC refinement missing") << WithoutScan(
            LibjpegEncoded(photo, Grey()), DcRefinement(LibjpegEncoded(photo, Grey())))
                                                << TJpegDcColours::Grey << 0;
    QTest::newRow("damaged DC data")
            << FirstScanDamaged(progressive) << ycc << int(JWRN_HUFF_BAD_CODE);
    QTest::newRow("wrong restart marker")
            << FirstRestartRenumbered(withRestarts) << ycc << int(JWRN_MUST_RESYNC);
    QTest::newRow("cut in the first DC scan")
            << CutInFirstScan(progressive) << ycc << int(JWRN_JPEG_EOF);
    QTest::newRow("no end of image") << progressive.left(progressive.size() - 2) << ycc << 0;
}

void TestJpegDc::refuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(TJpegDcColours, colours);
    QFETCH(int, error);
    const QSize size(256, 192);

    QImage image(Eighth(size), QImage::Format_RGB32);
    // NotHandled is no failure for the user: the rendering below must still come out at 1/8, with
    // the error code libjpeg gives for the same bytes.
    QCOMPARE(DecodeDc(bytes, colours, &image), TJpegDcResult::NotHandled);

    const std::shared_ptr<const TRendering> rendering = RenderedAt(bytes, Eighth(size));
    QVERIFY(rendering);
    QCOMPARE(rendering->scale, 1);
    QCOMPARE(rendering->error, error);
}

void TestJpegDc::cancelledStopsEarly()
{
    const QSize size(64, 64);
    const QByteArray bytes = LibjpegEncoded(NoiseImage(size), Progressive(2, 2));
    QImage image(Eighth(size), QImage::Format_RGB32);
    QCOMPARE(DecodeDc(bytes, TJpegDcColours::YCbCr, &image, false, size_t(1) << 30, true),
             TJpegDcResult::Cancelled);
}

void TestJpegDc::refusesPastItsMemory()
{
    const QSize size(640, 480);
    const QByteArray bytes = LibjpegEncoded(NoiseImage(size), Progressive(2, 2));
    // One 16-bit value per block: 4800 of luma and 1200 of each chroma.
    const size_t needed = 2 * (4800 + 2 * 1200);
    QImage image(Eighth(size), QImage::Format_RGB32);
    QCOMPARE(DecodeDc(bytes, TJpegDcColours::YCbCr, &image, false, needed - 1),
             TJpegDcResult::NotHandled);
    QCOMPARE(DecodeDc(bytes, TJpegDcColours::YCbCr, &image, false, needed), TJpegDcResult::Decoded);
}

QTEST_MAIN(TestJpegDc)
#include "tst_jpegdc.moc"
