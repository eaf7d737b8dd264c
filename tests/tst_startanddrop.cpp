// SPDX-License-Identifier: MIT
// A folder or a photo given to the window at start (the command line's path) or dropped on it:
// the folder is listed, the photo's folder listed and the photo selected, nothing saved.
#include "mainwindow/TForm1.h"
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

QStringList captions(TListView *list)
{
    QStringList result;
    for (int row = 0; row < list->Items().Count(); ++row)
        result << list->Items()[row]->Caption();
    return result;
}

QString selectedCaption(TListView *list)
{
    const TListItem *row = list->Selected();
    return row ? row->Caption() : QString();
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
    QString path(const QByteArray &relative) const { return DecodeFileName(root() + '/' + relative); }

    // The saved folder holds one old photo; "photos" three (c newest, then b, then a), a
    // ".jpeg" photo and a text file; the Latin-1 folder one photo.
    void makeFolders()
    {
        for (const QByteArray &folder : { QByteArray("sauve"), QByteArray("photos"), latin1Folder })
            QCOMPARE(::mkdir(root() + '/' + folder, 0755), 0);
        writeFile(root() + "/sauve/ancienne.jpg", SolidJpeg({ 40, 30 }, Qt::yellow), 30);
        writeFile(root() + "/photos/a.jpg", SolidJpeg({ 40, 30 }, Qt::green), 3);
        writeFile(root() + "/photos/b.jpg", SolidJpeg({ 40, 30 }, Qt::red), 2);
        writeFile(root() + "/photos/c.jpg", SolidJpeg({ 40, 30 }, Qt::blue), 1);
        writeFile(root() + "/photos/d.jpeg", SolidJpeg({ 40, 30 }, Qt::magenta), 0);
        writeFile(root() + "/photos/notes.txt", "texte", 0);
        writeFile(root() + '/' + latin1Folder + '/' + latin1Photo, SolidJpeg({ 40, 30 }, Qt::cyan), 5);
    }

    QString settingsPath() const { return m_temp->filePath(QStringLiteral("TForm1.ini")); }

    QByteArray settingsBytes() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void openWindow(const QString &startPath = QString())
    {
        m_window = std::make_unique<TForm1>(startPath);
        Form1 = m_window.get();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // The state a folder or photo should leave: the listed folder, its rows and the selection.
    void expectShown(const QString &folder, const QStringList &rows, const QString &selected,
                     const QColor &preview)
    {
        QCOMPARE(m_window->TxtPathImage->text(), folder);
        QCOMPARE(captions(m_window->ListeImage), rows);
        QCOMPARE(selectedCaption(m_window->ListeImage), selected);
        QTRY_COMPARE(m_window->BtnSend->isEnabled(), !selected.isEmpty());
        if (!selected.isEmpty())
            QTRY_VERIFY(NearColour(m_window->ImageSelection->grab().toImage().pixelColor(2, 2), preview));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        QCOMPARE(settingsBytes(), m_settings);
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
    }

private slots:
    void initTestCase()
    {
        RegisterJPEGImage();
        TApplication::SetErrorBoxPresenter([this](const QString &, const QString &text) { m_errors << text; });
    }

    void init()
    {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        qputenv("TEMP", m_temp->path().toLocal8Bit());
        makeFolders();
        TIniFile(settingsPath()).WriteString(QStringLiteral("Options"), QStringLiteral("PathImages"),
                                             path("sauve"));
        m_settings = settingsBytes();
        m_errors.clear();
    }

    void cleanup()
    {
        m_window.reset();
        Form1 = nullptr;
        // QTemporaryDir cannot remove names that are not UTF-8
        ::unlink(root() + '/' + latin1Folder + '/' + latin1Photo);
        ::rmdir(root() + '/' + latin1Folder);
    }

    void startPath_data()
    {
        QTest::addColumn<QByteArray>("given");
        addShownColumns();
        const QStringList photos = { "c.jpg", "b.jpg", "a.jpg" };
        QTest::newRow("folder") << QByteArray("photos") << QByteArray("photos") << photos << QString() << QColor();
        QTest::newRow("photo") << QByteArray("photos/b.jpg") << QByteArray("photos") << photos << "b.jpg" << QColor(Qt::red);
        QTest::newRow(".jpeg photo, not listed")
            << QByteArray("photos/d.jpeg") << QByteArray("photos") << photos << QString() << QColor();
        QTest::newRow("not a photo") << QByteArray("photos/notes.txt") << QByteArray("photos") << photos << QString() << QColor();
        QTest::newRow("missing folder") << QByteArray("disparu") << QByteArray("disparu") << QStringList() << QString() << QColor();
    }

    // Instead of the saved folder, never saved.
    void startPath()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, folder);
        QFETCH(QStringList, rows);
        QFETCH(QString, selected);
        QFETCH(QColor, preview);
        openWindow(path(given));
        expectShown(path(folder), rows, selected, preview);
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

        QTest::newRow("folder") << QList<QUrl> { QUrl() } << true << QByteArray("photos") << photos << QString() << QColor();
        QTest::newRow("photo") << QList<QUrl> { QUrl(QStringLiteral("c.jpg")) } << true << QByteArray("photos") << photos
                               << "c.jpg" << QColor(Qt::blue);
        QTest::newRow("several: the first counts")
            << QList<QUrl> { QUrl(QStringLiteral("a.jpg")), QUrl(QStringLiteral("../sauve")) } << true << QByteArray("photos")
            << photos << "a.jpg" << QColor(Qt::green);
        QTest::newRow("not a photo") << QList<QUrl> { QUrl(QStringLiteral("notes.txt")) } << true
                                     << QByteArray("photos") << photos << QString() << QColor();
        QTest::newRow("web address first")
            << QList<QUrl> { QUrl(QStringLiteral("http://example.org/c.jpg")), QUrl() } << false << saved
            << savedRows << QString() << QColor();
        QTest::newRow("text, no address") << QList<QUrl>() << false << saved << savedRows << QString() << QColor();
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
        openWindow();
        const QUrl photos = QUrl::fromLocalFile(path("photos") + QLatin1Char('/'));
        QList<QUrl> resolved;
        for (const QUrl &url : std::as_const(urls))
            resolved << (url.isRelative() ? photos.resolved(url) : url);
        QMimeData data;
        data.setUrls(resolved);
        if (resolved.isEmpty())
            data.setText(path("photos"));

        QCOMPARE(dragAndDrop(data), accepted);
        expectShown(path(folder), rows, selected, preview);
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
            QVERIFY2(!control->acceptDrops(), qPrintable(control->objectName() + QLatin1Char(' ')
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
        QTimer::singleShot(100, m_window.get(), [&] { acceptedDuringDownload = dragAndDrop(data); });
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
