// SPDX-License-Identifier: MIT
#include "toolkit/JPEG.h"

#include "toolkit/Classes.h"
#include "toolkit/JpegDc.h"
#include "toolkit/JpegLayout.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <utility>

// jpeglib.h uses FILE without including its header.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

namespace {

// libjpeg allocates no more than this; a progressive picture whose coefficients would
// need more is refused instead of swapping the machine to death.
constexpr long kMaxMemoryToUse = 1L << 30;
// A read-ahead is a guess: it must not hold the machine's memory for a picture nobody asked
// for, yet a progressive camera photo of 24 megapixels (about 72 MiB of coefficients) fits.
constexpr long kMaxReadAheadMemory = 128L << 20;
// Larger bitmaps are refused (libjpeg's "image too big") before anything is allocated.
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
    int orientation;
};

constexpr int kUpright = 1;
constexpr unsigned kOrientationTag = 0x0112;
constexpr unsigned kTiffShort = 3;

unsigned TiffWord(const JOCTET *at, bool littleEndian)
{
    return littleEndian ? at[0] | (at[1] << 8) : (at[0] << 8) | at[1];
}

unsigned long TiffLong(const JOCTET *at, bool littleEndian)
{
    return littleEndian
            ? TiffWord(at, true) | (static_cast<unsigned long>(TiffWord(at + 2, true)) << 16)
            : (static_cast<unsigned long>(TiffWord(at, false)) << 16) | TiffWord(at + 2, false);
}

// The orientation tag of the first directory of an Exif segment; upright for anything
// missing, damaged or out of range.
int ExifOrientation(const JOCTET *segment, unsigned length)
{
    static const JOCTET kExif[6] = { 'E', 'x', 'i', 'f', 0, 0 };
    if (length < sizeof kExif + 8 || std::memcmp(segment, kExif, sizeof kExif) != 0)
        return kUpright;
    const JOCTET *tiff = segment + sizeof kExif;
    const unsigned long size = length - sizeof kExif;
    bool littleEndian;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        littleEndian = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        littleEndian = false;
    else
        return kUpright;
    if (TiffWord(tiff + 2, littleEndian) != 42)
        return kUpright;
    const unsigned long directory = TiffLong(tiff + 4, littleEndian);
    if (directory + 2 > size)
        return kUpright;
    const unsigned entries = TiffWord(tiff + directory, littleEndian);
    for (unsigned i = 0; i < entries; ++i) {
        const unsigned long entry = directory + 2 + 12UL * i;
        if (entry + 12 > size)
            return kUpright;
        if (TiffWord(tiff + entry, littleEndian) != kOrientationTag)
            continue;
        if (TiffWord(tiff + entry + 2, littleEndian) != kTiffShort
            || TiffLong(tiff + entry + 4, littleEndian) != 1)
            return kUpright;
        const unsigned value = TiffWord(tiff + entry + 8, littleEndian);
        return value >= 1 && value <= 8 ? int(value) : kUpright;
    }
    return kUpright;
}

// Where the first Exif segment lies; the segments themselves stay in the data.
struct ExifNote
{
    const JOCTET *segment;
    unsigned length;
};

// Notes the first Exif APP1 segment and skips every APP1 segment, so that a file of many
// large ones costs no memory for them.
boolean NoteFirstExif(j_decompress_ptr cinfo)
{
    jpeg_source_mgr *source = cinfo->src;
    if (source->bytes_in_buffer < 2 && !(*source->fill_input_buffer)(cinfo))
        return FALSE;
    const unsigned length =
            (unsigned(source->next_input_byte[0]) << 8) | source->next_input_byte[1];
    source->next_input_byte += 2;
    source->bytes_in_buffer -= 2;
    if (length < 2)
        ERREXIT(cinfo, JERR_BAD_LENGTH);
    const unsigned content = length - 2;
    auto *note = static_cast<ExifNote *>(cinfo->client_data);
    if (!note->segment && content >= 6 && source->bytes_in_buffer >= content
        && std::memcmp(source->next_input_byte, "Exif", 5) == 0)
        *note = { source->next_input_byte, content };
    if (content > 0)
        (*source->skip_input_data)(cinfo, long(content));
    return TRUE;
}

