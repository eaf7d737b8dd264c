// SPDX-License-Identifier: MIT
#include "toolkit/ExtCtrls.h"

#include "toolkit/Accessibility.h"
#include "toolkit/Forms.h"
#include "toolkit/PreviewCache.h"
#include "toolkit/RenderThread.h"

#include <QPainter>

#include <utility>

namespace {

// A decode shorter than this passes unnoticed; a longer one shows the busy cursor.
constexpr int kBusyCursorDelayMs = 100;

void DrawGuarded(const TGraphic &graphic, QPainter &painter, const QRect &dest)
{
    try {
        graphic.Draw(painter, dest);
    } catch (...) {
        TApplication::HandleCurrentExceptionLater();
    }
}

} // namespace

QRect ProportionalDestRect(QSize picture, QSize client)
{
    // Exact integer arithmetic: cw / (w / h) in floating point gives 54 for 305 * 11 / 61 = 55.
    const qint64 w = picture.width();
    const qint64 h = picture.height();
    const qint64 cw = client.width();
    const qint64 ch = client.height();
    if (w <= 0 || h <= 0)
        return QRect(0, 0, int(cw), int(ch));
    qint64 width;
    qint64 height;
    if (w > h) {
        width = cw;
        height = cw * h / w;
        if (height > ch) {
            height = ch;
            width = ch * w / h;
        }
    } else {
        height = ch;
        width = ch * w / h;
        if (width > cw) {
            width = cw;
            height = cw * h / w;
        }
    }
    return QRect(0, 0, int(width), int(height));
}

QRect ImageDestRect(QSize picture, QSize client, bool stretch, bool proportional)
{
    const bool larger = picture.width() > client.width() || picture.height() > client.height();
    if (!stretch && !(proportional && larger))
        return QRect(QPoint(0, 0), picture);
    if (proportional)
        return ProportionalDestRect(picture, client);
    return QRect(QPoint(0, 0), client);
}

TImage::TImage(QWidget *parent)
    : QWidget(parent),
      m_cache(std::make_shared<TPreviewCache>()),
      m_worker(std::make_unique<TRenderThread>(m_cache))
{
    m_picture.SetOnChange([this] { PictureChanged(); });
    connect(m_worker.get(), &TRenderThread::Rendered, this, &TImage::Decoded);
    m_busyCursorDelay.setSingleShot(true);
    m_busyCursorDelay.setInterval(kBusyCursorDelayMs);
    connect(&m_busyCursorDelay, &QTimer::timeout, this, [this] { setCursor(Qt::BusyCursor); });
}

TImage::~TImage() = default;

void TImage::SetStretch(bool stretch)
{
    if (m_stretch == stretch)
        return;
    m_stretch = stretch;
    update();
}

void TImage::SetProportional(bool proportional)
{
    if (m_proportional == proportional)
        return;
    m_proportional = proportional;
    update();
}

QRect TImage::DestRect() const
{
    return ImageDestRect(QSize(m_picture.Width(), m_picture.Height()), size(), m_stretch,
                         m_proportional);
}

void TImage::setPictureSource(const QString &fileName)
{
    try {
        if (fileName.isEmpty())
            m_picture.Assign(static_cast<const TGraphic *>(nullptr));
        else
            m_picture.LoadFromFile(fileName);
        m_pictureSource = fileName;
    } catch (...) {
        TApplication::HandleCurrentExceptionLater();
    }
}

void TImage::Prefetch(const QStringList &fileNames)
{
    m_prefetch = fileNames;
    // Read ahead once the picture is on screen: until then the worker and the paint need the processors.
    if (m_shownIsCurrent || !m_picture.Graphic())
        StartPrefetch();
}

void TImage::PictureChanged()
{
    m_shownIsCurrent = false;
    if (!m_picture.Graphic())
        m_shown.reset();
    // Whatever is being decoded was for the picture before.
    ++m_generation;
    m_requested = TRenderSize();
    // A hidden control decodes when it is first drawn.
    if (isVisible())
        StartDecoding();
    else
        StopDecoding();
    setAccessibleName(PictureAccessibleName(m_picture));
    update();
}

TRenderSize TImage::RenderSize() const
{
    return RenderSizeOf(DestRect(), QRectF(rect()), devicePixelRatioF());
}

void TImage::StartDecoding()
{
    const TGraphic *graphic = m_picture.Graphic();
    const TRenderSize size = RenderSize();
    if (!graphic || graphic->Rendered(size)) {
        StopDecoding();
        if (!graphic)
            StartPrefetch();
        return;
    }
    if (m_decoding && m_requested == size)
        return;
    const std::shared_ptr<const TRendering> cached = m_cache->Find(m_picture.Source(), size.target);
    if (cached && cached->Covers(size)) {
        graphic->Adopt(*cached);
        StopDecoding();
        update();
        return;
    }
    m_decoding = true;
    m_requested = size;
    m_worker->Render(++m_generation, std::shared_ptr<const TGraphic>(graphic->Clone()), size,
                     m_picture.Source());
    if (!m_busyCursorDelay.isActive())
        m_busyCursorDelay.start();
}

void TImage::StopDecoding()
{
    if (m_decoding) {
        m_decoding = false;
        ++m_generation;
        m_worker->Cancel();
    }
    m_busyCursorDelay.stop();
    unsetCursor();
}

void TImage::Decoded(quint64 generation, std::shared_ptr<const TRendering> rendering)
{
    if (generation != m_generation || !m_decoding)
        return;
    m_decoding = false;
    m_busyCursorDelay.stop();
    unsetCursor();
    if (const TGraphic *graphic = m_picture.Graphic())
        graphic->Adopt(*rendering);
    // The next paint draws the new picture, and raises its error, if any, once.
    update();
}

void TImage::StartPrefetch()
{
    if (m_prefetch.isEmpty())
        return;
    const QSize client = size();
    const bool stretch = m_stretch;
    const bool proportional = m_proportional;
    const qreal ratio = devicePixelRatioF();
    m_worker->Prefetch(std::exchange(m_prefetch, QStringList()),
                       [client, stretch, proportional, ratio](QSize picture) {
                           return RenderSizeOf(ImageDestRect(picture, client, stretch, proportional),
                                               QRectF(QPoint(0, 0), client), ratio);
                       });
}

void TImage::paintEvent(QPaintEvent *)
{
    const TGraphic *graphic = m_picture.Graphic();
    if (!graphic || graphic->Empty())
        return;
    const QRect dest = DestRect();
    if (dest.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The clip tells the graphic which part of a picture larger than the control is shown.
    painter.setClipRect(rect());
    if (graphic->Rendered(RenderSize())) {
        DrawGuarded(*graphic, painter, dest);
        if (!m_shownIsCurrent) {
            m_shown = graphic->Clone();
            m_shownDest = dest;
            m_shownIsCurrent = true;
            // After this paint reaches the screen.
            QMetaObject::invokeMethod(this, &TImage::StartPrefetch, Qt::QueuedConnection);
        }
        return;
    }
    StartDecoding();
    const qreal ratio = devicePixelRatioF();
    if (m_shown && m_shown->Rendered(RenderSizeOf(m_shownDest, QRectF(rect()), ratio)))
        DrawGuarded(*m_shown, painter, m_shownDest);
}
