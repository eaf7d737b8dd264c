#pragma once

#include "toolkit/Graphics.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

// Where a stretched, proportional picture goes in the client area: as large as fits,
// aspect ratio kept (truncated), from the top-left corner.
QRect ProportionalDestRect(QSize picture, QSize client);

// Where TImage draws its picture: at its own size unless stretched to the client area, or
// proportional (then shrunk when larger than the client, or enlarged too when stretched).
QRect ImageDestRect(QSize picture, QSize client, bool stretch, bool proportional);

// Picture control: draws its picture from the top-left corner, clipped to itself, over
// whatever lies behind it.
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
    TPicture m_picture;
    QString m_pictureSource;
    bool m_stretch = false;
    bool m_proportional = false;
};