// Orientations 5 to 8 turn the picture a quarter: width and height trade places.
bool SwapsAxes(int orientation)
{
    return orientation >= 5;
}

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
    ExifNote exif = { nullptr, 0 };
    cinfo.client_data = &exif;
    jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, NoteFirstExif);
    jpeg_read_header(&cinfo, TRUE);
    job->width = int(cinfo.image_width);
    job->height = int(cinfo.image_height);
    job->progressive = cinfo.progressive_mode;
    job->orientation = exif.segment ? ExifOrientation(exif.segment, exif.length) : kUpright;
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
    // Set from another thread when the pixels are no longer wanted.
    const std::atomic<bool> *cancelled;
    long maxMemory;

    // A file the marker walk found short of data: refused with this warning, 0 otherwise.
    int refusal;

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
    // The bitmap's memory while the rows are read; whole when the bitmap spans the output.
    unsigned char *bits;
    qsizetype stride;
    int height;
    bool whole;
    bool buffered;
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

// The last coefficient, in zigzag order, that a component's inverse DCT reads at the chosen
// scale: only DC for a 1x1 block.
int LastNeededCoefficient(const jpeg_component_info *component)
{
    return component->DCT_scaled_size == 1 ? 0 : DCTSIZE2 - 1;
}

bool NeededCoefficientsComplete(const jpeg_decompress_struct *cinfo)
{
    for (int c = 0; c < cinfo->num_components; ++c) {
        for (int k = 0; k <= LastNeededCoefficient(&cinfo->comp_info[c]); ++k) {
            if (cinfo->coef_bits[c][k] != 0)
                return false;
        }
    }
    return true;
}

struct ByteRange
{
    const JOCTET *start;
    size_t length;
};

constexpr int kMaxRanges = 64;
constexpr int kStartOfScan = 0xda;

// A source that serves only some ranges of bytes, one after the other.
struct RangeSource
{
    jpeg_source_mgr pub;
    ByteRange ranges[kMaxRanges];
    int count;
    int next;
    // The restart markers served are numbered this much ahead of those libjpeg expects.
    int restartShift;
};

const JOCTET kEndOfImage[2] = { 0xff, JPEG_EOI };

void InitRangeSource(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<RangeSource *>(cinfo->src);
    source->next = 0;
    source->pub.bytes_in_buffer = 0;
}

boolean FillRangeSource(j_decompress_ptr cinfo)
{
    auto *source = reinterpret_cast<RangeSource *>(cinfo->src);
    if (source->next < source->count) {
        const ByteRange &range = source->ranges[source->next++];
        source->pub.next_input_byte = range.start;
        source->pub.bytes_in_buffer = range.length;
        return TRUE;
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    source->pub.next_input_byte = kEndOfImage;
    source->pub.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
}

void SkipRangeSource(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr *source = cinfo->src;
    while (count > long(source->bytes_in_buffer)) {
        count -= long(source->bytes_in_buffer);
        FillRangeSource(cinfo);
    }
    if (count > 0) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= size_t(count);
    }
}

void TermRangeSource(j_decompress_ptr) { }

// A marker numbered as the shift says is the expected one; any other is resynchronised
// as libjpeg does, warning with the number the whole file expects there.
boolean ResyncShifted(j_decompress_ptr cinfo, int desired)
{
    const int shifted = (desired + reinterpret_cast<RangeSource *>(cinfo->src)->restartShift) & 7;
    if (cinfo->unread_marker == JPEG_RST0 + shifted) {
        cinfo->unread_marker = 0;
        return TRUE;
    }
    return jpeg_resync_to_restart(cinfo, shifted);
}

