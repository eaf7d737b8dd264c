// SPDX-License-Identifier: MIT
#include "support/Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "toolkit/ExtCtrls.h"
#include "toolkit/FileNames.h"
#include "toolkit/PreviewCache.h"

#include <sys/stat.h>

QByteArray SolidJpeg(QSize size, const QColor &colour, bool progressive)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(95);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

bool NearColour(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

std::shared_ptr<const TRendering> CachedRendering(const QString &fileName, const TImage &image)
{
    struct stat status {};
    if (::stat(EncodeFileName(fileName).constData(), &status) != 0)
        return nullptr;
    const QSize target = (QSizeF(image.DestRect().size()) * image.devicePixelRatioF()).toSize();
    return TPreviewCache::Shared().Find(TFileStamp::Of(status), target);
}
