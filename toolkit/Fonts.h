// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QFont>
#include <QString>

// Where Debian's fonts-wine puts its free "MS Sans Serif", with the metrics of the one
// the window was designed with.
inline const QString designedFontFile = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");

// The font of family, pixelSize pixels high, loading fontFile for the program first when the
// system lacks family; the system's sans-serif when fontFile cannot be loaded either.
// A bitmap-only fontFile is loaded as OutlineFromBitmapStrike() of it, so that the text
// scales exactly with the screen.
QFont DesignedFont(const QString &family, int pixelSize, const QString &fontFile);

// The bitmap strike of bitmapFont (TrueType/OpenType with EBLC/EBDT) whose characters are
// characterHeight pixels high above the baseline, redrawn as an outline font: one square per
// pixel, the strike's advances, an em of characterHeight pixels. At that pixel size it draws
// the strike's pixels; at every multiple of it, the same pixels magnified. Same names,
// character map and layout tables as bitmapFont. Empty when bitmapFont has no such 1-bit strike
// or cannot be read.
QByteArray OutlineFromBitmapStrike(const QByteArray &bitmapFont, int characterHeight);
