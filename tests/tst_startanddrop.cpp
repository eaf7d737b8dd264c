// SPDX-License-Identifier: MIT
// A folder or a photo given to the window at start (the command line's path) or dropped on it:
// the folder is listed, the photo's folder listed and the photo selected (or, when the list does
// not show it, previewed all the same), the keys given to the list, nothing saved.
#include "mainwindow/TForm1.h"
#include "support/Files.h"
#include "support/MainWindow.h"
#include "support/Pictures.h"
#include "support/LocalHttpServer.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/FileNames.h"
#include "toolkit/Forms.h"
#include "toolkit/IdHTTP.h"
#include "toolkit/IniFiles.h"
#include "toolkit/JPEG.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>

namespace {

// Folder and photo names that are not UTF-8: "café" and "été.jpg" in Latin-1.
const QByteArray latin1Folder = "caf\xe9";
const QByteArray latin1Photo = "\xe9t\xe9.jpg";

// Written through the system with the path's own bytes, `age` days old.
void writeFile(const QByteArray &path, const QByteArray &bytes, int age)
{
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(file >= 0, path.constData());
    QCOMPARE(::write(file, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(file);
    const qint64 when = QDateTime::currentDateTime().addDays(-age).toSecsSinceEpoch();
    const timeval times[2] = { { when, 0 }, { when, 0 } };
    QCOMPARE(::utimes(path.constData(), times), 0);
}

QUrl fileUrl(const QByteArray &path)
{
    return QUrl(QStringLiteral("file://") + QString::fromLatin1(path.toPercentEncoding("/")));
}

} // namespace

class TestStartAndDrop : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<TForm1> m_window;
    QStringList m_errors;
    QByteArray m_settings;

    QByteArray root() const { return EncodeFileName(m_temp->path()); }
    QString path(const QByteArray &relative) const
    {
        return DecodeFileName(root() + '/' + relative);
    }

    // The saved folder holds one old photo; "photos" three (c newest, then b, then a), a
    // ".jpeg" and a ".JPEG" photo that the list does not show, and a text file; the Latin-1
    // folder one photo.
    void makeFolders()
    {
        for (const QByteArray &folder : { QByteArray("sauve"), QByteArray("photos"), latin1Folder })
            QCOMPARE(::mkdir(root() + '/' + folder, 0755), 0);
        writeFile(root() + "/sauve/ancienne.jpg", SolidJpeg({ 40, 30 }, Qt::yellow), 30);
        writeFile(root() + "/photos/a.jpg", SolidJpeg({ 40, 30 }, Qt::green), 3);
        writeFile(root() + "/photos/b.jpg", SolidJpeg({ 40, 30 }, Qt::red), 2);
        writeFile(root() + "/photos/c.jpg", SolidJpeg({ 40, 30 }, Qt::blue), 1);
        writeFile(root() + "/photos/d.jpeg", SolidJpeg({ 40, 30 }, Qt::magenta), 0);
        writeFile(root() + "/photos/E.JPEG", SolidJpeg({ 40, 30 }, Qt::darkYellow), 0);
        writeFile(root() + "/photos/notes.txt", "texte", 0);
        writeFile(root() + '/' + latin1Folder + '/' + latin1Photo, SolidJpeg({ 40, 30 }, Qt::cyan),
                  5);
    }

    QString settingsPath() const { return m_temp->filePath(QStringLiteral("TForm1.ini")); }

    QByteArray settingsBytes() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void openWindow(const QString &startPath = QString())
    {
        m_window = OpenMainWindow(startPath);
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // The state a folder or photo should leave: the listed folder, its rows, the selection, the
    // preview (an invalid colour for the placeholder, BtnSend then disabled) and the error boxes.
    void expectShown(const QString &folder, const QStringList &rows, const QString &selected,
                     const QColor &preview, const QStringList &errors = {})
    {
        QCOMPARE(m_window->TxtPathImage->text(), folder);
        QCOMPARE(RowCaptions(m_window->ListeImage), rows);
        QCOMPARE(SelectedCaption(m_window->ListeImage), selected);
        QTRY_COMPARE(m_window->BtnSend->isEnabled(), preview.isValid());
        if (preview.isValid())
            QTRY_VERIFY(NearColour(m_window->ImageSelection->grab().toImage().pixelColor(2, 2),
                                   preview));
        QCOMPARE(m_errors, errors);
        m_errors.clear();
        QCOMPARE(settingsBytes(), m_settings);
    }

    // The list has the keys: Down selects the row after the selected one, or the first.
    void expectDownSelects(const QString &next)
    {
        QCOMPARE(QApplication::focusWidget(), m_window->ListeImage);
        QTest::keyClick(m_window->ListeImage, Qt::Key_Down);
        QCOMPARE(SelectedCaption(m_window->ListeImage), next);
    }

    // Drags `data` over the window and drops it, as the window system delivers them.
    bool dragAndDrop(const QMimeData &data)
    {
        const QPoint centre = m_window->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &drop);
        return true;
    }

    static void addShownColumns()
    {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QColor>("preview");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QString>("afterDown");
    }

private slots:
    void initTestCase()
    {
        RegisterJPEGImage();
        TApplication::SetErrorBoxPresenter(
                [this](const QString &, const QString &text) { m_errors << text; });
    }

    void init()
    {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        qputenv("TEMP", m_temp->path().toLocal8Bit());
        makeFolders();
        TIniFile(settingsPath())
                .WriteString(QStringLiteral("Options"), QStringLiteral("PathImages"),
                             path("sauve"));
        m_settings = settingsBytes();
        m_errors.clear();
    }

    void cleanup()
    {
        CloseMainWindow(m_window);
        // QTemporaryDir cannot remove names that are not UTF-8
        ::unlink(root() + '/' + latin1Folder + '/' + latin1Photo);
        ::rmdir(root() + '/' + latin1Folder);
    }

    void startPath_data()
    {
        QTest::addColumn<QByteArray>("given");
        addShownColumns();
        const QStringList photos = { "c.jpg", "b.jpg", "a.jpg" };
        const QStringList none;
        const QStringList unknownFormat = { "Extension de fichier image inconnue (.txt)" };
        QTest::newRow("folder") << QByteArray("photos") << QByteArray("photos") << photos
                                << QString() << QColor() << none << "c.jpg";
        QTest::newRow("photo") << QByteArray("photos/b.jpg") << QByteArray("photos") << photos
                               << "b.jpg" << QColor(Qt::red) << none << "a.jpg";
        QTest::newRow(".jpeg photo, not listed")
                << QByteArray("photos/d.jpeg") << QByteArray("photos") << photos << QString()
                << QColor(Qt::magenta) << none << "c.jpg";
        QTest::newRow(".JPEG photo, not listed")
                << QByteArray("photos/E.JPEG") << QByteArray("photos") << photos << QString()
                << QColor(Qt::darkYellow) << none << "c.jpg";
        QTest::newRow("not a photo") << QByteArray("photos/notes.txt") << QByteArray("photos")
                                     << photos << QString() << QColor() << unknownFormat << "c.jpg";
        QTest::newRow("missing folder")
                << QByteArray("disparu") << QByteArray("disparu") << QStringList() << QString()
                << QColor() << none << QString();
    }

    // Instead of the saved folder, never saved.
    void startPath()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, folder);
        QFETCH(QStringList, rows);
        QFETCH(QString, selected);
        QFETCH(QColor, preview);
        QFETCH(QStringList, errors);
        QFETCH(QString, afterDown);
        openWindow(path(given));
        expectShown(path(folder), rows, selected, preview, errors);
        expectDownSelects(afterDown);
    }

    // The folder's path is under PATH_MAX, the photo's full path over it.
    void startOnAPhotoPastPathMax()
    {
        QByteArray deep;
        MakeFolderNearPathMax(root(), 1, &deep);
        const QByteArray name = QByteArray(240, 'p') + ".jpg";
        WriteFileIn(deep, name, SolidJpeg({ 40, 30 }, Qt::blue), QDateTime::currentDateTime());
        WriteFileIn(deep, "older.jpg", SolidJpeg({ 40, 30 }, Qt::red),
                    QDateTime::currentDateTime().addDays(-1));
        QVERIFY(deep.size() + 1 + name.size() > PATH_MAX);

        openWindow(DecodeFileName(deep + '/' + name));
        expectShown(DecodeFileName(deep), { QString::fromLatin1(name), "older.jpg" },
                    QString::fromLatin1(name), QColor(Qt::blue));
        expectDownSelects("older.jpg");
        RemoveFileIn(deep, name);
    }

    void noStartPathListsTheSavedFolder()
    {
        openWindow();
        expectShown(path("sauve"), { "ancienne.jpg" }, QString(), QColor());
    }

    void drop_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("accepted");
        addShownColumns();
        const QStringList photos = { "c.jpg", "b.jpg", "a.jpg" };
        const QByteArray saved = "sauve";
        const QStringList savedRows = { "ancienne.jpg" };
        const QStringList none;
        const QStringList unknownFormat = { "Extension de fichier image inconnue (.txt)" };

        QTest::newRow("folder") << QList<QUrl> { QUrl() } << true << QByteArray("photos") << photos
                                << QString() << QColor() << none << "c.jpg";
        QTest::newRow("photo") << QList<QUrl> { QUrl(QStringLiteral("c.jpg")) } << true
                               << QByteArray("photos") << photos << "c.jpg" << QColor(Qt::blue)
                               << none << "b.jpg";
        QTest::newRow("photo, not listed")
                << QList<QUrl> { QUrl(QStringLiteral("d.jpeg")) } << true << QByteArray("photos")
                << photos << QString() << QColor(Qt::magenta) << none << "c.jpg";
        QTest::newRow("several: the first counts")
                << QList<QUrl> { QUrl(QStringLiteral("a.jpg")), QUrl(QStringLiteral("../sauve")) }
                << true << QByteArray("photos") << photos << "a.jpg" << QColor(Qt::green) << none
                << "a.jpg";
        QTest::newRow("not a photo")
                << QList<QUrl> { QUrl(QStringLiteral("notes.txt")) } << true << QByteArray("photos")
                << photos << QString() << QColor() << unknownFormat << "c.jpg";
        QTest::newRow("web address first")
                << QList<QUrl> { QUrl(QStringLiteral("http://example.org/c.jpg")), QUrl() } << false
                << saved << savedRows << QString() << QColor() << none << QString();
        QTest::newRow("text, no address") << QList<QUrl>() << false << saved << savedRows
                                          << QString() << QColor() << none << QString();
    }

    // Dropped items are given relative to "photos" (an empty address is "photos" itself).
    void drop()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, folder);
        QFETCH(QStringList, rows);
        QFETCH(QString, selected);
        QFETCH(QColor, preview);
        QFETCH(QStringList, errors);
        QFETCH(QString, afterDown);
        openWindow();
        // The keys are elsewhere before the drop.
        m_window->TxtPathImage->setFocus();
        const QUrl photos = QUrl::fromLocalFile(path("photos") + QLatin1Char('/'));
        QList<QUrl> resolved;
        for (const QUrl &url : std::as_const(urls))
            resolved << (url.isRelative() ? photos.resolved(url) : url);
        QMimeData data;
        data.setUrls(resolved);
        if (resolved.isEmpty())
            data.setText(path("photos"));

        QCOMPARE(dragAndDrop(data), accepted);
        expectShown(path(folder), rows, selected, preview, errors);
        if (accepted)
            expectDownSelects(afterDown);
        else
            QCOMPARE(QApplication::focusWidget(), m_window->TxtPathImage);
    }

    // A path's bytes reach the window whole, from the start path or from a dropped address's
    // percent-encoded bytes, even when they are not UTF-8.
    void pathsThatAreNotUtf8ReachTheWindowWhole()
    {
        const QString photo = path(latin1Folder + '/' + latin1Photo);
        openWindow(photo);
        QCOMPARE(m_window->TxtPathImage->text(), path(latin1Folder));

        openWindow();
        QMimeData data;
        data.setUrls({ fileUrl(EncodeFileName(photo)) });
        QVERIFY(dragAndDrop(data));
        QCOMPARE(m_window->TxtPathImage->text(), path(latin1Folder));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    }

    // Dropped on any control, the items reach the window: none of them takes drops itself.
    void controlsLeaveDropsToTheWindow()
    {
        openWindow();
        QVERIFY(m_window->acceptDrops());
        const QList<QWidget *> controls = m_window->findChildren<QWidget *>();
        for (const QWidget *control : controls)
            QVERIFY2(!control->acceptDrops(),
                     qPrintable(control->objectName() + QLatin1Char(' ')
                                + QLatin1String(control->metaObject()->className())));
    }

    // While the download waits, a drop is ignored like a click; afterwards it works again.
    void dropDuringADownloadIsIgnored()
    {
        LocalHttpServer server;
        LocalHttpServer::Response stall;
        stall.ending = LocalHttpServer::Ending::Stall;
        server.enqueue(stall);
        qputenv("CLICHES_SAMPLE_HOST", server.hostAndPort().toLatin1());
        openWindow();
        m_window->IdHTTP1->ReadTimeout = 500;
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(path("photos")) });
        bool acceptedDuringDownload = true;
        QTimer::singleShot(100, m_window.get(),
                           [&] { acceptedDuringDownload = dragAndDrop(data); });
        QTest::mouseClick(m_window->Button3, Qt::LeftButton);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(m_errors.size(), 1);
        m_errors.clear();
        QVERIFY(!acceptedDuringDownload);
        expectShown(path("sauve"), { "ancienne.jpg" }, QString(), QColor());

        QVERIFY(dragAndDrop(data));
        expectShown(path("photos"), { "c.jpg", "b.jpg", "a.jpg" }, QString(), QColor());
    }
};

QTEST_MAIN(TestStartAndDrop)
#include "tst_startanddrop.moc"
