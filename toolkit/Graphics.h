#pragma once

#include "toolkit/SysUtils.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>

class QPainter;
class TMemoryStream;

// A picture file of a kind that no registered format reads.
class EInvalidGraphic : public Exception
{
public:
    using Exception::Exception;
};

// Abstract picture: its size, how to draw it, and a copy of it.
class TGraphic
{
public:
    virtual ~TGraphic() = default;

    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const = 0;

    // Draws the whole graphic stretched to dest; only the part inside the painter's clip
    // and device needs rendering. May raise an error found in the data while drawing.
    virtual void Draw(QPainter &painter, const QRect &dest) const = 0;
    virtual std::unique_ptr<TGraphic> Clone() const = 0;

    virtual void LoadFromFile(const QString &fileName) = 0;
    // Reads everything from the stream's position to its end.
    virtual void LoadFromStream(TMemoryStream &stream) = 0;

protected:
    TGraphic() = default;
    TGraphic(const TGraphic &) = default;
    TGraphic &operator=(const TGraphic &) = default;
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
    int Width() const;
    int Height() const;

    // Chooses the format by the file name's extension, any case.
    void LoadFromFile(const QString &fileName);
    void Assign(const TPicture &source);
    // nullptr empties the picture.
    void Assign(const TGraphic *source);

    void SetOnChange(std::function<void()> onChange);

    // Extension without its dot; a new registration of an extension replaces the old one.
    static void RegisterFileFormat(const QString &extension, const QString &description,
                                   GraphicFactory factory);
    // Empty for an extension no format is registered for.
    static QString FileFormatDescription(const QString &extension);

private:
    void Replace(std::unique_ptr<TGraphic> graphic);

    std::unique_ptr<TGraphic> m_graphic;
    std::function<void()> m_onChange;
};

// The largest picture file read: 512 MiB.
constexpr qint64 MaxPictureFileSize = qint64(512) * 1024 * 1024;

// The whole content of a file or of a Qt resource (":/..."); raises EInOutError with the
// file name and the reason in French, also for a file over MaxPictureFileSize.
QByteArray ReadFileBytes(const QString &fileName);