RangeSource *NewRangeSource(j_decompress_ptr cinfo)
{
    auto *source = static_cast<RangeSource *>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(RangeSource)));
    source->pub.init_source = InitRangeSource;
    source->pub.fill_input_buffer = FillRangeSource;
    source->pub.skip_input_data = SkipRangeSource;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = TermRangeSource;
    source->count = 0;
    source->restartShift = 0;
    return source;
}

// The parts of the data without the progressive scans that carry only coefficients the
// chosen scale never reads (at 1/8, every AC scan of a component decoded as 1x1 blocks),
// so that libjpeg does not spend its time decoding them. Returns the number of ranges, or 0
// when no scan can be left out or the markers cannot be followed (libjpeg then reads the
// data as it is and reports any damage).
int NeededRanges(const jpeg_decompress_struct *cinfo, const JOCTET *data, size_t size,
                 ByteRange *ranges)
{
    int count = 0;
    bool skipped = false;
    size_t open = 0;
    size_t at = 2;
    while (at + 2 <= size) {
        if (data[at] != 0xff)
            return 0;
        const int marker = data[at + 1];
        if (marker == 0xff) {
            ++at;
            continue;
        }
        if (marker == JPEG_EOI) {
            at += 2;
            break;
        }
        if (at + 4 > size)
            return 0;
        const size_t end = at + 2 + ((size_t(data[at + 2]) << 8) | data[at + 3]);
        if (end > size || end < at + 4)
            return 0;
        if (marker != kStartOfScan) {
            at = end;
            continue;
        }
        const int components = data[at + 4];
        if (at + 5 + 2 * size_t(components) + 3 > end)
            return 0;
        const int first = data[at + 5 + 2 * components];
        bool needed = false;
        for (int i = 0; i < components; ++i) {
            for (int c = 0; c < cinfo->num_components; ++c) {
                if (cinfo->comp_info[c].component_id == data[at + 5 + 2 * i]
                    && first <= LastNeededCoefficient(&cinfo->comp_info[c]))
                    needed = true;
            }
        }
        // The entropy-coded data runs to the next marker other than a restart.
        size_t next = end;
        for (;;) {
            const void *found = std::memchr(data + next, 0xff, size - next);
            if (!found || static_cast<const JOCTET *>(found) + 1 >= data + size) {
                next = size;
                break;
            }
            next = size_t(static_cast<const JOCTET *>(found) - data);
            const int following = data[next + 1];
            if (following != 0 && (following < JPEG_RST0 || following > JPEG_RST0 + 7))
                break;
            next += 2;
        }
        if (!needed) {
            if (at > open) {
                if (count == kMaxRanges)
                    return 0;
                ranges[count++] = { data + open, at - open };
            }
            open = next;
            skipped = true;
        }
        at = next;
    }
    const size_t end = std::min(at, size);
    if (end > open) {
        if (count == kMaxRanges)
            return 0;
        ranges[count++] = { data + open, end - open };
    }
    return skipped ? count : 0;
}

// libjpeg reports its progress between rows and scans: a decode no longer wanted stops
// there, through the error path, which frees everything.
struct CancelMonitor
{
    jpeg_progress_mgr pub;
    const std::atomic<bool> *cancelled;
};

bool IsCancelled(const std::atomic<bool> *cancelled)
{
    return cancelled->load(std::memory_order_relaxed);
}

void StopIfCancelled(j_common_ptr cinfo)
{
    if (IsCancelled(reinterpret_cast<CancelMonitor *>(cinfo->progress)->cancelled))
        longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

// One libjpeg decompressor with its error and progress routines. Each step below that calls
// libjpeg guards its calls with its own setjmp and keeps plain C locals only; a step that
// fails has destroyed the decompressor and set the job's code.
struct Decoder
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    CancelMonitor monitor;
};

