// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/SysUtils.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QPainter;
struct stat;
class TMemoryStream;

// A picture file of a kind that no registered format reads.
class EInvalidGraphic : public Exception
{
public:
    using Exception::Exception;
};

// Where a picture drawn at dest (logical pixels) lands on a device with the given pixel
// ratio: the whole picture's size in device pixels, and the part of it inside shown.
struct TRenderSize
{
    QSize target;
    QRect area;

    bool operator==(const TRenderSize &other) const
    {
        return target == other.target && area == other.area;
    }
    bool operator!=(const TRenderSize &other) const { return !(*this == other); }
};

TRenderSize RenderSizeOf(const QRect &dest, const QRectF &shown, qreal devicePixelRatio);

// Pixels decoded for drawing a picture at one size; made on any thread, then kept by the
// control that shows them and by the cache, never changed.
struct TRendering
{
    QSize target;
    // The part of the target asked for, and where the bitmap lies in the target.
    QRect area;
    QRect placed;
    QImage bitmap;
    // The format's own detail of how it decoded (for JPEG: M of the M/8 scale).
    int scale = 0;
    // The format's error number for damaged data, 0 for clean data.
    int error = 0;

    bool Covers(const TRenderSize &size) const
    {
        return target == size.target && area.contains(size.area);
    }
};

// Why pixels are decoded: to show them now, or as a guess about what is shown next, which
// gives up on pictures that would take much memory.
enum class TRenderPurpose { Show, ReadAhead };

// Abstract picture: its size and how to decode it. Immutable once loaded: a loaded graphic is
// shared between threads as std::shared_ptr<const TGraphic>, and the pixels decoded from it
// belong to whoever asked for them.
class TGraphic
{
public:
    virtual ~TGraphic() = default;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const = 0;

    // Decodes and draws the whole graphic stretched to dest; only the part inside the
    // painter's clip and device is decoded. Raises an error found in the data after drawing
    // what could be decoded.
    virtual void Draw(QPainter &painter, const QRect &dest) const = 0;
    virtual std::unique_ptr<TGraphic> Clone() const = 0;

    // Decodes the pixels for drawing at this size; safe on any thread. Gives up, returning
    // nullptr, once cancelled is set.
    virtual std::shared_ptr<const TRendering> Render(const TRenderSize &size,
                                                     const std::atomic<bool> &cancelled,
                                                     TRenderPurpose purpose) const = 0;

    // The text of an error number found in the data (TRendering::error).
    virtual QString ErrorMessage(int error) const = 0;

    // Reads the file on the calling thread.
    virtual void LoadFromFile(const QString &fileName) = 0;
    // Reads everything from the stream's position to its end.
    virtual void LoadFromStream(TMemoryStream &stream) = 0;
    // Takes the whole content of a file; raises the format's error for a bad header.
    virtual void LoadFromData(const QByteArray &data) = 0;

protected:
    TGraphic() = default;
    TGraphic(const TGraphic &) = default;
    TGraphic &operator=(const TGraphic &) = default;
};

// Draws pixels decoded for a picture drawn whole at dest.
void DrawRendering(QPainter &painter, const QRect &dest, const TRendering &rendering);

// Identifies a file's content as far as fstat can: the same device, inode, size and
// modification and change times (nanoseconds). A file replaced by a copy with the same size
// and modification time still differs by its change time or its inode. Invalid for what is
// not a regular file.
struct TFileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    static TFileStamp Of(const struct stat &status);
    bool IsValid() const { return size >= 0; }
    bool operator==(const TFileStamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
                && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
    bool operator!=(const TFileStamp &other) const { return !(*this == other); }
};

// Holds one graphic or none; every change of it is announced through OnChange.
class TPicture
{
public:
    using GraphicFactory = std::function<std::unique_ptr<TGraphic>()>;

    TPicture();
    ~TPicture();
    TPicture(const TPicture &) = delete;
    TPicture &operator=(const TPicture &) = delete;

    // The graphic held, or nullptr.
    const TGraphic *Graphic() const { return m_graphic.get(); }
    const std::shared_ptr<const TGraphic> &SharedGraphic() const { return m_graphic; }
    int Width() const;
    int Height() const;

    // Chooses the format by the file name's extension, any case, and reads the file on the
    // calling thread.
    void LoadFromFile(const QString &fileName);
    // The file last loaded, as fstat saw it when it was opened; invalid after an Assign.
    const TFileStamp &Source() const { return m_source; }
    // Its name as given to the load; empty after an Assign of a graphic.
    const QString &FileName() const { return m_fileName; }
    // Shares the other picture's graphic.
    void Assign(const TPicture &source);
    // nullptr empties the picture.
    void Assign(const TGraphic *source);
    void Assign(std::shared_ptr<const TGraphic> graphic, const TFileStamp &source = TFileStamp(),
                const QString &fileName = QString());

    void SetOnChange(std::function<void()> onChange);

    // Extension without its dot; a new registration of an extension replaces the old one.
    static void RegisterFileFormat(const QString &extension, const QString &description,
                                   GraphicFactory factory);
    // Empty for an extension no format is registered for.
    static QString FileFormatDescription(const QString &extension);
    // A new, empty graphic of the format registered for the file name's extension; raises
    // EInvalidGraphic for an extension no format reads. Touches no disk.
    static std::unique_ptr<TGraphic> NewGraphic(const QString &fileName);
    // A new graphic of the registered format, loaded from the file.
    static std::unique_ptr<TGraphic> LoadGraphic(const QString &fileName);

private:
    void Replace(std::shared_ptr<const TGraphic> graphic);

    std::shared_ptr<const TGraphic> m_graphic;
    TFileStamp m_source;
    QString m_fileName;
    std::function<void()> m_onChange;
};

// The largest picture file read: 512 MiB.
constexpr qint64 MaxPictureFileSize = qint64(512) * 1024 * 1024;

// The whole content of a file or of a Qt resource (":/..."), read on the calling thread;
// raises EInOutError with the file name and the reason in French, also for a file over
// MaxPictureFileSize.
QByteArray ReadFileBytes(const QString &fileName);
