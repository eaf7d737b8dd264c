// SPDX-License-Identifier: MIT
// The main window: its stored definition, start-up, the photo listing and the
// commands that preview, choose and refresh a folder.
#include "components/BrowseForFolderU.h"
#include "components/ListViewSort.h"
#include "mainwindow/TForm1.h"
#include "support/PhotoFileDouble.h"
#include "support/Pictures.h"
#include "support/MainWindow.h"
#include "toolkit/Classes.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DateTime.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/FileNames.h"
#include "toolkit/FolderTree.h"
#include "toolkit/Fonts.h"
#include "toolkit/Forms.h"
#include "toolkit/IniFiles.h"
#include "toolkit/PreviewCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QStyleOptionButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <fcntl.h>
#include <memory>
// jpeglib.h uses FILE without including its header.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a file, or overwrites one, and stamps its modification time, which is what the listings
// are sorted by. A failed check leaves this helper alone: the test is marked failed, but the
// caller carries on with its next statement.
void writeFile(const QString &path, const QByteArray &bytes,
               const QDateTime &modified = QDateTime::currentDateTime())
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
    // The bytes must reach the disk before the time is set. A later write from the buffer, at the
    // latest when the file closes, would move the modification time back to the present and upset
    // the expected order.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Reads the captions from the top row down, so one comparison checks both which files are listed
// and their order.
QStringList captions(TListView *list)
{
    QStringList result;
    for (int row = 0; row < list->Items().Count(); ++row)
        result << list->Items()[row]->Caption();
    return result;
}

// Counts the sorters that are direct children of the list. A listing that finds a matching name
// adds one and earlier ones stay, so the number tells how many listings found something: 0 for a
// folder without a match, 2 after a start-up listing and a refresh.
int sorterCount(TListView *list)
{
    return list->findChildren<TListViewSort *>(QString(), Qt::FindDirectChildrenOnly).size();
}

// Goes through the selection model, so the window gets the same selection signals as from a user.
// ClearAndSelect with Rows replaces the old selection by the whole row, not by the first cell.
void selectRow(TListView *list, int row)
{
    list->selectionModel()->setCurrentIndex(list->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect
                                                    | QItemSelectionModel::Rows);
}

// The preview's pixels are decoded off the window's thread.
bool decoded(const TImage *image)
{
    // Runs the event loop until decoding stops and gives false on a time-out, so the result has to
    // be checked by the caller. A load that failed counts as finished too: true does not mean that
    // a new picture is shown.
    return QTest::qWaitFor([image] { return !image->Decoding(); });
}

// Takes the colour from a picture of the whole window, so whatever overlaps the control is seen as
// well. The position counts from the control's top left corner; the control has to be a direct
// child of the window, since its geometry is in its parent's coordinates.
QColor pixelOf(QWidget *window, const QWidget *control, const QPoint &at)
{
    const QImage shot = window->grab().toImage();
    return shot.pixelColor(control->geometry().topLeft() + at);
}

// Position among the window's children: later ones draw on top.
qsizetype stackingOrder(const QWidget *control)
{
    // Only the comparison of two results means something: the list of children also holds objects
    // that are not widgets. The cast is there because the list stores non-const pointers; nothing
    // is changed through it.
    return control->parentWidget()->children().indexOf(const_cast<QWidget *>(control));
}

} // namespace

// The order within a test matters. init() makes an empty folder and points TEMP at it,
// saveFolder() writes the settings there, and openWindow() then builds a window that reads them.
// Texts of error boxes gather in m_errors instead of stopping the test. A second openWindow() in
// one test plays a restart, as the settings file is still in place.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Replaced before each test, which deletes the previous folder with its contents. It is
    // declared before the window and so outlives it when the test object is destroyed.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<TForm1> m_window;
    // The error texts in the order they were reported since init(). Tests check its size as well
    // as its contents, because an error reported twice counts as a failure.
    QStringList m_errors;

    // The settings file while TEMP is the test's own folder. It stays tied to m_temp, so it does
    // not follow a test that points TEMP elsewhere.
    QString settingsPath() const { return m_temp->filePath(QStringLiteral("TForm1.ini")); }

    QString makeFolder(const QString &name)
    {
        const QString path = m_temp->filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // Has to be called before openWindow(), because the saved folder is read while the window
    // starts. It writes the name exactly as given, without checking that the folder exists.
    void saveFolder(const QString &folder)
    {
        TIniFile(settingsPath())
                .WriteString(QStringLiteral("Options"), QStringLiteral("PathImages"), folder);
    }

    void openWindow()
    {
        // The assignment destroys a window left from an earlier call, but only after the new one
        // has been made, so for a moment both exist.
        m_window = OpenMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // A folder with three photos written a day apart, the newest last.
    QString folderWithPhotos()
    {
        // The files are written in the order b, a, c, so neither names nor dates follow creation.
        // By date, newest first, the rows are c.jpg (blue, row 0), b.jpg (red, row 1) and a.jpg
        // (green, row 2); the tests rely on these rows and colours. Sorting by name gives exactly
        // the reverse, which makes the two orders easy to tell apart.
        const QString folder = makeFolder(QStringLiteral("photos"));
        const QDateTime now = QDateTime::currentDateTime();
        writeFile(folder + QStringLiteral("/b.jpg"), SolidJpeg({ 40, 30 }, Qt::red),
                  now.addDays(-2));
        writeFile(folder + QStringLiteral("/a.jpg"), SolidJpeg({ 40, 30 }, Qt::green),
                  now.addDays(-3));
        writeFile(folder + QStringLiteral("/c.jpg"), SolidJpeg({ 40, 30 }, Qt::blue),
                  now.addDays(-1));
        return folder;
    }

    // Answers the next folder dialog with `folder` typed into its path box, or cancels it when
    // `folder` is empty.
    void answerFolderDialog(const QString &folder, QString *openedOn = nullptr,
                            bool *newFolderOffered = nullptr)
    {
        // Call this just before the click that opens the dialog. The click does not return while
        // the modal dialog is open, so the answer is queued first and runs from the dialog's own
        // event loop. If events were processed between this call and the click, it would run with
        // no dialog open and fail. The two result pointers are written from that loop, so what
        // they point to must live until the click returns.
        QTimer::singleShot(0, this, [=] {
            auto *dialog =
                    qobject_cast<TBrowseForFolderDialog *>(QApplication::activeModalWidget());
            QVERIFY2(dialog, "no folder dialog is open");
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Sélection du répertoire des Clichés"));
            if (openedOn) {
                auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("FolderTree"));
                auto *model = qobject_cast<TFolderTreeModel *>(tree->model());
                // The tree opens level by level as the folders are read.
                QVERIFY(QTest::qWaitFor([&] { return !dialog->IsOpening(); }, 5000));
                *openedOn = model->Path(tree->currentIndex());
            }
            // The button is looked up by its object name, so a null result means that the dialog
            // was built without it.
            if (newFolderOffered)
                *newFolderOffered =
                        dialog->findChild<QPushButton *>(QStringLiteral("NewFolderButton"))
                        != nullptr;
            if (folder.isEmpty()) {
                QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("CancelButton")),
                                  Qt::LeftButton);
            } else {
                dialog->findChild<QLineEdit *>(QStringLiteral("FolderPath"))->setText(folder);
                QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("ChooseButton")),
                                  Qt::LeftButton);
            }
        });
    }

