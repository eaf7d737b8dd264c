#include "toolkit/JPEG.h"

#include "toolkit/Classes.h"

#include <QPainter>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// libjpeg allocates no more than this; a progressive picture whose coefficients would
// need more is refused instead of swapping the machine to death.
constexpr long kMaxMemoryToUse = 1L << 30;
constexpr unsigned long long kMaxDecodedPixels = 64'000'000ULL;
constexpr int kRowBatch = 16;

// Format_RGB32 in memory, with the padding byte set to 0xff.
constexpr J_COLOR_SPACE kRgb32 = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRA : JCS_EXT_ARGB;

struct ErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    int firstWarning;
};

void ErrorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (err->pub.num_warnings == 0)
        err->firstWarning = err->pub.msg_code;
    ++err->pub.num_warnings;
}

void InitErrorManager(jpeg_decompress_struct *cinfo, ErrorManager *err)
{
    cinfo->err = jpeg_std_error(&err->pub);
    err->pub.error_exit = ErrorExit;
    err->pub.emit_message = EmitMessage;
    err->firstWarning = 0;
}

struct HeaderJob
{
    const JOCTET *data;
    unsigned long size;
    int code;
    int width;
    int height;
    bool progressive;
};

void ReadHeader(HeaderJob *job)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    InitErrorManager(&cinfo, &err);
    if (setjmp(err.jump)) {
        job->code = err.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, job->data, job->size);
    jpeg_read_header(&cinfo, TRUE);
    job->width = int(cinfo.image_width);
    job->height = int(cinfo.image_height);
    job->progressive = cinfo.progressive_mode;
    jpeg_destroy_decompress(&cinfo);
}

struct DecodeJob
{
    const JOCTET *data;
    unsigned long size;
    // The whole picture is drawn at targetWidth x targetHeight; the area is the part shown.
    int targetWidth;
    int targetHeight;
    int areaLeft;
    int areaTop;
    int areaRight;
    int areaBottom;
    QImage *bitmap;

    // The fatal error, or the first warning; 0 for clean data.
    int code;
    int scale;
    int outputWidth;
    int outputHeight;
    // Where the bitmap's rows lie in the picture at the chosen scale.
    int left;
    int top;
    int rows;
    bool cmyk;
    bool invertedCmyk;
};

long long FloorScaled(long long value, long long num, long long den)
{
    return value * num / den;
}

long long CeilScaled(long long value, long long num, long long den)
{
    return (value * num + den - 1) / den;
}

unsigned char *PrepareBitmap(QImage *bitmap, int width, int height, qsizetype *stride)
{
    *bitmap = QImage(width, height, QImage::Format_RGB32);
    if (bitmap->isNull())
        return nullptr;
    *stride = bitmap->bytesPerLine();
    return bitmap->bits();
}

// The coefficients the chosen scale's inverse DCT reads: only DC for a 1x1 block.
bool NeededCoefficientsComplete(const jpeg_decompress_struct *cinfo)
{
    for (int c = 0; c < cinfo->num_components; ++c) {
        const int last = cinfo->comp_info[c].DCT_scaled_size == 1 ? 0 : DCTSIZE2 - 1;
        for (int k = 0; k <= last; ++k) {
            if (cinfo->coef_bits[c][k] != 0)
                return false;
        }
    }
    return true;
}

