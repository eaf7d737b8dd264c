// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

#include <memory>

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
