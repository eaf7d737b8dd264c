// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/Graphics.h"
#include "toolkit/SysUtils.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <atomic>
#include <functional>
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
// decoded for the size drawn at, at the smallest scale that covers it, and only the part
// shown. The picture is turned upright by its Exif orientation: its width, height and
// drawing are the oriented ones. Nothing changes once loaded: the pixels decoded belong to
// the caller.
class TJPEGImage : public TGraphic
{
public:
    TJPEGImage();

    int Width() const override { return m_width; }
    int Height() const override { return m_height; }
    bool Empty() const override { return m_data.isEmpty(); }
    bool ProgressiveEncoding() const { return m_progressive; }
    // The Exif orientation, 1 to 8; 1 when the file has none or a damaged one.
    int Orientation() const { return m_orientation; }

    // Decodes at this size and draws; damaged data raises its EJPEG after drawing what could
    // be decoded.
    void Draw(QPainter &painter, const QRect &dest) const override;
    std::unique_ptr<TGraphic> Clone() const override;

    // A read-ahead refuses, as out of memory, what needs more than a cached preview's worth.
    std::shared_ptr<const TRendering> Render(const TRenderSize &size,
                                             const std::atomic<bool> &cancelled,
                                             TRenderPurpose purpose) const override;

    QString ErrorMessage(int error) const override;

    void LoadFromFile(const QString &fileName) override;
    void LoadFromStream(TMemoryStream &stream) override;
    void LoadFromData(const QByteArray &data) override;

private:
    QByteArray m_data;
    int m_width = 0;
    int m_height = 0;
    int m_orientation = 1;
    bool m_progressive = false;
};

// Registers TJPEGImage for the extensions "jpeg" and "jpg"; called once at start.
void RegisterJPEGImage();

// Runs `other` on another worker of the decode pool while the caller runs `own`; returns
// when both have ended.
using TRunAlongside =
        std::function<void(const std::function<void()> &other, const std::function<void()> &own)>;

// With a runner, a baseline photo of 4 megapixels or more with restart markers decodes in
// two bands at once; nullptr, the default, keeps every decode on one worker.
void SetJPEGBandRunner(TRunAlongside runner);
