// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>

// How a decode of the DC scans ended: anything the decoder does not know for certain it
// gives back as not handled, and libjpeg decodes the file instead.
enum class TJpegDcResult { Decoded, NotHandled, Cancelled };

// The colour space libjpeg's header reading gave the file.
enum class TJpegDcColours { Grey, YCbCr };

// Four bytes a pixel as QImage::Format_RGB32, or the luma alone, one byte a pixel.
enum class TJpegDcPixels { Rgb32, Luma8 };

// Where the pixels go: exactly ceil(width / 8) x ceil(height / 8) of the picture.
struct TJpegDcBitmap
{
    unsigned char *bits;
    std::ptrdiff_t stride;
    int width;
    int height;
    TJpegDcPixels pixels;
};

// Decodes a progressive, Huffman-coded JPEG at 1/8 from its DC scans alone, as libjpeg-turbo
// does at that scale without block smoothing: luma and 4:4:4, 4:2:2 and 4:4:0 colour to the
// bit, 4:2:0 chroma interpolated between blocks where libjpeg reads a few AC coefficients.
// Keeps one 16-bit value a block, refused past maxMemory bytes; checks `cancelled` between
// rows of blocks. The bitmap is written only once the whole file has been read.
TJpegDcResult DecodeJpegDc(const unsigned char *data, std::size_t size, TJpegDcColours colours,
                           const TJpegDcBitmap &bitmap, std::size_t maxMemory,
                           const std::atomic<bool> *cancelled) noexcept;
