// SPDX-License-Identifier: MIT
// The JPEG class on arbitrary bytes: load, then draw at the sizes the window uses (whole at
// its own size, a clipped part of it, reduced, scaled by odd factors, enlarged), so that
// the cropped, scaled and progressive early-stop decodings all meet the data; and the DC
// decode of progressive files at 1/8 against libjpeg's own.
#include "toolkit/Classes.h"
#include "toolkit/JPEG.h"
#include "toolkit/JpegDc.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <vector>

// jpeglib.h uses FILE without including its header.
#include <cstdio>
#include <jpeglib.h>

namespace {

// As libjpeg-turbo's own fuzzers do: a larger picture only makes the runs slow.
constexpr long long kMaxPixels = 1 << 20;

// Draws the whole picture at size; with a clip, only that part is decoded.
void DrawAt(const TJPEGImage &image, QSize size, const QRect &clip, qreal ratio = 1)
{
    QImage canvas(size * ratio, QImage::Format_RGB32);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::magenta);
    QPainter painter(&canvas);
    if (!clip.isNull())
        painter.setClipRect(clip);
    try {
        image.Draw(painter, QRect(QPoint(0, 0), size));
        // a repaint decodes the same bytes again
        image.Draw(painter, QRect(QPoint(0, 0), size));
    } catch (const EJPEG &) {
    }
}

struct OracleError
{
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void OracleExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<OracleError *>(cinfo->err)->jump, 1);
}

void OracleQuiet(j_common_ptr) { }

// What libjpeg itself decodes at 1/8 without block smoothing, to the end of the file, and
// whether it got there without an error or a warning.
struct OracleJob
{
    const std::uint8_t *data;
    std::size_t size;
    bool grey;
    QImage *image;
    bool clean;
};

void LibjpegEighth(OracleJob *job)
{
    jpeg_decompress_struct cinfo;
    OracleError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OracleExit;
    err.pub.output_message = OracleQuiet;
    if (setjmp(err.jump)) {
        job->clean = false;
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.do_block_smoothing = FALSE;
    cinfo.out_color_space = job->grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = job->image->scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    job->clean = err.pub.num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
}

// The header as libjpeg reads it: whether the DC decode may be tried, and with what.
struct OracleHeader
{
    bool usable;
    TJpegDcColours colours;
    int width;
    int height;
    bool halfChroma;
};

OracleHeader ReadOracleHeader(const std::uint8_t *data, std::size_t size)
{
    OracleHeader header {};
    jpeg_decompress_struct cinfo;
    OracleError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OracleExit;
    err.pub.output_message = OracleQuiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return OracleHeader {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    header.usable = cinfo.progressive_mode && err.pub.num_warnings == 0
            && (cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_YCbCr);
    header.colours =
            cinfo.jpeg_color_space == JCS_YCbCr ? TJpegDcColours::YCbCr : TJpegDcColours::Grey;
    header.width = int((cinfo.image_width + 7) / 8);
    header.height = int((cinfo.image_height + 7) / 8);
    header.halfChroma = cinfo.num_components == 3
            && cinfo.comp_info[0].h_samp_factor == 2 * cinfo.comp_info[1].h_samp_factor
            && cinfo.comp_info[0].v_samp_factor == 2 * cinfo.comp_info[1].v_samp_factor;
    jpeg_destroy_decompress(&cinfo);
    return header;
}

QImage DcEighth(const std::uint8_t *data, std::size_t size, const OracleHeader &header, bool grey)
{
    QImage image(header.width, header.height,
                 grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    const TJpegDcBitmap bitmap { image.bits(), image.bytesPerLine(), image.width(), image.height(),
                                 grey ? TJpegDcPixels::Luma8 : TJpegDcPixels::Rgb32 };
    const std::atomic<bool> cancelled(false);
    if (DecodeJpegDc(data, size, header.colours, bitmap, std::size_t(1) << 30, &cancelled)
        != TJpegDcResult::Decoded)
        return QImage();
    return image;
}

// Whatever the DC decode accepts and libjpeg decodes cleanly must come out as libjpeg's
// own pixels: the luma always, the colour too but for 4:2:0, which is interpolated.
void CompareDcWithLibjpeg(const std::uint8_t *data, std::size_t size)
{
    const OracleHeader header = ReadOracleHeader(data, size);
    if (!header.usable)
        return;
    for (const bool grey : { true, false }) {
        if (!grey && header.halfChroma)
            continue;
        const QImage dc = DcEighth(data, size, header, grey);
        if (dc.isNull())
            return;
        QImage reference(dc.size(), dc.format());
        OracleJob job { data, size, grey, &reference, false };
        LibjpegEighth(&job);
        if (job.clean && reference != dc)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TMemoryStream stream;
    stream.Write(reinterpret_cast<const char *>(data), qint64(size));
    stream.SetPosition(0);
    TJPEGImage image;
    try {
        image.LoadFromStream(stream);
    } catch (const EJPEG &) {
        return 0;
    }
    const int width = image.Width();
    const int height = image.Height();
    if (width <= 0 || height <= 0 || (long long)width * height > kMaxPixels)
        return 0;
    CompareDcWithLibjpeg(data, size);

    const QSize whole(width, height);
    DrawAt(image, whole, QRect());
    // a part at the picture's own size: only that part is decoded
    DrawAt(image, whole,
           QRect(width / 3, height / 4, std::max(1, width / 2), std::max(1, height / 3)));
    // 1/8: progressive data stops once the DC scans are in
    DrawAt(image, QSize(std::max(1, width / 8), std::max(1, height / 8)), QRect());
    DrawAt(image, QSize(std::max(1, width * 3 / 7), std::max(1, height * 2 / 5)), QRect());
    DrawAt(image, QSize(std::max(1, width * 5 / 8), std::max(1, height * 5 / 8)),
           QRect(1, 1, std::max(1, width / 4), std::max(1, height / 4)));
    if ((long long)width * height * 4 <= kMaxPixels) {
        DrawAt(image, whole * 2, QRect());
        // a high-density screen: twice the pixels of the size drawn at
        DrawAt(image, whole / 2, QRect(), 2);
    }
    const std::unique_ptr<TGraphic> copy = image.Clone();
    DrawAt(static_cast<const TJPEGImage &>(*copy), QSize(std::max(1, width / 2), height), QRect());
    return 0;
}