private slots:
    void initTestCase()
    {
        // Dates in the list are formatted from these settings. Fixing them to French makes texts
        // such as "17/05/2024 14:23:44" independent of the machine's locale.
        FormatSettings() = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
        // Takes the place of the error box, so no modal box waits for a click and the tests can
        // look at the text. The title is compared first: if it differs, the check returns and the
        // text is not recorded.
        TApplication::SetErrorBoxPresenter([this](const QString &title, const QString &text) {
            QCOMPARE(title, QStringLiteral("tst_mainwindow"));
            m_errors << text;
        });
    }

    void init()
    {
        // Runs before each test and before each data row. As no settings file exists yet in the
        // new folder, a window opened without saveFolder() starts with nothing saved.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        qputenv("TEMP", m_temp->path().toLocal8Bit());
        m_errors.clear();
    }

    // Also runs after a test that stopped at a failed check, so its window does not stay open
    // during the next one.
    void cleanup() { CloseMainWindow(m_window); }

    // The expected layout, one row per control, each rectangle being left, top, width and height
    // within the window. Every row gets its own window, since init() and cleanup() surround each
    // data row.
    void controlsOfTheStoredDefinition_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("ImageSelection") << "ImageSelection"
                                        << "TImage" << QRect(8, 352, 281, 217);
        QTest::newRow("LbListeImage") << "LbListeImage"
                                      << "QLabel" << QRect(8, 48, 63, 13);
        QTest::newRow("LbPathImage") << "LbPathImage"
                                     << "QLabel" << QRect(8, 8, 63, 13);
        QTest::newRow("ImageNoPhoto") << "ImageNoPhoto"
                                      << "TImage" << QRect(296, 152, 41, 33);
        QTest::newRow("LbImageVO") << "LbImageVO"
                                   << "QLabel" << QRect(344, 24, 56, 13);
        QTest::newRow("ImageVO") << "ImageVO"
                                 << "TImage" << QRect(344, 216, 505, 353);
        QTest::newRow("ImageMini") << "ImageMini"
                                   << "TImage" << QRect(704, 64, 145, 105);
        QTest::newRow("AImage") << "AImage"
                                << "TImage" << QRect(392, 344, 305, 209);
        QTest::newRow("ListeImage") << "ListeImage"
                                    << "TListView" << QRect(8, 64, 281, 273);
        QTest::newRow("BtnPathImage") << "BtnPathImage"
                                      << "QPushButton" << QRect(296, 24, 41, 40);
        QTest::newRow("TxtPathImage") << "TxtPathImage"
                                      << "QLineEdit" << QRect(8, 24, 281, 21);
        QTest::newRow("BtnRefresh") << "BtnRefresh"
                                    << "QPushButton" << QRect(296, 64, 41, 40);
        QTest::newRow("BtnSend") << "BtnSend"
                                 << "QPushButton" << QRect(296, 104, 41, 40);
        QTest::newRow("BtnDelete") << "BtnDelete"
                                   << "QPushButton" << QRect(656, 24, 41, 40);
        QTest::newRow("BtnDefault") << "BtnDefault"
                                    << "QPushButton" << QRect(656, 64, 41, 40);
        QTest::newRow("ListeImageVO") << "ListeImageVO"
                                      << "TListView" << QRect(344, 40, 305, 161);
        QTest::newRow("Button1") << "Button1"
                                 << "QPushButton" << QRect(760, 224, 81, 25);
        QTest::newRow("Button2") << "Button2"
                                 << "QPushButton" << QRect(760, 256, 81, 25);
        QTest::newRow("Button3") << "Button3"
                                 << "QPushButton" << QRect(760, 288, 81, 25);
    }

    void controlsOfTheStoredDefinition()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        openWindow();
        auto *control = m_window->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
        QVERIFY2(control, qPrintable(name));
        // A control may be of a class derived from the named one, which is why the class is tested
        // by inheritance. The actual class name is printed on failure.
        QVERIFY2(control->inherits(qPrintable(kind)), control->metaObject()->className());
        QCOMPARE(control->geometry(), geometry);
        // ImageNoPhoto is the one control in the table that starts hidden.
        QCOMPARE(control->isVisible(), name != QLatin1String("ImageNoPhoto"));
        QCOMPARE(Tag(control), 0);
    }

    void windowAndTabOrder()
    {
        openWindow();
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(m_window->size(), QSize(862, 606));
        // This is the family asked for, which is reported whether or not such a font is installed.
        // The font really drawn with is checked in captionsFitTheirControls().
        QCOMPARE(m_window->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(m_window->font().pixelSize(), 11);
        QCOMPARE(m_window->ListeImage->font().pixelSize(), 11);
        QCOMPARE(m_window->LbListeImage->text(), QStringLiteral("LbListeImage"));
        QCOMPARE(m_window->Button3->text(), QStringLiteral("Button3"));
        QVERIFY(m_window->BtnRefresh->text().isEmpty());
        QVERIFY(!m_window->BtnPathImage->icon().isNull());

        const QList<QWidget *> expected = { m_window->ListeImage,   m_window->BtnPathImage,
                                            m_window->TxtPathImage, m_window->BtnRefresh,
                                            m_window->BtnSend,      m_window->BtnDelete,
                                            m_window->BtnDefault,   m_window->ListeImageVO,
                                            m_window->Button1,      m_window->Button2,
                                            m_window->Button3 };
        // The focus chain also runs through inner parts such as the lists' headers and viewports.
        // Widgets with a focus proxy, without a focus policy or with another parent are therefore
        // skipped before comparing. Whether a control is enabled plays no part, so BtnSend keeps
        // its place while it is disabled. Eleven controls give ten comparisons.
        for (int i = 0; i + 1 < expected.size(); ++i) {
            QWidget *next = expected[i]->nextInFocusChain();
            while (next->focusProxy() || next->focusPolicy() == Qt::NoFocus
                   || next->parentWidget() != m_window.get())
                next = next->nextInFocusChain();
            QCOMPARE(next->objectName(), expected[i + 1]->objectName());
        }

        // Windowed controls draw above the pictures they overlap, AImage above ImageVO.
        QVERIFY(stackingOrder(m_window->Button1) > stackingOrder(m_window->ImageVO));
        QVERIFY(stackingOrder(m_window->AImage) > stackingOrder(m_window->ImageVO));

        // The window becomes smaller than the area its controls cover, yet the list keeps its
        // stored rectangle: positions are fixed and no layout moves them.
        m_window->resize(400, 300);
        QCOMPARE(m_window->ListeImage->geometry(), QRect(8, 64, 281, 273));
    }

    void glyphButtonsSayWhatTheyDo_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("BtnPathImage") << "BtnPathImage"
                                      << "Choisir le dossier des clichés";
        // These four share one text because each of them does the same thing: it lists the folder
        // in the path box again, as refreshButtonsListTheTypedFolder() shows.
        for (const char *refresh : { "BtnRefresh", "BtnSend", "BtnDelete", "BtnDefault" })
            QTest::newRow(refresh) << refresh << "Actualiser la liste";
    }

    void glyphButtonsSayWhatTheyDo()
    {
        QFETCH(QString, button);
        QFETCH(QString, text);
        openWindow();
        auto *control = m_window->findChild<QPushButton *>(button);
        // With no caption on the button, the tool tip and the accessible name are the only words
        // that tell a user or a screen reader what it does.
        QVERIFY(control->text().isEmpty());
        QCOMPARE(control->toolTip(), text);
        QCOMPARE(control->accessibleName(), text);
    }

    // The designed font when fonts-wine is installed, else the system's sans-serif; each caption
    // fits.
    void captionsFitTheirControls()
    {
        openWindow();
        const QString expected = QFile::exists(designedFontFile)
                ? QStringLiteral("MS Sans Serif")
                : QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
        QCOMPARE(QFontInfo(m_window->font()).family(), expected);
        const QList<QWidget *> controls =
                m_window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        int captions = 0;
        for (QWidget *control : controls) {
            QString text;
            int room = 0;
            if (auto *label = qobject_cast<QLabel *>(control)) {
                text = label->text();
                room = label->contentsRect().width();
            } else if (auto *button = qobject_cast<QPushButton *>(control)) {
                text = button->text();
                QStyleOptionButton option;
                // The style needs the button's present state to work out its contents rectangle,
                // which leaves out the frame and so is narrower than the button itself.
                option.initFrom(button);
                room = button->style()
                               ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
                               .width();
            }
            // Glyph buttons and controls that are neither label nor button end up here with an
            // empty text and are not counted.
            if (text.isEmpty())
                continue;
            ++captions;
            QCOMPARE(QFontInfo(control->font()).family(), expected);
            const int width = QFontMetrics(control->font()).horizontalAdvance(text);
            QVERIFY2(width <= room,
                     qPrintable(QStringLiteral("%1: %2 pixels of text in %3")
                                        .arg(text)
                                        .arg(width)
                                        .arg(room)));
        }
        // Three labels and Button1 to Button3. The count keeps the test from passing because the
        // loop skipped everything.
        QCOMPARE(captions, 6);
    }

    // The window is on screen, with its columns and the busy cursor, before the start-up listing.
    void windowIsPaintedBeforeTheStartUpListing()
    {
        saveFolder(folderWithPhotos());
        struct FirstPaint : QObject
        {
            // Records the state at the window's first paint. The starting values of -1 cannot come
            // from a real count, so they would show that no paint was seen.
            bool seen = false;
            int columns = -1;
            int rows = -1;
            bool busy = false;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                auto *form = qobject_cast<TForm1 *>(watched);
                // Installed on the application, the filter sees the events of every object, so the
                // cast narrows them to the window itself and leaves out its child controls. Later
                // paints must not overwrite the first one, when the list is still empty.
                if (!seen && form && event->type() == QEvent::Paint) {
                    seen = true;
                    columns = form->ListeImage->Columns().Count();
                    rows = form->ListeImage->Items().Count();
                    busy = QApplication::overrideCursor()
                            && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
                }
                return false;
            }
        } firstPaint;
        qApp->installEventFilter(&firstPaint);
        // Built directly instead of through openWindow(), because the paint has to happen inside
        // the constructor: the filter is removed on the next line. Zero rows at that paint and
        // three rows now show that the listing came after it.
        TForm1 window;
        qApp->removeEventFilter(&firstPaint);
        QVERIFY(firstPaint.seen);
        QCOMPARE(firstPaint.columns, 2);
        QCOMPARE(firstPaint.rows, 0);
        QVERIFY(firstPaint.busy);
        QCOMPARE(window.ListeImage->Items().Count(), 3);
        // The busy cursor is an application-wide override, so one left in place would stay over
        // every window.
        QVERIFY(!QApplication::overrideCursor());
    }

    void enterInThePathBoxListsTheTypedFolder()
    {
        const QString chosen = makeFolder(QStringLiteral("choisi"));
        saveFolder(chosen);
        const QString typed = folderWithPhotos();
        openWindow();
        m_window->TxtPathImage->setFocus();
        m_window->TxtPathImage->setText(typed);
        QTest::keyClick(m_window->TxtPathImage, Qt::Key_Return);
        QCOMPARE(captions(m_window->ListeImage), QStringList({ "c.jpg", "b.jpg", "a.jpg" }));
        QCOMPARE(m_window->TxtPathImage->text(), typed);
        // The typed folder is listed but not saved: the settings still name the folder they held
        // before. Saving belongs to the folder dialog, see chooseFolder().
        QCOMPARE(TIniFile(settingsPath()).ReadString("Options", "PathImages", "?"), chosen);
        QVERIFY(m_errors.isEmpty());
    }

    // Every listing shows the arrow on "Date", newest first, even one that finds nothing.
    void sortArrowAfterEveryListing()
    {
        const QString photos = folderWithPhotos();
        const QString empty = makeFolder(QStringLiteral("vide"));
        saveFolder(photos);
        openWindow();
        TListView *list = m_window->ListeImage;
        const auto arrowIsNewestFirst = [list] {
            return list->header()->sortIndicatorSection() == 1
                    && list->header()->sortIndicatorOrder() == Qt::DescendingOrder;
        };
        QVERIFY(list->header()->isSortIndicatorShown());
        QVERIFY(arrowIsNewestFirst());
        for (const QString &folder : { empty, photos, QStringLiteral("/nulle/part") }) {
            // Moves the arrow to the name column first. Without this step the check below could
            // pass on the arrow left by the previous listing.
            list->OnColumnClick(list, list->Columns()[0]);
            QCOMPARE(list->header()->sortIndicatorSection(), 0);
            m_window->ShowListeImages(folder);
            QVERIFY2(arrowIsNewestFirst(), qPrintable(folder));
        }
    }

    void columnsGivenAtStartUp()
    {
        openWindow();
        TListView *photos = m_window->ListeImage;
        QCOMPARE(photos->Columns().Count(), 2);
        QCOMPARE(photos->Columns()[0]->Caption(), QStringLiteral("Nom du Cliché"));
        QCOMPARE(photos->Columns()[1]->Caption(), QStringLiteral("Date"));
        QCOMPARE(photos->Columns()[0]->Width(), 125);
        QCOMPARE(photos->Columns()[1]->Width(), 125);
        TListView *other = m_window->ListeImageVO;
        QCOMPARE(other->Columns().Count(), 3);
        QCOMPARE(other->Columns()[2]->Caption(), QStringLiteral("***"));
        QCOMPARE(other->Columns()[2]->Width(), 45);
        QCOMPARE(other->Items().Count(), 0);
    }

    void startUpListsTheSavedFolderNewestFirst()
    {
        const QString folder = folderWithPhotos();
        writeFile(folder + QStringLiteral("/notes.txt"), "texte");
        saveFolder(folder);
        openWindow();
        QCOMPARE(m_window->TxtPathImage->text(), folder);
        QCOMPARE(captions(m_window->ListeImage), QStringList({ "c.jpg", "b.jpg", "a.jpg" }));
        QVERIFY(!m_window->BtnSend->isEnabled());
        // One listing ran, and it found photos, so there is one sorter.
        QCOMPARE(sorterCount(m_window->ListeImage), 1);
        QVERIFY(m_errors.isEmpty());
    }

    void startUpWithNothingSaved_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("expectedPath");
        QTest::newRow("no settings file") << QString() << QString();
        QTest::newRow("folder gone") << "[Options]\r\nPathImages=/nulle/part/ici\r\n"
                                     << "/nulle/part/ici";
        QTest::newRow("other key only") << "[Options]\r\nAutre=1\r\n" << QString();
    }

    void startUpWithNothingSaved()
    {
        QFETCH(QString, settings);
        QFETCH(QString, expectedPath);
        // A null text means that no settings file is written at all, which differs from a file
        // that lacks the key. The missing folder keeps its path in the box, lists nothing and
        // reports no error.
        if (!settings.isNull())
            writeFile(settingsPath(), settings.toUtf8());
        openWindow();
        QCOMPARE(m_window->TxtPathImage->text(), expectedPath);
        if (!expectedPath.isEmpty())
            QCOMPARE(m_window->ListeImage->Items().Count(), 0);
        QVERIFY(!m_window->BtnSend->isEnabled());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    }

    void unsetTempUsesTheUserCacheFolder()
    {
        // With TEMP gone, the settings go to a "cliches" folder under the user's cache folder.
        // XDG_CACHE_HOME sends that into the test's own folder, so the real cache of the user
        // stays untouched. init() sets TEMP again for the next test.
        qunsetenv("TEMP");
        qputenv("XDG_CACHE_HOME", m_temp->filePath(QStringLiteral("cache")).toLocal8Bit());
        openWindow();
        QCOMPARE(m_window->SettingsFileName(),
                 m_temp->filePath(QStringLiteral("cache/cliches/TForm1.ini")));
        qunsetenv("XDG_CACHE_HOME");
    }

    void dateColumnShowsLocalDateAndTime()
    {
        const QString folder = makeFolder(QStringLiteral("dates"));
        // The content is not a JPEG, yet the file is listed without an error: the listing goes by
        // names and does not decode the photos.
        writeFile(folder + QStringLiteral("/mai.jpg"), "x",
                  QDateTime(QDate(2024, 5, 17), QTime(14, 23, 45)));
        writeFile(folder + QStringLiteral("/ancien.jpg"), "x",
                  QDateTime(QDate(1975, 3, 1), QTime(10, 0, 0)));
        writeFile(folder + QStringLiteral("/futur.jpg"), "x",
                  QDateTime(QDate(2150, 1, 2), QTime(8, 30, 1)));
        openWindow();
        m_window->ShowListeImages(folder);
        QVERIFY(m_errors.isEmpty());
        QCOMPARE(captions(m_window->ListeImage),
                 QStringList({ "futur.jpg", "mai.jpg", "ancien.jpg" }));
        // Seconds are shown rounded down to an even number: 08:30:01 becomes 08:30:00 here and
        // 14:23:45 becomes 14:23:44 below, while 10:00:00 stays. The years 2150 and 1975 come
        // through unchanged and sort correctly around 2024.
        QCOMPARE(m_window->ListeImage->Items()[0]->SubItems()[0],
                 QStringLiteral("02/01/2150 08:30:00"));
        QCOMPARE(m_window->ListeImage->Items()[1]->SubItems()[0],
                 QStringLiteral("17/05/2024 14:23:44"));
        QCOMPARE(m_window->ListeImage->Items()[2]->SubItems()[0],
                 QStringLiteral("01/03/1975 10:00:00"));
    }

    void whichEntriesAreListed_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<int>("sorters");
        // Only names ending in .jpg count, so neither "b.jpeg" nor "c.jpg.txt" matches, and a
        // listing without a match adds no sorter.
        QTest::newRow("no JPEG") << QStringList { "a.png", "b.jpeg", "c.jpg.txt" } << QStringList()
                                 << QStringList() << 0;
        // A folder whose name matches gets no row, but it does count as a match: the sorter is
        // added although the list stays empty.
        QTest::newRow("only a folder named like a JPEG")
                << QStringList() << QStringList { "dossier.jpg" } << QStringList() << 1;
        QTest::newRow("hidden and upper case")
                << QStringList { ".cachée.jpg", "GRAND.JPG", "Mixte.JpG" } << QStringList()
                << QStringList { ".cachée.jpg", "GRAND.JPG", "Mixte.JpG" } << 1;
        QTest::newRow("spaces, accents and quotes")
                << QStringList { "vue d'été.jpg", "\"cité\" 1.jpg", " blanc .jpg" }
                << QStringList { "sous dossier.jpg" }
                << QStringList { "vue d'été.jpg", "\"cité\" 1.jpg", " blanc .jpg" } << 1;
    }

    void whichEntriesAreListed()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, listed);
        QFETCH(int, sorters);
        const QString folder = makeFolder(QStringLiteral("mix"));
        // Each file is dated one hour after the one before it, so the dates rise in the order the
        // names are given. The list shows the newest first, which is why the expected names are
        // reversed below.
        QDateTime when = QDateTime::currentDateTime().addDays(-100);
        for (const QString &name : std::as_const(files)) {
            when = when.addSecs(3600);
            writeFile(folder + QLatin1Char('/') + name, "x", when);
        }
        for (const QString &name : std::as_const(folders))
            QVERIFY(QDir(folder).mkdir(name));
        openWindow();
        m_window->ShowListeImages(folder);
        QStringList expected = listed;
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(captions(m_window->ListeImage), expected);
        QCOMPARE(sorterCount(m_window->ListeImage), sorters);
        QVERIFY(!m_window->BtnSend->isEnabled());
        QVERIFY(m_errors.isEmpty());
    }

    void relistingRestoresNewestFirst()
    {
        const QString folder = folderWithPhotos();
        saveFolder(folder);
        openWindow();
        TListView *photos = m_window->ListeImage;
        photos->OnColumnClick(photos, photos->Columns()[0]);
        QCOMPARE(captions(photos), QStringList({ "a.jpg", "b.jpg", "c.jpg" }));
        QTest::mouseClick(m_window->BtnRefresh, Qt::LeftButton);
        QCOMPARE(captions(photos), QStringList({ "c.jpg", "b.jpg", "a.jpg" }));
        // The sorter of the start-up listing is still a child of the list and the refresh added a
        // second one.
        QCOMPARE(sorterCount(photos), 2);
        // The newest sorter answers the headers: a first click on "Date" sorts oldest first.
        photos->OnColumnClick(photos, photos->Columns()[1]);
        QCOMPARE(captions(photos), QStringList({ "a.jpg", "b.jpg", "c.jpg" }));
    }

    void selectingARowPreviewsIt()
    {
        saveFolder(folderWithPhotos());
        openWindow();
        // Row 2 holds the oldest photo, a.jpg, which is green. Enlarged to the preview it is 281
        // pixels wide and about 210 high, so the point (10, 10) lies well inside it.
        selectRow(m_window->ListeImage, 2);
        QVERIFY(decoded(m_window->ImageSelection));
        QVERIFY(m_errors.isEmpty());
        QVERIFY(m_window->BtnSend->isEnabled());
        QVERIFY(NearColour(pixelOf(m_window.get(), m_window->ImageSelection, { 10, 10 }),
                           Qt::green));

        // Selecting nothing is not a command to clear: the last picture stays and BtnSend remains
        // enabled.
        m_window->ListeImage->clearSelection();
        QVERIFY(m_window->BtnSend->isEnabled());
        QVERIFY(NearColour(pixelOf(m_window.get(), m_window->ImageSelection, { 10, 10 }),
                           Qt::green));
    }

    void previewFollowsTheDisplayRule_data()
    {
        QTest::addColumn<QSize>("photo");
        QTest::addColumn<QSize>("shown");
        // The photo is scaled to fit 281 by 217 with its proportions kept, and small photos are
        // enlarged too. 400 x 100 is limited by the width: 281 * 100 / 400 = 70. 100 x 300 is
        // limited by the height: 217 * 100 / 300 = 72. 60 x 40 is limited by the width: 281 * 40 /
        // 60 = 187.
        QTest::newRow("wide") << QSize(400, 100) << QSize(281, 70);
        QTest::newRow("tall") << QSize(100, 300) << QSize(72, 217);
        QTest::newRow("small, enlarged") << QSize(60, 40) << QSize(281, 187);
    }

    void previewFollowsTheDisplayRule()
    {
        QFETCH(QSize, photo);
        QFETCH(QSize, shown);
        const QString folder = makeFolder(QStringLiteral("rule"));
        writeFile(folder + QStringLiteral("/photo.jpg"), SolidJpeg(photo, Qt::magenta));
        openWindow();
        m_window->ShowListeImages(folder);
        selectRow(m_window->ListeImage, 0);
        QVERIFY(m_errors.isEmpty());
        QVERIFY(decoded(m_window->ImageSelection));
        const QImage shot = m_window->grab().toImage();
        const QPoint origin = m_window->ImageSelection->geometry().topLeft();
        // Just inside the far corner of the expected size and, below, just inside the near one:
        // both must show the photo, so it starts at the control's top left corner and is not
        // centred.
        QVERIFY(NearColour(shot.pixelColor(origin + QPoint(shown.width() - 3, shown.height() - 3)),
                           Qt::magenta));
        QVERIFY(NearColour(shot.pixelColor(origin + QPoint(2, 2)), Qt::magenta));
        // Two pixels past the photo's edge there must be no magenta, or it was drawn too large.
        // This is checked only in a direction the photo does not fill; for the tall one the point
        // is (74, 2).
        if (shown.width() < 281)
            QVERIFY(!NearColour(shot.pixelColor(origin + QPoint(shown.width() + 2, 2)), Qt::magenta,
                                60));
        if (shown.height() < 217)
            QVERIFY(!NearColour(shot.pixelColor(origin + QPoint(2, shown.height() + 2)),
                                Qt::magenta, 60));
    }

    void previewJoinsTheListedFolderNotTheTypedOne()
    {
        const QString folder = folderWithPhotos();
        saveFolder(folder);
        openWindow();
        // The path box now names an existing but empty folder. The preview still has to find
        // c.jpg, so the folder is the one that was listed, not the text in the box.
        m_window->TxtPathImage->setText(makeFolder(QStringLiteral("ailleurs")));
        selectRow(m_window->ListeImage, 0);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        QVERIFY(decoded(m_window->ImageSelection));
        QVERIFY(NearColour(pixelOf(m_window.get(), m_window->ImageSelection, { 10, 10 }),
                           Qt::blue));
    }

    void previewFailures_data()
    {
        QTest::addColumn<QString>("newCaption");
        QTest::addColumn<QByteArray>("replacement");
        QTest::addColumn<QString>("error");
        // Tells whether the error comes during the selection itself or only after the file was
        // read in the background.
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("caption edited to a missing file")
                << "absent.jpg" << QByteArray() << "absent.jpg" << false;
        // the extension needs no disk
        QTest::newRow("caption edited to another extension")
                << "c.png" << QByteArray() << "Extension de fichier image inconnue (.png)" << true;
        // A replacement of "-" means that c.jpg is deleted, an empty one that it is left alone;
        // other bytes are written over it.
        QTest::newRow("file deleted after listing")
                << QString() << QByteArray("-") << "c.jpg" << false;
        QTest::newRow("damaged header")
                << QString() << QByteArray("pas du tout un JPEG")
                << QStringLiteral("Erreur JPEG #%1.").arg(JERR_NO_SOI) << false;
    }

    void previewFailures()
    {
        QFETCH(QString, newCaption);
        QFETCH(QByteArray, replacement);
        QFETCH(QString, error);
        QFETCH(bool, atOnce);
        const QString folder = folderWithPhotos();
        saveFolder(folder);
        openWindow();
        selectRow(m_window->ListeImage, 2);
        QVERIFY(decoded(m_window->ImageSelection));
        QVERIFY(m_window->BtnSend->isEnabled());
        const QImage before = m_window->ImageSelection->grab().toImage();
        // Listing again disables BtnSend and selecting row 1 enables it again, so the state
        // checked at the end comes from this listing. The two pictures, green and then red, must
        // differ, which proves that comparing grabs can notice a changed preview.
        m_window->ShowListeImages(folder);
        selectRow(m_window->ListeImage, 1);
        QVERIFY(decoded(m_window->ImageSelection));
        QVERIFY(m_window->BtnSend->isEnabled());
        const QImage previewBefore = m_window->ImageSelection->grab().toImage();
        QVERIFY(before != previewBefore);

        if (!newCaption.isNull())
            m_window->ListeImage->Items()[0]->SetCaption(newCaption);
        // Row 0 is a neighbour of the selected row 1, so c.jpg may already have been read ahead. A
        // rendering kept from then must not hide that the file has since gone or changed.
        if (replacement == "-")
            QVERIFY(QFile::remove(folder + QStringLiteral("/c.jpg")));
        else if (!replacement.isEmpty())
            writeFile(folder + QStringLiteral("/c.jpg"), replacement);

        selectRow(m_window->ListeImage, 0);
        // Checked before the event loop runs again, so an error from the background read cannot
        // have arrived yet. An unknown extension is reported at once, the other cases give 0 here
        // and 1 after waiting.
        QCOMPARE(m_errors.size(), atOnce ? 1 : 0);
        QTRY_COMPARE(m_errors.size(), 1);
        QVERIFY(decoded(m_window->ImageSelection));
        // Gives a second report of the same failure time to arrive before the count is taken
        // again.
        QTest::qWait(50);
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(error), qPrintable(m_errors.first()));
        QCOMPARE(m_window->ImageSelection->grab().toImage(), previewBefore);
        QVERIFY(m_window->BtnSend->isEnabled());
    }

    // The photos of folderWithPhotos and, oldest, one whose header is not JPEG, on the last row.
    QString folderWithADamagedPhoto()
    {
        const QString folder = folderWithPhotos();
        writeFile(folder + QStringLiteral("/d.jpg"), "pas du tout un JPEG",
                  QDateTime::currentDateTime().addDays(-4));
        // Returns the path of the damaged file, not of the folder; callers get the folder back
        // through QFileInfo.
        return folder + QStringLiteral("/d.jpg");
    }

    // The file is read off the window's thread: the handler returns before the read, the
    // previous picture stays with the busy cursor meanwhile, and the load error comes once the
    // read ends, once, leaving BtnSend as it was.
    void loadErrorComesOnceWhenTheReadEnds()
    {
        const QString damaged = folderWithADamagedPhoto();
        saveFolder(QFileInfo(damaged).path());
        openWindow();
        const QImage before = m_window->ImageSelection->grab().toImage();
        TPhotoFileDouble files;
        // The file is held before its row is selected, so the read is sure to be stopped, however
        // quickly it starts.
        files.Hold(damaged);

        selectRow(m_window->ListeImage, 3);
        // From here on the read has begun and is stuck, so the checks that follow see the state in
        // between and do not depend on timing.
        QTRY_VERIFY(files.Waiting(damaged));
        QVERIFY(m_window->ImageSelection->Decoding());
        QTRY_COMPARE(m_window->ImageSelection->cursor().shape(), Qt::BusyCursor);
        QVERIFY(m_errors.isEmpty());
        QCOMPARE(m_window->ImageSelection->grab().toImage(), before);

        files.Release(damaged);
        QTRY_COMPARE(m_errors.size(), 1);
        QTest::qWait(50);
        QCOMPARE(m_errors, QStringList(QStringLiteral("Erreur JPEG #%1.").arg(JERR_NO_SOI)));
        // Nothing had been previewed in this window, so BtnSend was disabled before and a failed
        // load must not enable it.
        QVERIFY(!m_window->BtnSend->isEnabled());
        QVERIFY(!m_window->ImageSelection->Decoding());
        QCOMPARE(m_window->ImageSelection->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(m_window->ImageSelection->grab().toImage(), before);
    }

    void loadErrorOfAnAbandonedSelectionNeverComes()
    {
        const QString damaged = folderWithADamagedPhoto();
        saveFolder(QFileInfo(damaged).path());
        openWindow();
        TPhotoFileDouble files;
        files.Hold(damaged);
        selectRow(m_window->ListeImage, 3);
        QTRY_VERIFY(files.Waiting(damaged));

        // The read of the damaged file is still held while another row is chosen. The new photo
        // must appear without waiting for it. Row 0 has only row 1 beside it, so d.jpg is not
        // asked for again as a neighbour.
        selectRow(m_window->ListeImage, 0);
        QVERIFY(decoded(m_window->ImageSelection));
        files.Release(damaged);
        QTRY_VERIFY(!files.Waiting(damaged));
        // The abandoned read has ended, but its result may still be on the way to the window's
        // thread. The pause lets a wrongly delivered error arrive before the list is checked.
        QTest::qWait(100);

        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        QVERIFY(m_window->BtnSend->isEnabled());
        QVERIFY(NearColour(pixelOf(m_window.get(), m_window->ImageSelection, { 10, 10 }),
                           Qt::blue));
    }

    void neighbourRowsAreReadAhead()
    {
        saveFolder(folderWithPhotos());
        openWindow();
        // The middle row is the only one with a neighbour on both sides, so one selection is
        // enough to have all three photos read.
        selectRow(m_window->ListeImage, 1);
        QVERIFY(decoded(m_window->ImageSelection));
        // The three photos have one size: the shown one's preview fits its neighbours.
        const auto fileOfRow = [this](int row) {
            // The path box can serve here because it still holds the folder that was listed at
            // start-up.
            return m_window->TxtPathImage->text() + QLatin1Char('/')
                    + m_window->ListeImage->Items()[row]->Caption();
        };
        QVERIFY(QTest::qWaitFor([&] {
            return CachedRendering(fileOfRow(0), *m_window->ImageSelection)
                    && CachedRendering(fileOfRow(2), *m_window->ImageSelection);
        }));

        for (const int row : { 0, 1, 2 }) {
            const QString file = fileOfRow(row);
            // Holding the pointer keeps the rendering alive, so a newly made one cannot happen to
            // get the same address. Equal pointers below therefore mean that the preview used the
            // cached rendering and did not decode the file again.
            const std::shared_ptr<const TRendering> cached =
                    CachedRendering(file, *m_window->ImageSelection);
            QVERIFY2(cached, qPrintable(file));
            selectRow(m_window->ListeImage, row);
            QVERIFY(decoded(m_window->ImageSelection));
            QCOMPARE(m_window->ImageSelection->Rendering(), cached);
        }
        QVERIFY(NearColour(pixelOf(m_window.get(), m_window->ImageSelection, { 10, 10 }),
                           Qt::green));
        QVERIFY(m_errors.isEmpty());
    }

    void truncatedPhotoFailsOnceWhenDrawn()
    {
        const QString folder = makeFolder(QStringLiteral("abime"));
        const QByteArray whole = SolidJpeg({ 300, 200 }, Qt::cyan);
        // Half of the file keeps the header but loses part of the pixel data. Unlike a damaged
        // header, this lets the load succeed and BtnSend be enabled; the failure appears once the
        // pixels are decoded.
        writeFile(folder + QStringLiteral("/coupee.jpg"), whole.left(whole.size() / 2));
        openWindow();
        m_window->ShowListeImages(folder);
        selectRow(m_window->ListeImage, 0);
        QTRY_VERIFY(m_window->BtnSend->isEnabled());
        // The window is drawn several times over the same broken picture. The error must not be
        // repeated with each drawing.
        m_window->grab();
        m_window->ImageSelection->repaint();
        m_window->grab();
        QTRY_COMPARE(m_errors.size(), 1);
        QTest::qWait(50);
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("Erreur JPEG #")),
                 qPrintable(m_errors.first()));
    }

    void refreshButtonsListTheTypedFolder_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("BtnRefresh") << "BtnRefresh";
        QTest::newRow("BtnSend") << "BtnSend";
        QTest::newRow("BtnDelete") << "BtnDelete";
        QTest::newRow("BtnDefault") << "BtnDefault";
    }

    void refreshButtonsListTheTypedFolder()
    {
        QFETCH(QString, button);
        const QString chosen = makeFolder(QStringLiteral("choisi"));
        saveFolder(chosen);
        const QString typed = folderWithPhotos();
        openWindow();
        QCOMPARE(m_window->ListeImage->Items().Count(), 0);
        m_window->TxtPathImage->setText(typed);
        auto *target = m_window->findChild<QPushButton *>(button);
        // BtnSend is disabled after a listing and a disabled button ignores clicks, so it is
        // enabled by hand to reach its command.
        target->setEnabled(true);
        QTest::mouseClick(target, Qt::LeftButton);
        QCOMPARE(captions(m_window->ListeImage), QStringList({ "c.jpg", "b.jpg", "a.jpg" }));
        // The listing disables BtnSend again, even when it was the button clicked.
        QVERIFY(!m_window->BtnSend->isEnabled());
        selectRow(m_window->ListeImage, 0);
        QVERIFY(m_errors.isEmpty());
        QCOMPARE(TIniFile(settingsPath()).ReadString("Options", "PathImages", "?"), chosen);

        // Acts as a restart: the new window reads the settings and shows the saved folder, not the
        // one that was merely typed and listed.
        openWindow();
        QCOMPARE(m_window->TxtPathImage->text(), chosen);
    }

    void chooseFolder()
    {
        const QString start = makeFolder(QStringLiteral("depart"));
        saveFolder(start);
        const QString photos = folderWithPhotos();
        openWindow();

        QString openedOn;
        // Starts as true, so the check for false below can pass only if the dialog's answer really
        // ran and wrote to it.
        bool newFolderOffered = true;
        answerFolderDialog(QString(), &openedOn, &newFolderOffered);
        QTest::mouseClick(m_window->BtnPathImage, Qt::LeftButton);
        QCOMPARE(openedOn, start);
        QVERIFY(!newFolderOffered);
        QCOMPARE(m_window->TxtPathImage->text(), start);
        QCOMPARE(TIniFile(settingsPath()).ReadString("Options", "PathImages", "?"), start);

        // The first round moves from the starting folder to the photos, the second chooses the
        // same folder again. The dialog of the second round must open on the folder chosen in the
        // first, which is checked after the loop.
        for (int time = 0; time < 2; ++time) {
            answerFolderDialog(photos, &openedOn);
            QTest::mouseClick(m_window->BtnPathImage, Qt::LeftButton);
            QCOMPARE(m_window->TxtPathImage->text(), photos);
            QCOMPARE(captions(m_window->ListeImage), QStringList({ "c.jpg", "b.jpg", "a.jpg" }));
            QCOMPARE(TIniFile(settingsPath()).ReadString("Options", "PathImages", "?"), photos);
        }
        QCOMPARE(openedOn, photos);
        QVERIFY(m_errors.isEmpty());

        openWindow();
        QCOMPARE(captions(m_window->ListeImage), QStringList({ "c.jpg", "b.jpg", "a.jpg" }));
    }

    // A Latin-1 folder chosen with the folder button is listed, each row previews its very
    // file, and the folder is saved as its bytes (in a TEMP that is Latin-1 too) and listed
    // again at the next start.
    void folderAndFileNamesThatAreNotUtf8()
    {
        // The byte E9 is an accented e in Latin-1 but is not valid UTF-8 here, so the names are
        // kept as raw bytes and go straight to the system calls. In such literals the character
        // after \xe9 must not be a hexadecimal digit, or it would become part of the escape.
        const QByteArray tempBytes = EncodeFileName(m_temp->path()) + "/r\xe9glages";
        QCOMPARE(mkdir(tempBytes.constData(), 0755), 0);
        qputenv("TEMP", tempBytes);
        const QByteArray folderBytes = EncodeFileName(m_temp->path()) + "/caf\xe9s";
        QCOMPARE(mkdir(folderBytes.constData(), 0755), 0);
        // The photos differ in shape as well as colour, 40 x 30, 30 x 40 and 20 x 20, so a wrong
        // file opened under a similar name is noticed twice.
        const QByteArray green = SolidJpeg({ 40, 30 }, Qt::green);
        const QByteArray blue = SolidJpeg({ 30, 40 }, Qt::blue);
        // A UTF-8 twin with other content: reading the names as Latin-1 would open it instead.
        const QList<QPair<QByteArray, QByteArray>> files = { { "caf\xe9.jpg", green },
                                                             { "\xe9t\xe9.jpg", blue },
                                                             { "caf\xc3\xa9.jpg",
                                                               SolidJpeg({ 20, 20 }, Qt::red) } };
        for (const auto &[name, content] : files) {
            const int descriptor =
                    ::open((folderBytes + "/" + name).constData(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(descriptor >= 0);
            QCOMPARE(::write(descriptor, content.constData(), size_t(content.size())),
                     ssize_t(content.size()));
            ::close(descriptor);
        }
        openWindow();
        // The decoded text has to turn back into the very same bytes after passing through the
        // dialog and the path box; the comparison after the click checks this.
        const QString folder = DecodeFileName(folderBytes);
        answerFolderDialog(folder);
        QTest::mouseClick(m_window->BtnPathImage, Qt::LeftButton);
        QCOMPARE(EncodeFileName(m_window->TxtPathImage->text()), folderBytes);
        QCOMPARE(m_window->ListeImage->Items().Count(), 3);
        for (int row = 0; row < 3; ++row) {
            // The files are written almost at the same moment, so their order in the list is not
            // relied on. Each row is recognised by the bytes of its name, and the UTF-8 twin only
            // has to be listed.
            const QByteArray name = EncodeFileName(m_window->ListeImage->Items()[row]->Caption());
            if (name == "caf\xc3\xa9.jpg")
                continue;
            selectRow(m_window->ListeImage, row);
            QVERIFY(decoded(m_window->ImageSelection));
            const QSize expected = name == "caf\xe9.jpg" ? QSize(40, 30) : QSize(30, 40);
            QCOMPARE(QSize(m_window->ImageSelection->Picture().Width(),
                           m_window->ImageSelection->Picture().Height()),
                     expected);
            QVERIFY2(NearColour(pixelOf(m_window.get(), m_window->ImageSelection, { 10, 10 }),
                                name == "caf\xe9.jpg" ? QColor(Qt::green) : QColor(Qt::blue)),
                     name.toPercentEncoding().constData());
        }
        QVERIFY(m_errors.isEmpty());

        QVERIFY(::access((tempBytes + "/TForm1.ini").constData(), R_OK) == 0);
        const int descriptor = ::open((tempBytes + "/TForm1.ini").constData(), O_RDONLY);
        QVERIFY(descriptor >= 0);
        char content[512];
        // The bytes read have no terminating zero, so the length is passed on when the content is
        // searched. Reading the raw file shows that the folder was stored byte for byte and not
        // converted to UTF-8.
        const ssize_t length = ::read(descriptor, content, sizeof content);
        ::close(descriptor);
        QVERIFY(QByteArray(content, int(length)).contains("PathImages=" + folderBytes));

        openWindow();
        QCOMPARE(EncodeFileName(m_window->TxtPathImage->text()), folderBytes);
        QCOMPARE(m_window->ListeImage->Items().Count(), 3);
        // The files are removed first, because rmdir takes only an empty folder.
        for (const auto &[name, content] : files)
            ::unlink((folderBytes + "/" + name).constData());
        ::rmdir(folderBytes.constData());
        ::unlink((tempBytes + "/TForm1.ini").constData());
        ::rmdir(tempBytes.constData());
    }

    void chooseFolderWithUnwritableSettings()
    {
        const QString saved = makeFolder(QStringLiteral("sauve"));
        saveFolder(saved);
        const QString photos = folderWithPhotos();
        openWindow();
        // A TEMP whose parent is a regular file cannot hold a settings file, even for root.
        const QString blocker = m_temp->filePath(QStringLiteral("fichier"));
        writeFile(blocker, "x");
        const QString unwritable = blocker + QStringLiteral("/temp");
        // The window is already open, so the change of TEMP shows that the settings file is
        // located again when the choice is saved.
        qputenv("TEMP", unwritable.toLocal8Bit());

        answerFolderDialog(photos);
        QTest::mouseClick(m_window->BtnPathImage, Qt::LeftButton);
        // The save fails but the chosen folder is listed all the same, and the one error names the
        // file that could not be written.
        QCOMPARE(captions(m_window->ListeImage), QStringList({ "c.jpg", "b.jpg", "a.jpg" }));
        QCOMPARE(m_errors,
                 QStringList { QStringLiteral("Impossible d'écrire dans ") + unwritable
                               + QStringLiteral("/TForm1.ini.") });

        qputenv("TEMP", m_temp->path().toLocal8Bit());
        // With TEMP restored, a restart still finds the earlier folder: the failed save left the
        // old settings as they were.
        openWindow();
        QCOMPARE(m_window->TxtPathImage->text(), saved);
    }

    // Folders that the settings file would give back changed unless written quoted; a relative
    // path is the only one that can begin with a quote.
    void startUpListsASavedFolderWithBlanksOrQuotes_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("trailing blank") << "Photos 2024 ";
        QTest::newRow("trailing tab") << "Photos\t";
        QTest::newRow("leading blank") << " Photos";
        QTest::newRow("between double quotes") << "\"Photos\"";
        QTest::newRow("between single quotes") << "'Photos'";
        QTest::newRow("quote and blank") << "'Photos' ";
    }

    void startUpListsASavedFolderWithBlanksOrQuotes()
    {
        QFETCH(QString, folder);
        const QString working = QDir::currentPath();
        // Puts the working folder back however the test ends, also after a failed check. Other
        // tests would otherwise run from a temporary folder that is about to be deleted.
        const auto restore = qScopeGuard([&working] { QDir::setCurrent(working); });
        QVERIFY(QDir::setCurrent(m_temp->path()));
        // A decoy with the plain name and another photo. Had the blanks or quotes been lost on the
        // way through the settings file, the window would list autre.jpg, or nothing, instead of
        // cliche.jpg.
        makeFolder(QStringLiteral("Photos"));
        writeFile(m_temp->filePath(QStringLiteral("Photos/autre.jpg")),
                  SolidJpeg({ 40, 30 }, Qt::red));
        makeFolder(folder);
        writeFile(m_temp->filePath(folder + QStringLiteral("/cliche.jpg")),
                  SolidJpeg({ 40, 30 }, Qt::green));

        // The relative name is saved, not the full path, which would begin with a slash and so
        // never with a quote or a blank. It resolves because the working folder is now the test's
        // own.
        saveFolder(folder);
        openWindow();
        QCOMPARE(m_window->TxtPathImage->text(), folder);
        QCOMPARE(captions(m_window->ListeImage), QStringList { "cliche.jpg" });
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    }
};

// Supplies main() with the application object that the windows need. The generated file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
