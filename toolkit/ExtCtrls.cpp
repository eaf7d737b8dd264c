// SPDX-License-Identifier: MIT
#include "toolkit/ExtCtrls.h"

#include "toolkit/Accessibility.h"
#include "toolkit/Forms.h"
#include "toolkit/PreviewCache.h"

#include <QPainter>

#include <utility>

namespace {

// A decode shorter than this passes unnoticed; a longer one shows the busy cursor.
constexpr int kBusyCursorDelayMs = 100;

} // namespace

// The longer side of the picture is fitted first, a square counting as tall, and the other side is
// tried only if the result overflows. For 400 x 300 in 400 x 200, width 400 gives height 300, too
// much, so height becomes 200 and width 200 * 400 / 300 = 266. Division rounds down, so the result
// never exceeds the client area.
QRect ProportionalDestRect(QSize picture, QSize client)
{
    // Exact integer arithmetic: cw / (w / h) in floating point gives 54 for 305 * 11 / 61 = 55.
    const qint64 w = picture.width();
    const qint64 h = picture.height();
    const qint64 cw = client.width();
    const qint64 ch = client.height();
    // Guards the divisions below; a picture without a size takes the whole client area.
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

// Proportional alone only shrinks: in 200 x 200, a 100 x 50 picture keeps its size and a 400 x 200
// one becomes 200 x 100. With stretch as well, the small one also grows to 200 x 100. Stretch
// alone fills the client area and ignores the picture's shape.
QRect ImageDestRect(QSize picture, QSize client, bool stretch, bool proportional)
{
    const bool larger = picture.width() > client.width() || picture.height() > client.height();
    if (!stretch && !(proportional && larger))
        return QRect(QPoint(0, 0), picture);
    if (proportional)
        return ProportionalDestRect(picture, client);
    return QRect(QPoint(0, 0), client);
}

TImage::TImage(QWidget *parent) : QWidget(parent), m_port(std::make_shared<TResultPort>(this))
{
    m_picture.SetOnChange([this] { PictureChanged(); });
    m_busyCursorDelay.setSingleShot(true);
    m_busyCursorDelay.setInterval(kBusyCursorDelayMs);
    connect(&m_busyCursorDelay, &QTimer::timeout, this, [this] { setCursor(Qt::BusyCursor); });
}

TImage::~TImage()
{
    // The callbacks handed to the port hold a bare pointer to this control, and workers share
    // ownership of the port, so it can outlive the control. It is closed before anything else
    // goes.
    m_port->Close();
    if (m_request)
        m_request->cancelled = true;
    for (const std::shared_ptr<TRequest> &readAhead : m_readAheads)
        readAhead->cancelled = true;
}

const TPreviewCache &TImage::Cache() const
{
    return TPreviewCache::Shared();
}

int TImage::DecodedScale() const
{
    return m_rendering ? m_rendering->scale : 0;
}

// Only a repaint is asked for: paintEvent finds out whether the pixels at hand still cover the new
// size and starts a decode if not.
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
        // Reached only when the picture was taken, so after a failure the property keeps its
        // former name. The exception does not leave the setter.
        m_pictureSource = fileName;
    } catch (...) {
        TApplication::HandleCurrentExceptionLater();
    }
}

// At most one request of the control is live: the older one is cancelled, and the raised
// generation makes Loaded and Decoded drop any result of it already on its way.
std::shared_ptr<TRequest> TImage::NewRequest()
{
    if (m_request)
        m_request->cancelled = true;
    m_request = std::make_shared<TRequest>(++m_generation);
    return m_request;
}

void TImage::LoadFromFile(const QString &fileName, std::function<void()> onLoaded)
{
    // Comes before any change of state: if no format fits the name this throws, and the load or
    // decode under way goes on undisturbed.
    std::unique_ptr<TGraphic> graphic = TPicture::NewGraphic(fileName);
    const std::shared_ptr<TRequest> request = NewRequest();
    const quint64 generation = request->generation;
    m_loading = true;
    m_decoding = false;
    // The callback of a load overtaken by this one is dropped without being called.
    m_onLoaded = std::move(onLoaded);
    // Read ahead only once this picture is on screen.
    m_shownIsCurrent = false;
    StartBusyCursorDelay();
    TDecodeService::Instance().Load(
            fileName, std::move(graphic), SizeForPicture(), request, m_port,
            [this, generation](const TLoadedPicture &loaded) { Loaded(generation, loaded); },
            [this, generation](std::shared_ptr<const TRendering> rendering) {
                Decoded(generation, std::move(rendering));
            });
}

