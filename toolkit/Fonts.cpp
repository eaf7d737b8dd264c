// SPDX-License-Identifier: MIT
#include "toolkit/Fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>

namespace {

// Loaded once per file for the whole run: the font database keeps every copy it is given.
bool loadOnce(const QString &fontFile)
{
    static QHash<QString, bool> loaded;
    const auto known = loaded.constFind(fontFile);
    if (known != loaded.constEnd())
        return *known;
    const bool ok = QFontDatabase::addApplicationFont(fontFile) >= 0;
    loaded.insert(fontFile, ok);
    return ok;
}

} // namespace

QFont DesignedFont(const QString &family, int pixelSize, const QString &fontFile)
{
    if (!QFontDatabase::hasFamily(family))
        loadOnce(fontFile);
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    if (!QFontDatabase::hasFamily(family))
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    return font;
}
