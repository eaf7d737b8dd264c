// SPDX-License-Identifier: MIT
#include "support/Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "toolkit/ExtCtrls.h"
#include "toolkit/FileNames.h"
#include "toolkit/PreviewCache.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

// Makes JPEG bytes and test images in memory, and looks up renderings in the program's shared
// cache. EncodedJpeg goes through Qt's writer and SolidJpeg builds on it; LibjpegEncoded drives
// libjpeg itself, where the order of the settings decides which of them win. CachedRendering has
// to build the same key as the control: the file's stamp and the size in device pixels.
QByteArray EncodedJpeg(const QImage &image, bool progressive, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

QByteArray LibjpegEncoded(const QImage &photo, const JpegEncoding &encoding)
{
    // CMYK takes RGB32 for its four bytes a pixel, which match the four input components set
    // below.
    const QImage image = photo.convertToFormat(encoding.grey           ? QImage::Format_Grayscale8
                                                       : encoding.cmyk ? QImage::Format_RGB32
                                                                       : QImage::Format_RGB888);
    static const jpeg_scan_info perComponent[3] = { { 1, { 0 }, 0, 63, 0, 0 },
                                                    { 1, { 1 }, 0, 63, 0, 0 },
                                                    { 1, { 2 }, 0, 63, 0, 0 } };
    // Each entry holds a component count and indexes, the first and last coefficient, then the
    // high and low bit positions. The luma's DC goes first without its lowest bit, which the last
    // scan adds: 13 is sent as 6, then 1.
    static const jpeg_scan_info dcApart[7] = { { 1, { 0 }, 0, 0, 0, 1 },  { 1, { 1 }, 0, 0, 0, 0 },
                                               { 1, { 2 }, 0, 0, 0, 0 },  { 1, { 0 }, 1, 63, 0, 0 },
                                               { 1, { 1 }, 1, 63, 0, 0 }, { 1, { 2 }, 1, 63, 0, 0 },
                                               { 1, { 0 }, 0, 0, 1, 0 } };
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = encoding.grey ? 1 : encoding.cmyk ? 4 : 3;
    cinfo.in_color_space = encoding.grey ? JCS_GRAYSCALE : encoding.cmyk ? JCS_CMYK : JCS_RGB;
    // This reads in_color_space, so it comes after that, and it resets the other parameters, so it
    // comes before the changes below.
    jpeg_set_defaults(&cinfo);
    if (encoding.rgb)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    jpeg_set_quality(&cinfo, encoding.quality, TRUE);
    if (!encoding.grey) {
        // Only the first component takes the factors; the others keep 1 x 1.
        cinfo.comp_info[0].h_samp_factor = encoding.horizontal;
        cinfo.comp_info[0].v_samp_factor = encoding.vertical;
    }
    if (encoding.scanPerComponent && !encoding.grey) {
        cinfo.scan_info = perComponent;
        cinfo.num_scans = 3;
    }
    // This writes a scan script of its own over perComponent; dcApart, set after it, wins over
    // both.
    if (encoding.progressive)
        jpeg_simple_progression(&cinfo);
    if (encoding.dcPerComponent && !encoding.grey) {
        cinfo.scan_info = dcApart;
        cinfo.num_scans = 7;
    }
    cinfo.arith_code = encoding.arithmetic;
    cinfo.restart_interval = unsigned(encoding.restartInterval);
    // When not zero, libjpeg works out the interval from the rows, and restart_interval is
    // replaced.
    cinfo.restart_in_rows = encoding.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = { const_cast<uchar *>(image.constScanLine(int(cinfo.next_scanline))) };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The buffer and size are final only after jpeg_finish_compress. libjpeg allocated the buffer
    // with malloc and leaves it to the caller, hence the copy and the free.
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

QImage NoiseImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Unsigned arithmetic wraps at 32 bits. The low eight bits go unused because they vary
            // least: the lowest one merely flips at each step.
            state = state * 1664525u + 1013904223u;
            line[x] = qRgb(int(state >> 24), int((state >> 16) & 0xff), int((state >> 8) & 0xff));
        }
    }
    return image;
}

QByteArray SolidJpeg(QSize size, const QColor &colour, bool progressive)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return EncodedJpeg(image, progressive, 95);
}

bool NearColour(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
}

std::shared_ptr<const TRendering> CachedRendering(const QString &fileName, const TImage &image)
{
    struct stat status
    {
    };
    if (::stat(EncodeFileName(fileName).constData(), &status) != 0)
        return nullptr;
    // A picture drawn at 281 x 211 on a screen of ratio 2 is looked up as 562 x 422.
    const QSize target = (QSizeF(image.DestRect().size()) * image.devicePixelRatioF()).toSize();
    return TPreviewCache::Shared().Find(TFileStamp::Of(status), target);
}
