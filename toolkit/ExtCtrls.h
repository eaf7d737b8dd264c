// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/DecodeService.h"
#include "toolkit/Graphics.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class TPreviewCache;

// Where a stretched, proportional picture goes in the client area: as large as fits,
// aspect ratio kept (truncated), from the top-left corner.
QRect ProportionalDestRect(QSize picture, QSize client);

// Where TImage draws its picture: at its own size unless stretched to the client area, or
// proportional (then shrunk when larger than the client, or enlarged too when stretched).
QRect ImageDestRect(QSize picture, QSize client, bool stretch, bool proportional);

// Picture control: draws its picture from the top-left corner, clipped to itself, over
// whatever lies behind it. Files are read and pixels decoded off the window's thread, by the
// program's decode service, at the size drawn in device pixels; until they are ready the
// control goes on showing its previous picture, with the busy cursor once the wait gets
// noticeable. The control owns the pixels it shows; the graphic is shared and never changes.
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

    // Shows the file, read and decoded off the window's thread. An extension no format reads
    // raises EInvalidGraphic at once; anything else that fails goes to the error box once the
    // read or the header ends, and only if no other picture was asked for since. onLoaded runs
    // when the file is read and its header sound.
    void LoadFromFile(const QString &fileName, std::function<void()> onLoaded = {});
    // Whether the picture asked for is still being read or decoded.
    bool Decoding() const { return m_loading || m_decoding; }
    // The program's cache of decoded pictures.
    const TPreviewCache &Cache() const;
    // The pixels decoded for the picture held, or nullptr.
    const std::shared_ptr<const TRendering> &Rendering() const { return m_rendering; }
    // M of the M/8 scale of those pixels; 0 when there are none.
    int DecodedScale() const;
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
    std::function<TRenderSize(QSize picture)> SizeForPicture() const;
    // A new request; the one before is cancelled and its results dropped.
    std::shared_ptr<TRequest> NewRequest();
    // Asks the decode service for the pixels the control lacks.
    void StartDecoding();
    void StopDecoding();
    void StartBusyCursorDelay();
    void StopBusyCursor();
    void Loaded(quint64 generation, const TLoadedPicture &loaded);
    void Decoded(quint64 generation, std::shared_ptr<const TRendering> rendering);
    void StartPrefetch();

    TPicture m_picture;
    QString m_pictureSource;
    bool m_stretch = false;
    bool m_proportional = false;

    const std::shared_ptr<TResultPort> m_port;
    std::shared_ptr<TRequest> m_request;
    std::vector<std::shared_ptr<TRequest>> m_readAheads;
    quint64 m_generation = 0;
    bool m_loading = false;
    bool m_decoding = false;
    // Set while a loaded picture takes its place: it comes with its decode already asked.
    bool m_arriving = false;
    std::function<void()> m_onLoaded;
    TRenderSize m_requested;
    // The pixels of the picture held, and whether their damage was reported.
    std::shared_ptr<const TRendering> m_rendering;
    bool m_damageReported = false;
    // The pixels last drawn whole, shown until the next picture's are ready.
    std::shared_ptr<const TRendering> m_shown;
    QRect m_shownDest;
    bool m_shownIsCurrent = false;
    QStringList m_prefetch;
    QTimer m_busyCursorDelay;
};