// Called first in every step, inside its setjmp.
void CreateDecoder(Decoder *decoder, const std::atomic<bool> *cancelled, long maxMemory)
{
    jpeg_create_decompress(&decoder->cinfo);
    decoder->monitor.pub.progress_monitor = StopIfCancelled;
    decoder->monitor.cancelled = cancelled;
    decoder->cinfo.progress = &decoder->monitor.pub;
    decoder->cinfo.mem->max_memory_to_use = maxMemory;
}

// What zero coefficients decode to everywhere: the grey libjpeg gives a picture whose data
// ends at once, without spending the time and memory of decoding it.
void FillWithMissingData(DecodeJob *job)
{
    for (int y = 0; y < job->height; ++y) {
        unsigned char *line = job->bits + y * job->stride;
        if (job->cmyk) {
            std::memset(line, 128, size_t(job->stride));
        } else {
            auto *pixels = reinterpret_cast<QRgb *>(line);
            std::fill(pixels, pixels + job->bitmap->width(), qRgb(128, 128, 128));
        }
    }
    job->rows = job->height;
    job->code = job->refusal;
}

// At 1/8 a progressive picture needs only its DC scans, which are decoded here without the
// coefficients of the whole frame that libjpeg would allocate and clear first. True when the
// job is done: decoded, cancelled or out of memory; false leaves the file to libjpeg.
bool DecodeDcScans(DecodeJob *job, TJpegDcColours colours)
{
    job->bits = PrepareBitmap(job->bitmap, job->outputWidth, job->outputHeight, &job->stride);
    if (!job->bits) {
        job->code = JERR_OUT_OF_MEMORY;
        return true;
    }
    const TJpegDcBitmap bitmap { job->bits, job->stride, job->outputWidth, job->outputHeight,
                                 TJpegDcPixels::Rgb32 };
    switch (DecodeJpegDc(job->data, job->size, colours, bitmap, size_t(job->maxMemory),
                         job->cancelled)) {
    case TJpegDcResult::Decoded:
        job->code = 0;
        job->left = 0;
        job->top = 0;
        job->height = job->outputHeight;
        job->rows = job->outputHeight;
        job->whole = true;
        return true;
    case TJpegDcResult::Cancelled:
        return true;
    case TJpegDcResult::NotHandled:
        break;
    }
    return false;
}

