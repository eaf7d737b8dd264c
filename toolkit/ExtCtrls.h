// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/Graphics.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class TPreviewCache;
class TRenderThread;

// Where a stretched, proportional picture goes in the client area: as large as fits,
// aspect ratio kept (truncated), from the top-left corner.
QRect ProportionalDestRect(QSize picture, QSize client);

// Where TImage draws its picture: at its own size unless stretched to the client area, or
// proportional (then shrunk when larger than the client, or enlarged too when stretched).
QRect ImageDestRect(QSize picture, QSize client, bool stretch, bool proportional);

// Picture control: draws its picture from the top-left corner, clipped to itself, over
// whatever lies behind it. Pixels are decoded off the window's thread, at the size drawn in
// device pixels; until they are ready the control goes on showing its previous picture, with
// the busy cursor once the wait gets noticeable.
class TImage : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool stretch READ Stretch WRITE setStretch)
    Q_PROPERTY(bool proportional READ Proportional WRITE setProportional)
    Q_PROPERTY(QString pictureSource READ PictureSource WRITE setPictureSource)

public:
    explicit TImage(QWidget *parent = nullptr);
    ~TImage() override;

    TPicture &Picture() { return m_picture; }

    // Whether the pixels of the picture held are still being decoded.
    bool Decoding() const { return m_decoding; }
    // The pictures of files decoded so far, read ahead or shown.
    const TPreviewCache &Cache() const { return *m_cache; }
    // Decodes these files too, at this control's size, once its picture is shown: loading
    // one of them next draws at once. Replaces the files given before.
    void Prefetch(const QStringList &fileNames);

    bool Stretch() const { return m_stretch; }
    void SetStretch(bool stretch);
    bool Proportional() const { return m_proportional; }
    void SetProportional(bool proportional);
    QRect DestRect() const;

    // The file or Qt resource last loaded through the pictureSource property.
    QString PictureSource() const { return m_pictureSource; }

    // Writers of the form's properties, named as uic calls them.
    void setStretch(bool stretch) { SetStretch(stretch); }
    void setProportional(bool proportional) { SetProportional(proportional); }
    // Loads the picture at once; a file that cannot be read goes to the error box.
    void setPictureSource(const QString &fileName);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void PictureChanged();
    TRenderSize RenderSize() const;
    // Asks for the pixels the control lacks, from the cache or the worker.
    void StartDecoding();
    void StopDecoding();
    void Decoded(quint64 generation, std::shared_ptr<const TRendering> rendering);
    void StartPrefetch();

    TPicture m_picture;
    QString m_pictureSource;
    bool m_stretch = false;
    bool m_proportional = false;

    std::shared_ptr<TPreviewCache> m_cache;
    std::unique_ptr<TRenderThread> m_worker;
    quint64 m_generation = 0;
    bool m_decoding = false;
    TRenderSize m_requested;
    // The picture last drawn whole, shown until the next one is decoded.
    std::unique_ptr<TGraphic> m_shown;
    QRect m_shownDest;
    bool m_shownIsCurrent = false;
    QStringList m_prefetch;
    QTimer m_busyCursorDelay;
};
