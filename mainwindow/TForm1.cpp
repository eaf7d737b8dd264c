// SPDX-License-Identifier: MIT
#include "mainwindow/TForm1.h"

#include "ui_TForm1.h"

#include "components/BrowseForFolderU.h"
#include "components/ListViewSort.h"
#include "toolkit/Accessibility.h"
#include "toolkit/Classes.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DateTime.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/FileNames.h"
#include "toolkit/FilePaths.h"
#include "toolkit/FileSearch.h"
#include "toolkit/Fonts.h"
#include "toolkit/Forms.h"
#include "toolkit/IdHTTP.h"
#include "toolkit/IniFiles.h"
#include "toolkit/JPEG.h"
#include "toolkit/Random.h"
#include "toolkit/ShowForm.h"
#include "toolkit/StdCtrls.h"
#include "toolkit/SysUtils.h"
#include "toolkit/TimeStampTexts.h"
#include "toolkit/UserSettings.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QMimeData>

// LoadImageFromURL reaches the HTTP client through this pointer, so it must be set to the window
// before that function is called.
TForm1 *Form1 = nullptr;

namespace {

const QString programName = QStringLiteral("cliches");
const QString settingsSection = QStringLiteral("Options");
const QString settingsKey = QStringLiteral("PathImages");
const QString jpegPattern = QStringLiteral("/*.jpg");
// Counted from 0: the name is column 0 and the date column 1, which is the first sub-item of a
// row.
constexpr int dateColumn = 1;
const QString sampleImagePath = QStringLiteral("/voimages/V1-001262-01.jpg");
// A server that stops sending, or trickles, must not hang the window for ever.
constexpr int downloadReadTimeoutMs = 30000;
constexpr int downloadConnectTimeoutMs = 30000;
constexpr QPoint designedPosition(198, 107);
constexpr int designedFontPixels = 11;
// Button2Click moves just the children that carry this tag, which leaves the designed controls
// where they are.
constexpr qint32 spawnedTag = 1;
constexpr int spawnRange = 400;
constexpr int moveStep = 10;

Ui::TForm1 *createForm(QWidget *window)
{
    // before the first control: its accessible interface is made once, when first asked for
    InstallAccessibleInterfaces();
    auto *form = new Ui::TForm1;
    form->setupUi(window);
    return form;
}

// Both limits are set here, before the client is handed out, so that no request starts without
// them.
TIdHTTP *createHttpClient(QObject *owner)
{
    auto *client = new TIdHTTP(owner);
    client->setObjectName(QStringLiteral("IdHTTP1"));
    client->ReadTimeout = downloadReadTimeoutMs;
    client->ConnectTimeout = downloadConnectTimeoutMs;
    return client;
}

// A control made at run time, placed at random in the window and marked as spawned.
void placeAtRandom(QWidget *control)
{
    SetLeft(control, Random(spawnRange));
    SetTop(control, Random(spawnRange));
    SetTag(control, spawnedTag);
}

// The local path of the first item dragged, or a null string: only the first one counts.
QString draggedPath(const QMimeData *data)
{
    // Null, rather than empty, is the mark for no usable item: dragMoveEvent and dropEvent both
    // test isNull.
    const QList<QUrl> urls = data->urls();
    return urls.isEmpty() ? QString() : LocalFileName(urls.first());
}

// The files of the rows just above and below a row, read ahead for the preview.
QStringList neighbourFiles(const QString &folder, TListView *list, int row)
{
    // The row below comes first in the result. At either end only the one neighbour that exists is
    // given: row 2 of three rows gives row 1 alone, and a single row gives an empty list.
    QStringList files;
    for (const int neighbour : { row + 1, row - 1 }) {
        if (neighbour >= 0 && neighbour < list->Items().Count())
            files << folder + QLatin1Char('/') + list->Items()[neighbour]->Caption();
    }
    return files;
}

} // namespace

