#pragma once

#include "toolkit/Graphics.h"
#include "toolkit/SysUtils.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <memory>

// An error in JPEG data: libjpeg's message number of the fatal error, or of the first
// warning about damaged data.
class EJPEG : public Exception
{
public:
    explicit EJPEG(int code);
    int Code() const noexcept { return m_code; }

private:
    int m_code;
};

// A JPEG picture: loading keeps the compressed bytes and reads the header; pixels are
// decoded when drawn, at the smallest scale that covers the size drawn at, and only the
// part shown. The bitmap for the last size drawn at is kept for repaints.
class TJPEGImage : public TGraphic
{
public:
    TJPEGImage();

    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    bool Empty() const override { return m_data.isEmpty(); }
    bool ProgressiveEncoding() const { return m_progressive; }

    // A damaged picture raises its EJPEG once, at the first draw that finds the damage,
    // after drawing what could be decoded.
    void Draw(QPainter &painter, const QRect &dest) const override;
    std::unique_ptr<TGraphic> Clone() const override;

    void LoadFromFile(const QString &fileName) override;
    void LoadFromStream(TMemoryStream &stream) override;

    // M of the M/8 scale the kept bitmap was decoded at; 0 before any decoding.
    int DecodedScale() const { return m_rendering.scale; }

private:
    struct Rendering
    {
        QSize target;
        // The part of the target asked for, and where the bitmap lies in the target.
        QRect area;
        QRect placed;
        QImage bitmap;
        int scale = 0;
        int code = 0;
    };

    void Load(const QByteArray &data);
    void Render(QSize target, const QRect &area) const;

    QByteArray m_data;
    int m_width = 0;
    int m_height = 0;
    bool m_progressive = false;
    mutable Rendering m_rendering;
    mutable bool m_errorRaised = false;
};
