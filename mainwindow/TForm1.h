#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class TIdHTTP;
class TImage;
class TListItem;
class TListView;

namespace Ui {
class TForm1;
}

// The photo-folder browser's one window. Its controls come from the stored
// definition TForm1.ui; the handlers below are bound to their events by name.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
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

    // The settings file: TEMP (or the platform's temporary folder), "/", the window's class name, ".ini".
    QString SettingsFileName() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BindEvents();

    QString FPathImage;
};

extern TForm1 *Form1;

// Fetches a JPEG image over HTTP with the main window's client and shows it in Image.
void LoadImageFromURL(TImage *Image, const QString &URL);

// Address of the sample image fetched by Button3.
QString SampleImageURL();