// Every libjpeg call of a decoding is here, among plain C locals only.
void Decode(DecodeJob *job)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    InitErrorManager(&cinfo, &err);
    if (setjmp(err.jump)) {
        job->code = err.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxMemoryToUse;
    jpeg_mem_src(&cinfo, job->data, job->size);
    jpeg_read_header(&cinfo, TRUE);

    const JDIMENSION targetWidth = JDIMENSION(job->targetWidth);
    const JDIMENSION targetHeight = JDIMENSION(job->targetHeight);
    int scale = 8;
    for (int m = 1; m < 8; ++m) {
        cinfo.scale_num = m;
        cinfo.scale_denom = 8;
        jpeg_calc_output_dimensions(&cinfo);
        if (cinfo.output_width >= targetWidth && cinfo.output_height >= targetHeight) {
            scale = m;
            break;
        }
    }
    cinfo.scale_num = scale;
    cinfo.scale_denom = 8;
    job->cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    job->invertedCmyk = job->cmyk && cinfo.saw_Adobe_marker;
    cinfo.out_color_space = job->cmyk ? JCS_CMYK : kRgb32;
    jpeg_calc_output_dimensions(&cinfo);
    job->scale = scale;
    job->outputWidth = int(cinfo.output_width);
    job->outputHeight = int(cinfo.output_height);

    // At 1/8 a block is its DC coefficient: stop reading scans once those are complete.
    const bool buffered = scale == 1 && jpeg_has_multiple_scans(&cinfo);
    // A picture drawn at its decoded size is decoded only where shown; a scaled one whole,
    // since smooth scaling of a part would not match the same part of the whole.
    const bool exact = cinfo.output_width == targetWidth && cinfo.output_height == targetHeight;
    const bool part = exact && !buffered;
    JDIMENSION x0 = 0;
    JDIMENSION x1 = cinfo.output_width;
    JDIMENSION y0 = 0;
    JDIMENSION y1 = cinfo.output_height;
    if (part) {
        x0 = JDIMENSION(job->areaLeft);
        x1 = JDIMENSION(job->areaRight);
        y0 = JDIMENSION(job->areaTop);
        y1 = JDIMENSION(job->areaBottom);
    }
    const unsigned long long shownPixels = part
        ? (unsigned long long)(x1 - x0) * (y1 - y0)
        : (unsigned long long)targetWidth * targetHeight;
    if ((unsigned long long)cinfo.output_width * cinfo.output_height > kMaxDecodedPixels
        || shownPixels > kMaxDecodedPixels) {
        job->code = JERR_IMAGE_TOO_BIG;
        jpeg_destroy_decompress(&cinfo);
        return;
    }

    cinfo.buffered_image = buffered;
    if (buffered)
        cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&cinfo);
    if (buffered) {
        for (;;) {
            const int status = jpeg_consume_input(&cinfo);
            if (status == JPEG_SUSPENDED || status == JPEG_REACHED_EOI)
                break;
            if (status == JPEG_SCAN_COMPLETED && NeededCoefficientsComplete(&cinfo))
                break;
        }
        jpeg_start_output(&cinfo, cinfo.input_scan_number);
    } else if (x1 - x0 < cinfo.output_width) {
        JDIMENSION width = x1 - x0;
        jpeg_crop_scanline(&cinfo, &x0, &width);
    }

    const int width = int(cinfo.output_width);
    const int height = int(y1 - y0);
    qsizetype stride = 0;
    unsigned char *bits = PrepareBitmap(job->bitmap, width, height, &stride);
    if (!bits) {
        job->code = JERR_OUT_OF_MEMORY;
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    job->left = int(x0);
    job->top = int(y0);
    if (y0 > 0)
        jpeg_skip_scanlines(&cinfo, y0);
    while (job->rows < height) {
        JSAMPROW rows[kRowBatch];
        const int count = std::min(kRowBatch, height - job->rows);
        for (int i = 0; i < count; ++i)
            rows[i] = bits + (job->rows + i) * stride;
        const JDIMENSION read = jpeg_read_scanlines(&cinfo, rows, JDIMENSION(count));
        if (read == 0)
            break;
        job->rows += int(read);
    }
    job->code = err.pub.num_warnings > 0 ? err.firstWarning : 0;
    jpeg_destroy_decompress(&cinfo);
}

// Adobe writes CMYK inverted (0 is full ink); others write it plain.
void ConvertCmykToRgb(QImage &bitmap, bool inverted)
{
    const int flip = inverted ? 0 : 255;
    for (int y = 0; y < bitmap.height(); ++y) {
        uchar *line = bitmap.scanLine(y);
        auto *out = reinterpret_cast<QRgb *>(line);
        for (int x = 0; x < bitmap.width(); ++x) {
            const uchar *cmyk = line + 4 * x;
            const int c = cmyk[0] ^ flip;
            const int m = cmyk[1] ^ flip;
            const int yellow = cmyk[2] ^ flip;
            const int k = cmyk[3] ^ flip;
            out[x] = qRgb((c * k + 127) / 255, (m * k + 127) / 255, (yellow * k + 127) / 255);
        }
    }
}

