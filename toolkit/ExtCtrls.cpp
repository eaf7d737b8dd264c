#include "toolkit/ExtCtrls.h"

#include "toolkit/Forms.h"

#include <QPainter>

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

TImage::TImage(QWidget *parent) : QWidget(parent)
{
    m_picture.SetOnChange([this] { update(); });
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
    try {
        graphic->Draw(painter, dest);
    } catch (...) {
        TApplication::HandleCurrentExceptionLater();
    }
}