// The control pointers are copied out of ui, so ui must be initialised first. Members are
// initialised in the order the class declares them, not in the order of this list, so ui has to
// stay declared ahead of them.
TForm1::TForm1(const QString &StartPath, QWidget *parent)
    : QWidget(parent),
      ui(createForm(this)),
      ListeImage(ui->ListeImage),
      ImageSelection(ui->ImageSelection),
      BtnPathImage(ui->BtnPathImage),
      LbListeImage(ui->LbListeImage),
      LbPathImage(ui->LbPathImage),
      TxtPathImage(ui->TxtPathImage),
      ImageNoPhoto(ui->ImageNoPhoto),
      BtnRefresh(ui->BtnRefresh),
      BtnSend(ui->BtnSend),
      BtnDelete(ui->BtnDelete),
      BtnDefault(ui->BtnDefault),
      ListeImageVO(ui->ListeImageVO),
      LbImageVO(ui->LbImageVO),
      ImageVO(ui->ImageVO),
      ImageMini(ui->ImageMini),
      Button1(ui->Button1),
      Button2(ui->Button2),
      Button3(ui->Button3),
      AImage(ui->AImage),
      IdHTTP1(createHttpClient(this)),
      FStartPath(StartPath)
{
    // The window opens where it was designed, on the button-face colour, its text
    // 11 pixels high whatever the screen's resolution (the form stores no pixel size).
    move(designedPosition);
    setBackgroundRole(QPalette::Button);
    setFont(DesignedFont(font().family(), designedFontPixels, designedFontFile));
    // Bound before FormCreate, because a start path that names a photo selects its row there, and
    // the preview is loaded by the selection event.
    BindEvents();
    TApplication::Guard([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::BindEvents()
{
    // The list views guard their own events.
    const auto selectItem = [this](TListView *Sender, TListItem *Item, bool Selected) {
        ListeImageSelectItem(Sender, Item, Selected);
    };
    ListeImage->OnSelectItem = selectItem;
    ListeImageVO->OnSelectItem = selectItem;
    connect(BtnPathImage, &QPushButton::clicked, this, Handler(this, &TForm1::BtnPathImageClick));
    // Enter in the path field lists the typed folder, just as the Refresh button does.
    connect(TxtPathImage, &QLineEdit::returnPressed, this, Handler(this, &TForm1::BtnRefreshClick));
    connect(BtnRefresh, &QPushButton::clicked, this, Handler(this, &TForm1::BtnRefreshClick));
    connect(BtnSend, &QPushButton::clicked, this, Handler(this, &TForm1::BtnRefreshClick));
    connect(BtnDelete, &QPushButton::clicked, this, Handler(this, &TForm1::BtnRefreshClick));
    connect(BtnDefault, &QPushButton::clicked, this, Handler(this, &TForm1::BtnRefreshClick));
    connect(Button1, &QPushButton::clicked, this, Handler(this, &TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, Handler(this, &TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, Handler(this, &TForm1::Button3Click));
}

QString TForm1::SettingsFileName() const
{
    // Writing uses this one file, whereas FormCreate hands the whole set of places to ReadSetting.
    return SettingsFilePlaces().file;
}

TSettingsPlaces TForm1::SettingsFilePlaces() const
{
    // The file is named after the class, TForm1.ini for TForm1, so renaming the class would make
    // the program look for another settings file.
    return SettingsPlaces(programName,
                          QLatin1String(metaObject()->className()) + QStringLiteral(".ini"),
                          TSettingsEnvironment::Current());
}

void TForm1::FormCreate()
{
    // The columns must exist before the listing, which fills the date cell and sets the sort mark
    // on the date column.
    ListeImage->SetViewStyle(vsReport);
    ListeImage->Columns().Add(QStringLiteral("Nom du Cliché"));
    ListeImage->Columns().Add(QStringLiteral("Date"));
    ListeImage->SetShowColumnHeaders(true);
    ListeImage->Columns()[0]->SetWidth(125);
    ListeImage->Columns()[1]->SetWidth(125);

    ListeImageVO->SetViewStyle(vsReport);
    ListeImageVO->Columns().Add(QStringLiteral("Nom du Cliché"));
    ListeImageVO->Columns().Add(QStringLiteral("Date"));
    ListeImageVO->Columns().Add(QStringLiteral("***"));
    ListeImageVO->SetShowColumnHeaders(true);
    ListeImageVO->Columns()[0]->SetWidth(125);
    ListeImageVO->Columns()[1]->SetWidth(125);
    ListeImageVO->Columns()[2]->SetWidth(45);

    // On screen before the listing, which may take seconds on a large folder.
    const TBusyCursor busy;
    ShowAndPaintNow(this);

    // Null means that no start path was given. When there is one, the saved folder is not read at
    // all.
    if (!FStartPath.isNull()) {
        ShowFolderOrPhoto(FStartPath);
        return;
    }
    const QString path = ReadSetting(SettingsFilePlaces(), settingsSection, settingsKey, QString());

    ShowListeImages(path);
}

// Start, browse, refresh and drop all come through here. It first takes the window back to the
// state without a photo, then fills the list and sorts it, newest first.
void TForm1::ShowListeImages(const QString &Path)
{
    const TBusyCursor busy;
    // Set before rows are added, since ListeImageSelectItem builds file names from this folder and
    // a row's caption.
    FPathImage = Path;
    TxtPathImage->setText(Path);
    ImageSelection->Picture().Assign(ImageNoPhoto->Picture());
    // Send stays off until ShowPreview's callback turns it on for a photo.
    BtnSend->setEnabled(false);
    ListeImage->Items().Clear();
    // Newest first even when nothing is found and no sorter comes to say so.
    ListeImage->SetSortIndicator(dateColumn, false);

    const QString pattern = Path + jpegPattern;
    {
        TFileSearch search;
        // With no match the list is empty, so leaving without a sorter loses nothing.
        if (!search.FindFirst(pattern, faAnyFile))
            return;
        TTimeStampTexts dateTimeTexts;
        do {
            const TSearchRec &entry = search.Entry();
            // A folder may also be named like "x.jpg". In a do-while loop, continue goes on to the
            // condition, so FindNext still moves to the next entry.
            if (entry.Attr & faDirectory)
                continue;
            TListItem *item = ListeImage->Items().Add();
            item->SetCaption(entry.Name);
            item->SubItems().Add(dateTimeTexts.Text(entry.TimeStamp));
        } while (search.FindNext());
    }

    // One kind per column. Dates are sorted by value because as day-first texts 31/12/2023 would
    // rank above 02/01/2024. The column and the direction must be set before Sort runs.
    auto *sorter = new TListViewSort(ListeImage, { stText, stDateTime });
    sorter->SortColumn = dateColumn;
    sorter->Ascending = false;
    sorter->Sort();
}

// Takes a folder, a photo that the list shows, or a file that it does not. For "/photos/a.png" the
// folder "/photos" is listed, no row has that name, and the file is previewed without a selected
// row.
void TForm1::ShowFolderOrPhoto(const QString &Path)
{
    // Whatever follows, the keys go to the list: Down shows a photo at once.
    ListeImage->setFocus();
    if (!FileExists(Path)) {
        ShowListeImages(Path);
        return;
    }
    ShowListeImages(ExtractFileDir(Path));
    if (!SelectRow(ExtractFileName(Path)))
        ShowPreview(Path);
}

// Compares exact names, case included, with captions that hold no folder. When it returns true,
// the selection event has the task of loading the preview, so the caller must not load it again.
bool TForm1::SelectRow(const QString &Caption)
{
    for (int row = 0; row < ListeImage->Items().Count(); ++row) {
        TListItem *item = ListeImage->Items()[row];
        if (item->Caption() == Caption) {
            ListeImage->SetSelected(item);
            // After sorting, the row may lie outside the visible part of the list.
            ListeImage->scrollTo(ListeImage->currentIndex());
            return true;
        }
    }
    return false;
}

// Send is enabled by the callback handed to LoadFromFile, not on return from this call.
void TForm1::ShowPreview(const QString &File)
{
    ImageSelection->LoadFromFile(File, [this] { BtnSend->setEnabled(true); });
}

void TForm1::ListeImageSelectItem(TListView *, TListItem *, bool Selected)
{
    // A deselection changes nothing, so the last photo stays in view.
    if (!Selected)
        return;
    // Both lists share this handler, so the row is taken from the photo list itself and not from
    // the event's arguments.
    const TListItem *selectedRow = ListeImage->Selected();
    // Only the photo list has rows: a selection elsewhere has no file to show.
    if (!selectedRow)
        return;
    // Uses the folder that was listed, not the path field, whose text may have been edited since.
    const QString File = FPathImage + QLatin1Char('/') + selectedRow->Caption();
    ShowPreview(File);
    // Asked for after the preview, so that the chosen photo goes ahead of its neighbours.
    ImageSelection->Prefetch(neighbourFiles(FPathImage, ListeImage, selectedRow->Index()));
}

void TForm1::BtnPathImageClick()
{
    const QString Folder = BrowseForFolder(QStringLiteral("Sélection du répertoire des Clichés"),
                                           FPathImage, false);
    // Without a choice, the list and the saved setting stay as they are.
    if (Folder.isEmpty())
        return;
    TIniFile settings(SettingsFileName());
    ShowListeImages(Folder);
    // Written after the listing: if that throws, the earlier folder stays saved.
    settings.WriteString(settingsSection, settingsKey, Folder);
}

void TForm1::BtnRefreshClick()
{
    // A typed folder is listed but not saved; choosing one through BtnPathImageClick saves it.
    ShowListeImages(TxtPathImage->text());
}

void TForm1::Button1Click()
{
    // The window is the parent, which is how Button2Click later finds these controls among its
    // children.
    placeAtRandom(CreateButton(this));
    placeAtRandom(CreateEdit(this));
    placeAtRandom(CreateLabel(this));
}

void TForm1::Button2Click()
{
    // children() covers direct children only, and the loop runs over its own copy of that list.
    const QObjectList components = children();
    for (QObject *component : components) {
        if (Tag(component) != spawnedTag)
            continue;
        auto *control = qobject_cast<QWidget *>(component);
        // A tagged child that is no widget ends the loop with an exception; those handled before
        // it have already moved.
        if (!control)
            throw EInvalidCast();
        // The steps add up: three clicks put a spawned control 30 pixels lower.
        SetTop(control, control->y() + moveStep);
    }
}

void TForm1::Button3Click()
{
    LoadImageFromURL(AImage, SampleImageURL());
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Done ahead of the base class, so that a transfer still under way is cut off before the
    // window closes.
    IdHTTP1->Disconnect();
    QWidget::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt sends the moves and the drop only to a widget that accepted the enter event, so the same
    // test applies here.
    dragMoveEvent(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent *event)
{
    // The same test as in dropEvent, so the pointer shows a drop as possible just when it would be
    // taken.
    if (!draggedPath(event->mimeData()).isNull())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event)
{
    const QString path = draggedPath(event->mimeData());
    if (path.isNull())
        return;
    // Accepted before the listing, so the drag's source gets the same answer whatever the listing
    // meets.
    event->acceptProposedAction();
    // Qt does not support exceptions that leave an event handler, hence the guard around the
    // listing.
    TApplication::Guard([&] { ShowFolderOrPhoto(ExpandFileName(path)); });
}

// The whole reply is held in memory and decoded before Image is touched, so a download or decoding
// that throws leaves the earlier picture in place. Form1 must be set.
void LoadImageFromURL(TImage *Image, const QString &URL)
{
    TMemoryStream stream;
    Form1->IdHTTP1->Get(URL, stream);
    // Get leaves the position after the body, so without this the decoder would start at the end
    // and find no data.
    stream.SetPosition(0);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    Image->Picture().Assign(&jpeg);
}

QString SampleImageURL()
{
    // A variable that is unset or empty falls back to the host built into the program. The host is
    // put between scheme and path as it stands, so it may carry a port.
    QString host = qEnvironmentVariable("CLICHES_SAMPLE_HOST");
    if (host.isEmpty())
        host = QStringLiteral(CLICHES_SAMPLE_HOST);
    return QStringLiteral("http://") + host + sampleImagePath;
}