QRect ScaledRect(const QRect &rect, QSize from, QSize to)
{
    const long long left = FloorScaled(rect.left(), to.width(), from.width());
    const long long top = FloorScaled(rect.top(), to.height(), from.height());
    const long long right = CeilScaled(rect.left() + rect.width(), to.width(), from.width());
    const long long bottom = CeilScaled(rect.top() + rect.height(), to.height(), from.height());
    return QRect(int(left), int(top), int(right - left), int(bottom - top));
}

} // namespace

EJPEG::EJPEG(int code) : Exception(QStringLiteral("Erreur JPEG #%1").arg(code)), m_code(code) { }

TJPEGImage::TJPEGImage() = default;

std::unique_ptr<TGraphic> TJPEGImage::Clone() const
{
    return std::make_unique<TJPEGImage>(*this);
}

void TJPEGImage::LoadFromFile(const QString &fileName)
{
    Load(ReadFileBytes(fileName));
}

void TJPEGImage::LoadFromStream(TMemoryStream &stream)
{
    Load(stream.ReadToEnd());
}

void TJPEGImage::Load(const QByteArray &data)
{
    HeaderJob job{};
    job.data = reinterpret_cast<const JOCTET *>(data.constData());
    job.size = static_cast<unsigned long>(data.size());
    ReadHeader(&job);
    if (job.code != 0)
        throw EJPEG(job.code);
    m_data = data;
    m_width = job.width;
    m_height = job.height;
    m_progressive = job.progressive;
    m_rendering = Rendering();
    m_errorRaised = false;
}

void TJPEGImage::Draw(QPainter &painter, const QRect &dest) const
{
    if (Empty() || dest.isEmpty())
        return;
    QRectF shown(dest);
    if (painter.hasClipping())
        shown &= painter.clipBoundingRect();
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QSize target = (QSizeF(dest.size()) * ratio).toSize();
    const QRect area =
        QRectF((shown.topLeft() - QPointF(dest.topLeft())) * ratio, shown.size() * ratio)
            .toAlignedRect()
        & QRect(QPoint(0, 0), target);
    if (area.isEmpty())
        return;

    if (m_rendering.target != target || !m_rendering.area.contains(area))
        Render(target, area);
    if (!m_rendering.bitmap.isNull()) {
        const QRectF placed(QPointF(dest.topLeft()) + QPointF(m_rendering.placed.topLeft()) / ratio,
                            QSizeF(m_rendering.placed.size()) / ratio);
        painter.drawImage(placed, m_rendering.bitmap);
    }
    if (m_rendering.code != 0 && !m_errorRaised) {
        m_errorRaised = true;
        throw EJPEG(m_rendering.code);
    }
}

void TJPEGImage::Render(QSize target, const QRect &area) const
{
    QImage bitmap;
    DecodeJob job{};
    job.data = reinterpret_cast<const JOCTET *>(m_data.constData());
    job.size = static_cast<unsigned long>(m_data.size());
    job.targetWidth = target.width();
    job.targetHeight = target.height();
    job.areaLeft = area.left();
    job.areaTop = area.top();
    job.areaRight = area.left() + area.width();
    job.areaBottom = area.top() + area.height();
    job.bitmap = &bitmap;
    Decode(&job);

    Rendering rendering;
    rendering.target = target;
    rendering.area = area;
    rendering.scale = job.scale;
    rendering.code = job.code;
    if (job.rows > 0 && !bitmap.isNull()) {
        if (job.rows < bitmap.height())
            bitmap = bitmap.copy(0, 0, bitmap.width(), job.rows);
        if (job.cmyk)
            ConvertCmykToRgb(bitmap, job.invertedCmyk);
        const QRect decoded(job.left, job.top, bitmap.width(), bitmap.height());
        const QSize output(job.outputWidth, job.outputHeight);
        if (output == target) {
            rendering.placed = decoded;
            rendering.bitmap = bitmap;
        } else {
            rendering.placed = ScaledRect(decoded, output, target);
            rendering.bitmap = bitmap.scaled(rendering.placed.size(), Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation);
            if (rendering.bitmap.isNull() && rendering.code == 0)
                rendering.code = JERR_OUT_OF_MEMORY;
        }
    }
    m_rendering = std::move(rendering);
}
