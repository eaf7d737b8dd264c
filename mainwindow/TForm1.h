// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class TIdHTTP;
class TImage;
class TListItem;
class TListView;
struct TSettingsPlaces;

namespace Ui {
class TForm1;
}

// The photo-folder browser's one window. Its controls come from the stored
// definition TForm1.ui; the handlers below are bound to their events by name.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // StartPath, a folder or a photo, is shown at start instead of the saved folder.
    explicit TForm1(const QString &StartPath = QString(), QWidget *parent = nullptr);
    ~TForm1() override;

private:
    std::unique_ptr<Ui::TForm1> ui;

public:
    TListView *const ListeImage;
    TImage *const ImageSelection;
    QPushButton *const BtnPathImage;
    QLabel *const LbListeImage;
    QLabel *const LbPathImage;
    QLineEdit *const TxtPathImage;
    TImage *const ImageNoPhoto;
    QPushButton *const BtnRefresh;
    QPushButton *const BtnSend;
    QPushButton *const BtnDelete;
    QPushButton *const BtnDefault;
    TListView *const ListeImageVO;
    QLabel *const LbImageVO;
    TImage *const ImageVO;
    TImage *const ImageMini;
    QPushButton *const Button1;
    QPushButton *const Button2;
    QPushButton *const Button3;
    TImage *const AImage;
    TIdHTTP *const IdHTTP1;

    void ShowListeImages(const QString &Path);
    void ListeImageSelectItem(TListView *Sender, TListItem *Item, bool Selected);
    void BtnPathImageClick();
    void FormCreate();
    void BtnRefreshClick();
    void Button1Click();
    void Button2Click();
    void Button3Click();

    // A folder (or a path that names nothing) is listed; a file's folder is listed and the
    // file's row selected, or, when the listing does not show the file, no row selected and the
    // file previewed all the same. The list then has the keyboard focus. Nothing is saved.
    void ShowFolderOrPhoto(const QString &Path);

    // The settings file: "/", the window's class name, ".ini" after TEMP, or after the user's
    // cache folder for the program when TEMP is unset or empty.
    QString SettingsFileName() const;

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void BindEvents();
    TSettingsPlaces SettingsFilePlaces() const;
    // Selects the row of ListeImage with that caption; false when there is none.
    bool SelectRow(const QString &Caption);
    // Shows File in ImageSelection, the one preview step of the window.
    void ShowPreview(const QString &File);

    QString FPathImage;
    const QString FStartPath;
};

extern TForm1 *Form1;

// Fetches a JPEG image over HTTP with the main window's client and shows it in Image.
void LoadImageFromURL(TImage *Image, const QString &URL);

// Address of the sample image fetched by Button3.
QString SampleImageURL();