// Reads the header, picks the scale, and makes the bitmap ready for the rows shown.
bool StartDecode(Decoder *decoder, DecodeJob *job)
{
    jpeg_decompress_struct &cinfo = decoder->cinfo;
    InitErrorManager(&cinfo, &decoder->err);
    if (setjmp(decoder->err.jump)) {
        job->code = decoder->err.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    CreateDecoder(decoder, job->cancelled, job->maxMemory);
    jpeg_mem_src(&cinfo, job->data, job->size);

    const JDIMENSION targetWidth = JDIMENSION(job->targetWidth);
    const JDIMENSION targetHeight = JDIMENSION(job->targetHeight);
    int scale = 8;
    bool buffered = false;
    for (bool filtered = false;; filtered = true) {
        jpeg_read_header(&cinfo, TRUE);
        scale = 8;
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
        // At 1/8 a block is its DC coefficient: read only the progressive scans that carry
        // what is needed, and stop once it is complete.
        buffered = scale == 1 && cinfo.progressive_mode;
        if (filtered || !buffered || job->refusal != 0)
            break;
        RangeSource *source = NewRangeSource(&cinfo);
        source->count = NeededRanges(&cinfo, job->data, job->size, source->ranges);
        if (source->count == 0)
            break;
        jpeg_abort_decompress(&cinfo);
        cinfo.src = &source->pub;
    }
    job->scale = scale;
    job->outputWidth = int(cinfo.output_width);
    job->outputHeight = int(cinfo.output_height);
    job->buffered = buffered;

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
    const unsigned long long shownPixels = part ? (unsigned long long)(x1 - x0) * (y1 - y0)
                                                : (unsigned long long)targetWidth * targetHeight;
    if ((unsigned long long)cinfo.output_width * cinfo.output_height > kMaxDecodedPixels
        || shownPixels > kMaxDecodedPixels) {
        job->code = JERR_IMAGE_TOO_BIG;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }

    if (buffered && job->refusal == 0 && decoder->err.pub.num_warnings == 0 && !cinfo.arith_code
        && (cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_YCbCr)
        && DecodeDcScans(job,
                         cinfo.jpeg_color_space == JCS_YCbCr ? TJpegDcColours::YCbCr
                                                             : TJpegDcColours::Grey)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }

    if (job->refusal != 0) {
        job->bits = PrepareBitmap(job->bitmap, int(x1 - x0), int(y1 - y0), &job->stride);
        job->height = int(y1 - y0);
        job->left = int(x0);
        job->top = int(y0);
        if (job->bits)
            FillWithMissingData(job);
        else
            job->code = JERR_OUT_OF_MEMORY;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }

    cinfo.buffered_image = buffered;
    if (buffered)
        cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&cinfo);
    if (buffered) {
        for (;;) {
            StopIfCancelled(reinterpret_cast<j_common_ptr>(&cinfo));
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

    job->height = int(y1 - y0);
    job->bits = PrepareBitmap(job->bitmap, int(cinfo.output_width), job->height, &job->stride);
    if (!job->bits) {
        job->code = JERR_OUT_OF_MEMORY;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    job->left = int(x0);
    job->top = int(y0);
    job->whole = x0 == 0 && y0 == 0 && x1 == cinfo.output_width && y1 == cinfo.output_height;
    // A short skip means the data ran out before the part shown.
    if (y0 > 0 && jpeg_skip_scanlines(&cinfo, y0) < y0) {
        job->code = decoder->err.pub.num_warnings > 0 ? decoder->err.firstWarning : JWRN_JPEG_EOF;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    return true;
}

// Reads the bitmap's rows up to `until`, or fewer when the data ends.
bool ReadRows(Decoder *decoder, DecodeJob *job, int until)
{
    jpeg_decompress_struct &cinfo = decoder->cinfo;
    if (setjmp(decoder->err.jump)) {
        job->code = decoder->err.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (job->rows < until) {
        StopIfCancelled(reinterpret_cast<j_common_ptr>(&cinfo));
        JSAMPROW rows[kRowBatch];
        const int count = std::min(kRowBatch, until - job->rows);
        for (int i = 0; i < count; ++i)
            rows[i] = job->bits + (job->rows + i) * job->stride;
        const JDIMENSION read = jpeg_read_scanlines(&cinfo, rows, JDIMENSION(count));
        if (read == 0)
            break;
        job->rows += int(read);
    }
    return true;
}

int FirstWarning(const Decoder *decoder)
{
    return decoder->err.pub.num_warnings > 0 ? decoder->err.firstWarning : 0;
}

void EndDecode(Decoder *decoder, DecodeJob *job)
{
    job->code = FirstWarning(decoder);
    jpeg_destroy_decompress(&decoder->cinfo);
}

// The lower band of a picture decoded by a second decompressor: the file's headers with
// the frame's height cut to the band's rows, then the data after the restart marker where
// the band begins.
struct BandJob
{
    ByteRange pieces[4];
    int pieceCount;
    JOCTET height[2];
    int restartShift;
    int scale;
    J_COLOR_SPACE colourSpace;
    int width;
    int rows;
    unsigned char *bits;
    qsizetype stride;
    const std::atomic<bool> *cancelled;
    long maxMemory;

    int read;
    int code;
    bool ended;
};

void DecodeBand(BandJob *band)
{
    Decoder decoder;
    jpeg_decompress_struct &cinfo = decoder.cinfo;
    InitErrorManager(&cinfo, &decoder.err);
    if (setjmp(decoder.err.jump)) {
        band->code = decoder.err.pub.msg_code;
        band->ended = true;
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    CreateDecoder(&decoder, band->cancelled, band->maxMemory);
    RangeSource *source = NewRangeSource(&cinfo);
    std::copy(band->pieces, band->pieces + band->pieceCount, source->ranges);
    source->count = band->pieceCount;
    source->restartShift = band->restartShift;
    source->pub.resync_to_restart = ResyncShifted;
    cinfo.src = &source->pub;
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = JDIMENSION(band->scale);
    cinfo.scale_denom = 8;
    cinfo.out_color_space = band->colourSpace;
    jpeg_calc_output_dimensions(&cinfo);
    if (int(cinfo.output_width) != band->width || int(cinfo.output_height) != band->rows)
        ERREXIT(&cinfo, JERR_NOTIMPL);
    jpeg_start_decompress(&cinfo);
    while (band->read < band->rows) {
        StopIfCancelled(reinterpret_cast<j_common_ptr>(&cinfo));
        JSAMPROW rows[kRowBatch];
        const int count = std::min(kRowBatch, band->rows - band->read);
        for (int i = 0; i < count; ++i)
            rows[i] = band->bits + (band->read + i) * band->stride;
        const JDIMENSION read = jpeg_read_scanlines(&cinfo, rows, JDIMENSION(count));
        if (read == 0)
            break;
        band->read += int(read);
    }
    band->code = FirstWarning(&decoder);
    band->ended = true;
    jpeg_destroy_decompress(&cinfo);
}

std::mutex bandRunnerLock;
TRunAlongside bandRunner;

TRunAlongside BandRunner()
{
    const std::lock_guard<std::mutex> lock(bandRunnerLock);
    return bandRunner;
}

// Smaller pictures decode in less time than a second decoder takes to start.
constexpr long long kMinBandedPixels = 4'000'000;

// Whether the rows below a restart marker near the middle can be decoded alongside, and
// the job for them when so.
bool PlanBands(const TJpegLayout &layout, const Decoder &first, const DecodeJob &job, BandJob *band)
{
    const jpeg_decompress_struct &cinfo = first.cinfo;
    if (!layout.framed || layout.progressive || layout.arithmetic || layout.scans != 1
        || !layout.firstScanInterleavesAll || layout.splitDataAt == 0 || !job.whole || job.buffered
        || (long long)layout.width * layout.height < kMinBandedPixels
        || int(cinfo.image_width) != layout.width || int(cinfo.image_height) != layout.height
        || layout.splitRows * job.scale % 8 != 0)
        return false;
    const int upperRows = layout.splitRows * job.scale / 8;
    const int lowerHeight = layout.height - layout.splitRows;
    band->pieces[0] = { job.data, layout.frameHeightAt };
    band->height[0] = JOCTET(lowerHeight >> 8);
    band->height[1] = JOCTET(lowerHeight & 0xff);
    band->pieces[1] = { band->height, 2 };
    band->pieces[2] = { job.data + layout.frameHeightAt + 2,
                        layout.firstScanDataAt - layout.frameHeightAt - 2 };
    band->pieces[3] = { job.data + layout.splitDataAt, job.size - layout.splitDataAt };
    band->pieceCount = 4;
    band->restartShift = layout.splitMarkers & 7;
    band->scale = job.scale;
    band->colourSpace = cinfo.out_color_space;
    band->width = job.outputWidth;
    band->rows = job.height - upperRows;
    band->bits = job.bits + upperRows * job.stride;
    band->stride = job.stride;
    band->cancelled = job.cancelled;
    band->maxMemory = job.maxMemory;
    return band->rows > 0;
}

// The warning a decode would end in for a file whose data the walk found short.
int MissingDataWarning(const TJpegLayout &layout)
{
    if (!layout.framed || layout.arithmetic || !layout.dcIncomplete)
        return 0;
    return layout.shortDataEndsAtMarker ? JWRN_HIT_MARKER : JWRN_JPEG_EOF;
}

// Arithmetic coding can spend far less than a bit per block, so no data size bounds the
// picture: its coefficients get at most this, or 64 times the file, if more.
constexpr long kArithmeticMemoryFloor = 64L << 20;

void Decode(DecodeJob *job)
{
    const TJpegLayout layout = WalkJpegMarkers(job->data, job->size);
    if (layout.framed && layout.scans > kMaxJpegScans) {
        job->code = JWRN_BOGUS_PROGRESSION;
        return;
    }
    job->refusal = MissingDataWarning(layout);
    if (layout.framed && layout.arithmetic) {
        const long cap = std::max(kArithmeticMemoryFloor, 64L * long(job->size));
        job->maxMemory = std::min(job->maxMemory, cap);
    }
    Decoder first;
    if (!StartDecode(&first, job))
        return;
    const TRunAlongside runner = BandRunner();
    BandJob lower {};
    if (runner && PlanBands(layout, first, *job, &lower)) {
        const int upperRows = job->height - lower.rows;
        bool upperRead = false;
        runner([&lower] { DecodeBand(&lower); },
               [&upperRead, &first, job, upperRows] {
                   upperRead = ReadRows(&first, job, upperRows);
               });
        if (!upperRead)
            return;
        if (FirstWarning(&first) == 0 && lower.ended) {
            jpeg_destroy_decompress(&first.cinfo);
            job->code = lower.code;
            job->rows += lower.read;
            return;
        }
        // Damage above can throw a decode in one pass off for the rest of the file, and a
        // runner may not have run the lower band: it is decoded the way one pass would.
    }
    if (ReadRows(&first, job, job->height))
        EndDecode(&first, job);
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

// Maps the stored picture's coordinates, for a stored size, to the upright ones.
QTransform StoredToUpright(int orientation, QSize stored)
{
    const qreal w = stored.width();
    const qreal h = stored.height();
    switch (orientation) {
    case 2:
        return QTransform(-1, 0, 0, 1, w, 0);
    case 3:
        return QTransform(-1, 0, 0, -1, w, h);
    case 4:
        return QTransform(1, 0, 0, -1, 0, h);
    case 5:
        return QTransform(0, 1, 1, 0, 0, 0);
    case 6:
        return QTransform(0, 1, -1, 0, h, 0);
    case 7:
        return QTransform(0, -1, -1, 0, h, w);
    case 8:
        return QTransform(0, -1, 1, 0, 0, w);
    default:
        return QTransform();
    }
}

QRect MappedRect(const QTransform &transform, const QRect &rect)
{
    return transform.mapRect(QRectF(rect)).toAlignedRect();
}

// The bitmap turned and mirrored upright. QImage::transformed places the result at the
// origin itself, so only the linear part of the transform matters.
QImage Upright(const QImage &bitmap, int orientation)
{
    if (orientation == kUpright || bitmap.isNull())
        return bitmap;
    return bitmap.transformed(StoredToUpright(orientation, bitmap.size()), Qt::FastTransformation);
}

} // namespace

EJPEG::EJPEG(int code) : Exception(QStringLiteral("Erreur JPEG #%1").arg(code)), m_code(code) { }

TJPEGImage::TJPEGImage() = default;

std::unique_ptr<TGraphic> TJPEGImage::Clone() const
{
    return std::make_unique<TJPEGImage>(*this);
}

QString TJPEGImage::ErrorMessage(int error) const
{
    return EJPEG(error).Message();
}

void TJPEGImage::LoadFromFile(const QString &fileName)
{
    LoadFromData(ReadFileBytes(fileName));
}

void TJPEGImage::LoadFromStream(TMemoryStream &stream)
{
    LoadFromData(stream.ReadToEnd());
}

void TJPEGImage::LoadFromData(const QByteArray &data)
{
    HeaderJob job {};
    job.data = reinterpret_cast<const JOCTET *>(data.constData());
    job.size = static_cast<unsigned long>(data.size());
    ReadHeader(&job);
    if (job.code != 0)
        throw EJPEG(job.code);
    m_data = data;
    m_orientation = job.orientation;
    m_width = SwapsAxes(m_orientation) ? job.height : job.width;
    m_height = SwapsAxes(m_orientation) ? job.width : job.height;
    m_progressive = job.progressive;
}

void TJPEGImage::Draw(QPainter &painter, const QRect &dest) const
{
    if (Empty() || dest.isEmpty() || !painter.isActive())
        return;
    const QRectF shown = painter.hasClipping() ? painter.clipBoundingRect() : QRectF(dest);
    const TRenderSize size = RenderSizeOf(dest, shown, painter.device()->devicePixelRatioF());
    if (size.area.isEmpty())
        return;
    const std::atomic<bool> wanted(false);
    const std::shared_ptr<const TRendering> rendering = Render(size, wanted, TRenderPurpose::Show);
    DrawRendering(painter, dest, *rendering);
    if (rendering->error != 0)
        throw EJPEG(rendering->error);
}

std::shared_ptr<const TRendering> TJPEGImage::Render(const TRenderSize &size,
                                                     const std::atomic<bool> &cancelled,
                                                     TRenderPurpose purpose) const
{
    // Decoded in the stored picture's coordinates, then the reduced bitmap is turned.
    const QSize storedTarget = SwapsAxes(m_orientation) ? size.target.transposed() : size.target;
    const QTransform toUpright = StoredToUpright(m_orientation, storedTarget);
    const QRect storedArea = MappedRect(toUpright.inverted(), size.area);

    QImage bitmap;
    DecodeJob job {};
    job.data = reinterpret_cast<const JOCTET *>(m_data.constData());
    job.size = static_cast<unsigned long>(m_data.size());
    job.targetWidth = storedTarget.width();
    job.targetHeight = storedTarget.height();
    job.areaLeft = storedArea.left();
    job.areaTop = storedArea.top();
    job.areaRight = storedArea.left() + storedArea.width();
    job.areaBottom = storedArea.top() + storedArea.height();
    job.bitmap = &bitmap;
    job.cancelled = &cancelled;
    job.maxMemory = purpose == TRenderPurpose::ReadAhead ? kMaxReadAheadMemory : kMaxMemoryToUse;
    Decode(&job);
    if (IsCancelled(&cancelled))
        return nullptr;

    auto rendering = std::make_shared<TRendering>();
    rendering->target = size.target;
    rendering->area = size.area;
    rendering->scale = job.scale;
    rendering->error = job.code;
    if (job.rows > 0 && !bitmap.isNull()) {
        if (job.rows < bitmap.height())
            bitmap = bitmap.copy(0, 0, bitmap.width(), job.rows);
        if (job.cmyk)
            ConvertCmykToRgb(bitmap, job.invertedCmyk);
        const QRect decoded(job.left, job.top, bitmap.width(), bitmap.height());
        const QSize output(job.outputWidth, job.outputHeight);
        QRect placed = decoded;
        if (output != storedTarget) {
            placed = ScaledRect(decoded, output, storedTarget);
            bitmap = bitmap.scaled(placed.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        rendering->placed = MappedRect(toUpright, placed);
        rendering->bitmap = Upright(bitmap, m_orientation);
        if (rendering->bitmap.isNull() && rendering->error == 0)
            rendering->error = JERR_OUT_OF_MEMORY;
    }
    return rendering;
}

void RegisterJPEGImage()
{
    const QString description = QStringLiteral("Fichier image JPEG");
    const TPicture::GraphicFactory make = [] { return std::make_unique<TJPEGImage>(); };
    TPicture::RegisterFileFormat(QStringLiteral("jpeg"), description, make);
    TPicture::RegisterFileFormat(QStringLiteral("jpg"), description, make);
}

void SetJPEGBandRunner(TRunAlongside runner)
{
    const std::lock_guard<std::mutex> lock(bandRunnerLock);
    bandRunner = std::move(runner);
}