void TImage::Loaded(quint64 generation, const TLoadedPicture &loaded)
{
    if (generation != m_generation || !m_loading)
        return;
    m_loading = false;
    if (!loaded.error.isNull()) {
        // The previous picture stays, as if nothing had been asked.
        m_onLoaded = nullptr;
        m_shownIsCurrent = true;
        StopBusyCursor();
        StartPrefetch();
        TApplication::ShowException(loaded.error);
        return;
    }
    // Keeps PictureChanged from treating this assignment as a foreign change: it would raise the
    // generation, and the pixels still being decoded for this load would be refused by Decoded.
    m_arriving = true;
    m_picture.Assign(loaded.graphic, loaded.source, loaded.fileName);
    m_arriving = false;
    setAccessibleName(PictureAccessibleName(m_picture));
    m_rendering = loaded.rendering;
    m_damageReported = false;
    // Records the size the service is already decoding at, so a paint in the meantime does not
    // make StartDecoding ask for the same pixels again.
    m_requested = loaded.size;
    m_decoding = !m_rendering && !loaded.size.area.isEmpty();
    if (!m_decoding)
        StopBusyCursor();
    update();
    // The member is emptied before the call, so the callback may itself start another load and set
    // a new one. The pixels may still be missing at this point.
    if (m_onLoaded)
        std::exchange(m_onLoaded, nullptr)();
}

void TImage::Prefetch(const QStringList &fileNames)
{
    m_prefetch = fileNames;
    // Read ahead once the picture is on screen: until then the worker and the paint need the
    // processors.
    if (!m_loading && (m_shownIsCurrent || !m_picture.Graphic()))
        StartPrefetch();
}

