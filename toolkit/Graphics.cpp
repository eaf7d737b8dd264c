// SPDX-License-Identifier: MIT
#include "toolkit/Graphics.h"

#include "toolkit/PhotoFile.h"

#include <QFileInfo>
#include <QPainter>
#include <QReadWriteLock>

#include <optional>
#include <utility>
#include <vector>

namespace {

// Keeps a process-wide table of picture formats keyed by extension and uses it to load and hold
// graphics. A load finds the format, has its factory make an empty graphic, fills that from the
// file and hands it to Assign, so a format must be registered before its files can be loaded.
// Assignments end in Replace, which swaps the shared graphic and announces it. RenderSizeOf
// converts logical to device pixels before decoding, and DrawRendering converts back when
// painting.
struct FileFormat
{
    QString extension;
    QString description;
    TPicture::GraphicFactory factory;
};

// Read by the decode workers as they read ahead, written by registrations: guarded.
QReadWriteLock &FileFormatsLock()
{
    static QReadWriteLock lock;
    return lock;
}

std::vector<FileFormat> &FileFormats()
{
    // Built on first use, so a registration run during another file's static initialisation still
    // finds a live table.
    static std::vector<FileFormat> formats;
    return formats;
}

// A copy: the registered entry may be replaced or moved once the lock is released.
std::optional<FileFormat> FindFileFormat(const QString &extension)
{
    const QReadLocker lock(&FileFormatsLock());
    for (const FileFormat &format : FileFormats()) {
        if (format.extension.compare(extension, Qt::CaseInsensitive) == 0)
            return format;
    }
    return std::nullopt;
}

} // namespace

QByteArray ReadFileBytes(const QString &fileName)
{
    return ReadPhotoFile(fileName, TPhotoRead()).bytes;
}

TRenderSize RenderSizeOf(const QRect &dest, const QRectF &shown, qreal devicePixelRatio)
{
    const QRectF visible = QRectF(dest) & shown;
    TRenderSize size;
    size.target = (QSizeF(dest.size()) * devicePixelRatio).toSize();
    // The area is relative to dest's corner and rounded outward, then clipped to the target. With
    // dest 100x50 at x = 10, shown spanning x = 15 to 60 and ratio 1.5, the target is 150x75 and
    // the area spans 7.5 to 75, widened to 7 to 75.
    size.area = QRectF((visible.topLeft() - QPointF(dest.topLeft())) * devicePixelRatio,
                       visible.size() * devicePixelRatio)
                        .toAlignedRect()
            & QRect(QPoint(0, 0), size.target);
    return size;
}

void DrawRendering(QPainter &painter, const QRect &dest, const TRendering &rendering)
{
    if (rendering.bitmap.isNull())
        return;
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Stays in floating point: at ratio 1.5 a bitmap placed at device pixel 7 starts 4.67 logical
    // pixels in, and rounding would shift it.
    const QRectF placed(QPointF(dest.topLeft()) + QPointF(rendering.placed.topLeft()) / ratio,
                        QSizeF(rendering.placed.size()) / ratio);
    painter.drawImage(placed, rendering.bitmap);
}

TPicture::TPicture() = default;

TPicture::~TPicture() = default;

int TPicture::Width() const
{
    return m_graphic ? m_graphic->Width() : 0;
}

int TPicture::Height() const
{
    return m_graphic ? m_graphic->Height() : 0;
}

void TPicture::LoadFromFile(const QString &fileName)
{
    // An unknown extension throws before the file is read. Assign comes last, so a failed load
    // leaves the previous picture, stamp and name in place.
    std::unique_ptr<TGraphic> graphic = NewGraphic(fileName);
    TPhotoFile file = ReadPhotoFile(fileName, TPhotoRead());
    graphic->LoadFromData(file.bytes);
    Assign(std::move(graphic), file.stamp, fileName);
}

std::unique_ptr<TGraphic> TPicture::NewGraphic(const QString &fileName)
{
    const QString extension = QFileInfo(fileName).suffix();
    const std::optional<FileFormat> format = FindFileFormat(extension);
    if (!format) {
        throw EInvalidGraphic(
                QStringLiteral("Extension de fichier image inconnue (.%1)").arg(extension));
    }
    // Runs on the copied entry with the lock already released, so a slow factory holds up no
    // registration.
    return format->factory();
}

std::unique_ptr<TGraphic> TPicture::LoadGraphic(const QString &fileName)
{
    std::unique_ptr<TGraphic> graphic = NewGraphic(fileName);
    graphic->LoadFromFile(fileName);
    return graphic;
}

void TPicture::Assign(const TPicture &source)
{
    if (&source == this)
        return;
    // Stamp and name are set before Replace, since its OnChange callback may read them.
    m_source = source.m_source;
    m_fileName = source.m_fileName;
    Replace(source.m_graphic);
}

void TPicture::Assign(const TGraphic *source)
{
    m_source = TFileStamp();
    m_fileName.clear();
    // Cloned because the caller keeps ownership of source.
    Replace(source ? std::shared_ptr<const TGraphic>(source->Clone()) : nullptr);
}

void TPicture::Assign(std::shared_ptr<const TGraphic> graphic, const TFileStamp &source,
                      const QString &fileName)
{
    m_source = source;
    m_fileName = fileName;
    Replace(std::move(graphic));
}

void TPicture::SetOnChange(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
}

void TPicture::RegisterFileFormat(const QString &extension, const QString &description,
                                  GraphicFactory factory)
{
    FileFormat format { extension, description, std::move(factory) };
    const QWriteLocker lock(&FileFormatsLock());
    for (FileFormat &registered : FileFormats()) {
        if (registered.extension.compare(extension, Qt::CaseInsensitive) == 0) {
            registered = std::move(format);
            return;
        }
    }
    FileFormats().push_back(std::move(format));
}

QString TPicture::FileFormatDescription(const QString &extension)
{
    const std::optional<FileFormat> format = FindFileFormat(extension);
    return format ? format->description : QString();
}

void TPicture::Replace(std::shared_ptr<const TGraphic> graphic)
{
    // Stored before the callback runs, so a listener sees the new graphic; the old one lives on
    // while others share it.
    m_graphic = std::move(graphic);
    if (m_onChange)
        m_onChange();
}
