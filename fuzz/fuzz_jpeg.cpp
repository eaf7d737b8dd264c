// SPDX-License-Identifier: MIT
// The JPEG class on arbitrary bytes: load, then draw at the sizes the window uses (whole at
// its own size, a clipped part of it, reduced, scaled by odd factors, enlarged), so that
// the cropped, scaled and progressive early-stop decodings all meet the data.
#include "toolkit/Classes.h"
#include "toolkit/JPEG.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>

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

    const QSize whole(width, height);
    DrawAt(image, whole, QRect());
    // a part at the picture's own size: only that part is decoded
    DrawAt(image, whole, QRect(width / 3, height / 4, std::max(1, width / 2), std::max(1, height / 3)));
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
