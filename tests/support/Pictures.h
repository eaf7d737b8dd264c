// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

// A JPEG of one colour: any pixel of it tells which photo is on show.
QByteArray SolidJpeg(QSize size, const QColor &colour, bool progressive = false);

// Colours alike on every channel within tolerance: JPEG and scaling shift them a little.
bool NearColour(const QColor &a, const QColor &b, int tolerance = 24);