void TImage::PictureChanged()
{
    if (m_arriving)
        return;
    // Whatever is being read or decoded was for the picture before.
    if (m_request)
        m_request->cancelled = true;
    m_request.reset();
    // Raised here because StopDecoding does so only while a load or decode is marked as running,
    // and both marks have just been cleared.
    ++m_generation;
    m_loading = false;
    m_decoding = false;
    m_onLoaded = nullptr;
    m_rendering.reset();
    m_damageReported = false;
    m_shownIsCurrent = false;
    // With a new picture the old pixels are kept, for paintEvent to show until the new ones are
    // decoded; with none, nothing may stay on screen.
    if (!m_picture.Graphic())
        m_shown.reset();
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

// The result runs on a reader thread once the header has given the picture's size, so it holds
// copies of the control's settings and never touches the widget. It computes as RenderSize does,
// so the pixels fit if the control has not changed meanwhile.
std::function<TRenderSize(QSize picture)> TImage::SizeForPicture() const
{
    const QSize client = size();
    const bool stretch = m_stretch;
    const bool proportional = m_proportional;
    const qreal ratio = devicePixelRatioF();
    return [client, stretch, proportional, ratio](QSize picture) {
        return RenderSizeOf(ImageDestRect(picture, client, stretch, proportional),
                            QRectF(QPoint(0, 0), client), ratio);
    };
}

void TImage::StartDecoding()
{
    // The file being read brings its own pixels.
    if (m_loading)
        return;
    const std::shared_ptr<const TGraphic> &graphic = m_picture.SharedGraphic();
    const TRenderSize size = RenderSize();
    // Nothing to decode, or the pixels at hand suffice: a decode still running for another size is
    // dropped too.
    if (!graphic || graphic->Empty() || size.area.isEmpty()
        || (m_rendering && m_rendering->Covers(size))) {
        StopDecoding();
        // Without a picture no paint will start the read-ahead, so it starts here.
        if (!graphic)
            StartPrefetch();
        return;
    }
    // Repeated paints during a decode end here; after a resize the size differs, and a new request
    // replaces the old one.
    if (m_decoding && m_requested == size)
        return;
    const std::shared_ptr<TRequest> request = NewRequest();
    const quint64 generation = request->generation;
    m_decoding = true;
    m_requested = size;
    TDecodeService::Instance().Render(
            graphic, m_picture.Source(), size, request, m_port,
            [this, generation](std::shared_ptr<const TRendering> rendering) {
                Decoded(generation, std::move(rendering));
            });
    StartBusyCursorDelay();
}

void TImage::StopDecoding()
{
    if (m_decoding || m_loading) {
        m_decoding = false;
        m_loading = false;
        m_onLoaded = nullptr;
        // A request made only to be cancelled: making it cancels the running one and raises the
        // generation, so late results are refused.
        NewRequest()->cancelled = true;
    }
    StopBusyCursor();
}

void TImage::StartBusyCursorDelay()
{
    // A running delay is not restarted: with requests at 0 and 60 ms the busy cursor appears at
    // 100 ms, not 160.
    if (!m_busyCursorDelay.isActive())
        m_busyCursorDelay.start();
}

void TImage::StopBusyCursor()
{
    m_busyCursorDelay.stop();
    unsetCursor();
}

void TImage::Decoded(quint64 generation, std::shared_ptr<const TRendering> rendering)
{
    if (generation != m_generation || !m_decoding)
        return;
    m_decoding = false;
    StopBusyCursor();
    m_rendering = std::move(rendering);
    // The next paint draws the new picture, and reports its damage, if any, once.
    update();
}

void TImage::StartPrefetch()
{
    // Leaves the read-aheads already running alone when no new list has come, as after a repaint
    // at the end of a decode.
    if (m_prefetch.isEmpty())
        return;
    for (const std::shared_ptr<TRequest> &readAhead : m_readAheads)
        readAhead->cancelled = true;
    m_readAheads.clear();
    const std::function<TRenderSize(QSize)> sizeFor = SizeForPicture();
    // Emptying the member makes each list start only once.
    const QStringList files = std::exchange(m_prefetch, QStringList());
    for (const QString &file : files) {
        std::unique_ptr<TGraphic> graphic;
        try {
            graphic = TPicture::NewGraphic(file);
        } catch (const EInvalidGraphic &) {
            // A file no format reads is left out, silently.
            continue;
        }
        // Generation 0 is never compared, as a read-ahead delivers nothing to the control; the
        // request is kept only so that it can be cancelled.
        m_readAheads.push_back(std::make_shared<TRequest>(0));
        TDecodeService::Instance().ReadAhead(file, std::move(graphic), sizeFor,
                                             m_readAheads.back());
    }
}

void TImage::paintEvent(QPaintEvent *)
{
    const TGraphic *graphic = m_picture.Graphic();
    if (!graphic || graphic->Empty())
        return;
    const QRect dest = DestRect();
    // Rounding can leave no height: 1000 x 1 fitted in 500 x 500 gives 500 * 1 / 1000 = 0.
    if (dest.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    const TRenderSize size = RenderSize();
    if (m_rendering && (m_rendering->Covers(size) || size.area.isEmpty())) {
        DrawRendering(painter, dest, *m_rendering);
        if (m_rendering->error != 0 && !m_damageReported) {
            m_damageReported = true;
            TApplication::ShowExceptionLater(graphic->ErrorMessage(m_rendering->error));
        }
        // During a load the pixels drawn are still those of the previous picture, so they must not
        // count as the current one and set off the read-ahead.
        if (!m_shownIsCurrent && !m_loading) {
            m_shown = m_rendering;
            m_shownDest = dest;
            m_shownIsCurrent = true;
            // After this paint reaches the screen.
            QMetaObject::invokeMethod(this, &TImage::StartPrefetch, Qt::QueuedConnection);
        }
        return;
    }
    StartDecoding();
    // Until the new pixels come, the last ones shown are drawn where they were, unless the control
    // now needs more of them than they cover.
    if (m_shown && m_shown->Covers(RenderSizeOf(m_shownDest, QRectF(rect()), devicePixelRatioF())))
        DrawRendering(painter, m_shownDest, *m_shown);
}
