// SPDX-License-Identifier: MIT
// What assistive technologies are told about the window: each control's role and name, the
// picture controls as images named after the file shown, and the error box's text.
#include "mainwindow/TForm1.h"
#include "support/MainWindow.h"
#include "support/Pictures.h"
#include "toolkit/Accessibility.h"
#include "toolkit/Classes.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/IniFiles.h"
#include "toolkit/JPEG.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Opens the real main window on a temporary photo folder and reads roles, names and positions
// through Qt's accessibility interfaces. For each test, init makes a new directory and points TEMP
// at it, openWindowOn writes the ini file there before it makes the window, and cleanup closes the
// window. The error box presenter is shared by the whole program: here it turns an error box into
// a failure, except in the one test that needs the real box and then puts the presenter back.
QAccessibleInterface *accessibleOf(QObject *object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QString accessibleName(QObject *object)
{
    // The object must have an interface, as the result is used without a check for null.
    return accessibleOf(object)->text(QAccessible::Name);
}

// A failed check marks the test as failed but returns only from this function; the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Each data row runs as a test of its own, with its own init and cleanup, so no window or folder
// is carried over from one row to the next.
class TestAccessibility : public QObject
{
    Q_OBJECT

private:
    // Declared before the window, so it is destroyed after it. Replacing it in init deletes the
    // directory of the test before.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<TForm1> m_window;

    // Holds exactly one photo, which previewIsNamedAfterTheFileShown counts on. The accents and
    // the space in both names must come through to the accessible name unchanged.
    QString photoFolder()
    {
        const QString folder = m_temp->filePath(QStringLiteral("Été 2019"));
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/Plage à Étretat.jpg"), SolidJpeg({ 40, 30 }, Qt::blue));
        return folder;
    }

    void openWindowOn(const QString &folder)
    {
        // The folder reaches the window by the ini file and not by the start path, so this must be
        // written before the window is made.
        TIniFile(m_temp->filePath(QStringLiteral("TForm1.ini")))
                .WriteString(QStringLiteral("Options"), QStringLiteral("PathImages"), folder);
        m_window = OpenMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

private slots:
    void initTestCase()
    {
        // QFAIL returns only from the lambda: the test is marked as failed, but the code that
        // raised the error runs on.
        TApplication::SetErrorBoxPresenter(
                [](const QString &, const QString &text) { QFAIL(qPrintable(text)); });
    }

    void init()
    {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        qputenv("TEMP", m_temp->path().toLocal8Bit());
    }

    // Runs after pictureNames too, which opens no window, so CloseMainWindow is then handed an
    // empty pointer.
    void cleanup() { CloseMainWindow(m_window); }

    // The first column is the object name by which the test finds the control. An empty name is an
    // expectation as well: a picture control with nothing to name must say nothing.
    void rolesAndNamesOfTheControls_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("TxtPathImage")
                << "TxtPathImage" << QAccessible::EditableText << "Dossier des clichés";
        QTest::newRow("ListeImage") << "ListeImage" << QAccessible::Tree << "Clichés du dossier";
        QTest::newRow("ListeImageVO") << "ListeImageVO" << QAccessible::Tree << "Liste VO";
        QTest::newRow("LbPathImage") << "LbPathImage" << QAccessible::StaticText << "LbPathImage";
        QTest::newRow("LbListeImage")
                << "LbListeImage" << QAccessible::StaticText << "LbListeImage";
        QTest::newRow("LbImageVO") << "LbImageVO" << QAccessible::StaticText << "LbImageVO";
        QTest::newRow("Button1") << "Button1" << QAccessible::Button << "Button1";
        QTest::newRow("Button2") << "Button2" << QAccessible::Button << "Button2";
        QTest::newRow("Button3") << "Button3" << QAccessible::Button << "Button3";
        QTest::newRow("BtnPathImage")
                << "BtnPathImage" << QAccessible::Button << "Choisir le dossier des clichés";
        QTest::newRow("BtnRefresh") << "BtnRefresh" << QAccessible::Button << "Actualiser la liste";
        QTest::newRow("BtnSend") << "BtnSend" << QAccessible::Button << "Actualiser la liste";
        QTest::newRow("BtnDelete") << "BtnDelete" << QAccessible::Button << "Actualiser la liste";
        QTest::newRow("BtnDefault") << "BtnDefault" << QAccessible::Button << "Actualiser la liste";
        // the preview shows the placeholder at start
        QTest::newRow("ImageSelection") << "ImageSelection" << QAccessible::Graphic << "";
        QTest::newRow("ImageNoPhoto") << "ImageNoPhoto" << QAccessible::Graphic << "";
        QTest::newRow("ImageVO") << "ImageVO" << QAccessible::Graphic << "";
        QTest::newRow("ImageMini") << "ImageMini" << QAccessible::Graphic << "";
        QTest::newRow("AImage") << "AImage" << QAccessible::Graphic << "";
    }

    void rolesAndNamesOfTheControls()
    {
        QFETCH(QString, control);
        QFETCH(QAccessible::Role, role);
        QFETCH(QString, name);
        openWindowOn(photoFolder());
        // Only direct children are searched, so a control moved into a container inside the window
        // fails here as not found, and the parent check at the end holds for the rest.
        auto *widget = m_window->findChild<QWidget *>(control, Qt::FindDirectChildrenOnly);
        QVERIFY2(widget, qPrintable(control));
        QAccessibleInterface *accessible = accessibleOf(widget);
        QVERIFY(accessible && accessible->isValid());
        QCOMPARE(accessible->role(), role);
        QCOMPARE(accessible->text(QAccessible::Name), name);
        // Accessible rectangles are in screen coordinates, hence mapToGlobal. A hidden control is
        // checked for its role, name and parent alone.
        if (widget->isVisible())
            QCOMPARE(accessible->rect(), QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
        QCOMPARE(accessible->parent()->object(), m_window.get());
    }

    // A label's caption would become the name of the control it is the buddy of.
    void noLabelNamesAnotherControl()
    {
        openWindowOn(photoFolder());
        const QList<QLabel *> labels = m_window->findChildren<QLabel *>();
        // Without this count the loop below would pass on a window that has no labels at all.
        QCOMPARE(labels.size(), 3);
        for (const QLabel *label : labels)
            QVERIFY2(!label->buddy(), qPrintable(label->objectName()));
    }

    void previewIsNamedAfterTheFileShown()
    {
        const QString folder = photoFolder();
        openWindowOn(folder);
        TImage *preview = m_window->ImageSelection;
        TListView *list = m_window->ListeImage;
        QCOMPARE(list->Items().Count(), 1);

        list->selectionModel()->setCurrentIndex(list->model()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect
                                                        | QItemSelectionModel::Rows);
        // Polled, because the photo may come to the preview some time after the selection. After
        // the click on BtnRefresh the name is read once, so it must be gone by the time the click
        // returns.
        QTRY_COMPARE(accessibleName(preview), QStringLiteral("Plage à Étretat.jpg"));

        // listing again puts the placeholder back, and with it no name
        QTest::mouseClick(m_window->BtnRefresh, Qt::LeftButton);
        QCOMPARE(accessibleName(preview), QString());
    }

    // The source column picks a branch in pictureNames; "file" matches none of them and keeps the
    // photo loaded first.
    void pictureNames_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::newRow("file") << "file"
                              << "Plage à Étretat.jpg";
        QTest::newRow("upper-case extension") << "upper"
                                              << "IMG_0001.JPG";
        QTest::newRow("program's resource") << "resource"
                                            << "";
        QTest::newRow("picture from memory") << "memory"
                                             << "";
        QTest::newRow("copy of a file's picture") << "copy"
                                                  << "Plage à Étretat.jpg";
        QTest::newRow("emptied") << "empty"
                                 << "";
    }

    // The name follows the picture held, whatever shows it.
    void pictureNames()
    {
        QFETCH(QString, source);
        QFETCH(QString, name);
        InstallAccessibleInterfaces(); // as the window does before its first control
        RegisterJPEGImage();
        const QString folder = photoFolder();
        const QString photo = folder + QStringLiteral("/Plage à Étretat.jpg");
        TImage image;
        // Each row starts with a named photo, so the rows that expect an empty name also show that
        // the old one does not linger.
        image.Picture().LoadFromFile(photo);
        if (source == QLatin1String("upper")) {
            writeFile(folder + QStringLiteral("/IMG_0001.JPG"), SolidJpeg({ 8, 8 }, Qt::red));
            image.Picture().LoadFromFile(folder + QStringLiteral("/IMG_0001.JPG"));
        } else if (source == QLatin1String("resource")) {
            image.Picture().LoadFromFile(QStringLiteral(":/mainwindow/NoPhoto.jpg"));
        } else if (source == QLatin1String("memory")) {
            TJPEGImage jpeg;
            TMemoryStream stream;
            stream.Write(SolidJpeg({ 8, 8 }, Qt::green));
            // The write leaves the position after the last byte; loading has to start from the
            // first.
            stream.SetPosition(0);
            jpeg.LoadFromStream(stream);
            image.Picture().Assign(&jpeg);
        } else if (source == QLatin1String("copy")) {
            TImage other;
            other.Picture().LoadFromFile(photo);
            // Emptied first: the control already has the expected name, and only the copy may
            // bring it back.
            image.Picture().Assign(nullptr);
            image.Picture().Assign(other.Picture());
        } else if (source == QLatin1String("empty")) {
            image.Picture().Assign(nullptr);
        }
        QCOMPARE(accessibleOf(&image)->role(), QAccessible::Graphic);
        QCOMPARE(accessibleName(&image), name);
    }

    // Controls made by Button1 keep their empty captions, so they have no names.
    void spawnedControlsHaveNoName()
    {
        openWindowOn(photoFolder());
        const QList<QWidget *> before =
                m_window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        QTest::mouseClick(m_window->Button1, Qt::LeftButton);
        // The new controls have no names to be found by, so they are what remains after taking
        // away the children there before the click.
        QList<QWidget *> spawned =
                m_window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
        spawned.erase(std::remove_if(spawned.begin(), spawned.end(),
                                     [&](QWidget *w) { return before.contains(w); }),
                      spawned.end());
        QCOMPARE(spawned.size(), 3);
        for (QWidget *control : spawned)
            QVERIFY2(accessibleName(control).isEmpty(), control->metaObject()->className());
    }

    // The standard error box reads out its message, not only its title.
    void errorBoxReadsItsText()
    {
        TApplication::SetErrorBoxPresenter(nullptr);
        QString role;
        QStringList texts;
        // ShowException does not return until the box is closed, so this is queued beforehand and
        // runs in the box's own event loop.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY2(box, "no error box is open");
            QAccessibleInterface *accessible = accessibleOf(box);
            role = QString::number(accessible->role());
            // The message may be given as the box's name, its value or the text of a label inside
            // it, so all of these are gathered in one list.
            texts << accessible->text(QAccessible::Name) << accessible->text(QAccessible::Value);
            for (int child = 0; child < accessible->childCount(); ++child) {
                if (accessible->child(child)->role() == QAccessible::StaticText)
                    texts << accessible->child(child)->text(QAccessible::Name);
            }
            // Closes the box and lets ShowException return. The findings are compared only
            // afterwards, since a failed comparison in here would return with the box still open.
            box->accept();
        });
        TApplication::ShowException(QStringLiteral("Erreur JPEG #53"));
        // Put back before the comparisons: a failing one leaves the test at once, and later tests
        // would run without the presenter.
        TApplication::SetErrorBoxPresenter(
                [](const QString &, const QString &text) { QFAIL(qPrintable(text)); });
        QCOMPARE(role, QString::number(QAccessible::AlertMessage));
        // The box adds the full stop: "Erreur JPEG #53" goes in and "Erreur JPEG #53." is read
        // out.
        QVERIFY2(texts.contains(QStringLiteral("Erreur JPEG #53.")),
                 qPrintable(texts.join(QLatin1String(" | "))));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
