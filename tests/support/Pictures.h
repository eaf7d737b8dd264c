// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

#include <memory>
class QImage;

// The image written as a JPEG file by Qt's writer; empty if it cannot be.
QByteArray EncodedJpeg(const QImage &image, bool progressive = false, int quality = 90);

// What libjpeg's own writer can choose and Qt's cannot.
struct JpegEncoding
{
    bool progressive = false;
    // Sequential with one scan per component instead of one interleaved scan.
    bool scanPerComponent = false;
    // Progressive with each component's DC in scans of its own, the luma's refined last.
    bool dcPerComponent = false;
    bool arithmetic = false;
    bool grey = false;
    // Four components, the image's bytes taken as C, M, Y and K.
    bool cmyk = false;
    // Red, green and blue stored as they are, marked so by Adobe's segment.
    bool rgb = false;
    // The luma's sampling factors: 2 x 2 is 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is 4:4:4.
    int horizontal = 2;
    int vertical = 2;
    // A restart marker every so many MCUs, or every so many rows of MCUs.
    int restartInterval = 0;
    int restartRows = 0;
    int quality = 90;
};

// The image written as a JPEG file by libjpeg.
QByteArray LibjpegEncoded(const QImage &image, const JpegEncoding &encoding);

// Every pixel its own, the same for a size on every run: a pixel moved, turned or left out
// shows, and neighbouring blocks of a JPEG have unrelated DC values, up to the extremes.
QImage NoiseImage(QSize size);

// A JPEG of one colour: any pixel of it tells which photo is on show.
QByteArray SolidJpeg(QSize size, const QColor &colour, bool progressive = false);

// Colours alike on every channel within tolerance: JPEG and scaling shift them a little.
bool NearColour(const QColor &a, const QColor &b, int tolerance = 24);

class QString;
class TImage;
struct TRendering;

// The pixels the program's cache holds for the file at the size the control draws its present
// picture (a photo of the same size), or nullptr: the control shows these very pixels when it
// took them from the cache.
std::shared_ptr<const TRendering> CachedRendering(const QString &fileName, const TImage &image);
