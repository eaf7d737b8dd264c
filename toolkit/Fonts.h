// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QString>

// Where Debian's fonts-wine puts its free "MS Sans Serif", with the metrics of the one
// the window was designed with.
inline const QString designedFontFile = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");

// The font of family, pixelSize pixels high, loading fontFile for the program first when the
// system lacks family; the system's sans-serif when fontFile cannot be loaded either.
QFont DesignedFont(const QString &family, int pixelSize, const QString &fontFile);
