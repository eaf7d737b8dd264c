// SPDX-License-Identifier: MIT
#include "toolkit/ExtCtrls.h"
#include "toolkit/FileNames.h"
#include "toolkit/Forms.h"
#include "toolkit/Graphics.h"
#include "toolkit/JPEG.h"
#include "toolkit/PhotoFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
// jpeglib.h uses FILE without including its header.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Qt Test cases for picture placement, the format registry, file reading with its limits and
// errors, and the control that paints the result. Helpers write the input files into one temporary
// directory, and a widget fixture grabs a parent window so that pixels can be compared with an
// expected colour. Slots run in declaration order, a _data slot feeding rows to the slot it is
// named after, with init and cleanup around every row. The directory lives as long as the test
// object, so files left by one test are still there for the next. Error boxes are collected as
// strings.
const QColor kBackground(255, 0, 255);

bool SaveJpeg(const QString &path, QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    // The format is named outright, so a path such as photo.png or photo still receives JPEG
    // bytes. The extension tests in loadErrors depend on that.
    return image.save(path, "JPG", 95);
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // An empty array still succeeds: open creates or truncates the file, and write returns 0,
    // which equals the size. Fixture::Empty relies on this.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray JpegBytes(QSize size, const QColor &color)
{
    // QImage leaves new pixels uninitialised, so fill must come before save.
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes;
}

// Written through the system call, with the name's own bytes: Qt's file classes would re-encode
// them.
bool WriteFileBytes(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A single write call: if the system takes fewer bytes than asked, the counts differ and the
    // helper reports failure instead of retrying.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // close stands first in the condition so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && written;
}

// A file of the given size that takes no room on the disk.
bool MakeSparseFile(const QString &path, qint64 size)
{
    const int fd = ::open(EncodeFileName(path).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // ftruncate extends the empty file without writing data; the added range reads back as zero
    // bytes.
    const bool sized = ::ftruncate(fd, off_t(size)) == 0;
    return ::close(fd) == 0 && sized;
}

// A listening Unix socket at path, open while the test runs.
int BindSocket(const QString &path)
{
    // Zero-initialising the address supplies the terminating zero that the memcpy below does not
    // copy.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = EncodeFileName(path);
    // Unix socket addresses hold a short fixed-size path. Using >= keeps one byte for the
    // terminator: a path of sizeof sun_path - 1 bytes is accepted, one byte more is refused with
    // -1.
    if (bytes.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed socket call leaves fd at -1, skips this branch and is returned as it is, so callers
    // have one failure value to test. On success the caller owns the descriptor and must close it.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// JPEG is lossy, so a solid colour may come back slightly changed. Every channel may differ by up
// to the tolerance, inclusive: with 6, a red of 249 passes for 255 and 248 does not.
bool Near(QRgb pixel, const QColor &expected, int tolerance = 6)
{
    return qAbs(qRed(pixel) - expected.red()) <= tolerance
            && qAbs(qGreen(pixel) - expected.green()) <= tolerance
            && qAbs(qBlue(pixel) - expected.blue()) <= tolerance;
}

QString Describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

QString OpenError(const QString &path, const QString &reason)
{
    // The two-argument form of arg replaces both markers in one pass, so a "%2" inside the path
    // would not be mistaken for the reason's marker.
    return QStringLiteral("Impossible d'ouvrir le fichier « %1 » : %2").arg(path, reason);
}

// A TImage on a parent whose background shows wherever the picture is not drawn.
struct Control
{
    explicit Control(QSize size, bool stretch = false, bool proportional = false)
    {
        // With the offset of (7, 5), the 20 extra pixels leave a margin of 13 on the right and 15
        // at the bottom, so the control is not clipped by its parent.
        parent.resize(size + QSize(20, 20));
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        // Magenta is not the colour of a photo in these tests, so a pixel of it means that the
        // control left the spot undrawn.
        palette.setColor(QPalette::Window, kBackground);
        parent.setPalette(palette);
        image->setGeometry(QRect(offset, size));
        image->SetStretch(stretch);
        image->SetProportional(proportional);
    }

    // The first drawing starts the decode; the next one shows its result.
    QImage Grab()
    {
        parent.grab();
        // The wait processes events, which lets the decode finish and report back. If it times
        // out, the null image returned here stands for failure.
        if (!QTest::qWaitFor([this] { return !image->Decoding(); }))
            return QImage();
        return parent.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // Takes coordinates relative to the control and shifts them to the parent's: At(shot, 150,
    // 100) reads pixel (157, 105) of the grab.
    QRgb At(QImage &shot, int x, int y) const { return shot.pixel(offset.x() + x, offset.y() + y); }

    // Must stay declared before image: members are initialised in declaration order, and image is
    // constructed with this widget as its parent. The parent also deletes the image, so no
    // explicit delete is needed.
    QWidget parent;
    TImage *image = new TImage(&parent);
    QPoint offset { 7, 5 };
};

// Counts paint events reaching the object it is installed on, which reveals a repaint without
// looking at pixels.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Returning false passes the event on, so the watched control still paints itself.
        return false;
    }
};

} // namespace

class TestPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void proportionalDestRect_data();
    void proportionalDestRect();
    void imageDestRect_data();
    void imageDestRect();

    void fileFormats_data();
    void fileFormats();
    void loadFromFile_data();
    void loadFromFile();
    void loadErrors_data();
    void loadErrors();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void readsTheWholeFile_data();
    void readsTheWholeFile();
    void readBuffersAreReusedWithoutChangingEarlierReads();
    void cancelledReadStopsBetweenChunks();

    void assignSharesTheGraphic();
    void assignFromAJpegTheControlOutlives();
    void changeRepaintsTheControl();
    void emptyPictureDrawsNothing();
    void formProperties();
    void formatsRegisteredWhileAWorkerLoads();

private:
    // Created with the test object, so the _data slots can already build expected messages from
    // its path, although they run before init.
    QTemporaryDir m_dir;
    // Texts of the error boxes raised during the current row, appended by the presenter that init
    // installs.
    QStringList m_boxes;
};

void TestPicture::initTestCase()
{
    // The format tests look up JPEG in a registry shared through static functions. The last test
    // calls this again many times, so repeating it must do no harm.
    RegisterJPEGImage();
}

void TestPicture::init()
{
    // A failed check in init makes Qt Test skip the row, so no test runs without its directory.
    QVERIFY(m_dir.isValid());
    m_boxes.clear();
    TApplication::SetErrorBoxPresenter(
            [this](const QString &, const QString &text) { m_boxes << text; });
}

void TestPicture::cleanup()
{
    // The presenter captures this, so it is taken down after every row and cannot outlive the test
    // object.
    TApplication::SetErrorBoxPresenter({});
}

void TestPicture::proportionalDestRect_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("expected");

    // Sizes are cut down to whole pixels, not rounded. For 4000 x 3000 the width binds: 281 * 3000
    // / 4000 = 210.75 gives 210. For 1300 x 1100 the full width would need a height of 237, so the
    // height binds: 217 * 1300 / 1100 = 256.45 gives 256.
    const QSize preview(281, 217);
    QTest::newRow("wide photo reduced") << QSize(4000, 3000) << preview << QSize(281, 210);
    QTest::newRow("wide photo reduced to the height")
            << QSize(1300, 1100) << preview << QSize(256, 217);
    QTest::newRow("tall photo reduced") << QSize(3000, 4000) << preview << QSize(162, 217);
    QTest::newRow("tall photo reduced to the width")
            << QSize(400, 500) << QSize(100, 217) << QSize(100, 125);
    QTest::newRow("square photo") << QSize(500, 500) << preview << QSize(217, 217);
    QTest::newRow("square photo in a tall client")
            << QSize(500, 500) << QSize(100, 300) << QSize(100, 100);
    QTest::newRow("small wide photo enlarged") << QSize(120, 90) << preview << QSize(281, 210);
    QTest::newRow("small tall photo enlarged") << QSize(30, 40) << preview << QSize(162, 217);
    QTest::newRow("same shape as the client") << QSize(562, 434) << preview << QSize(281, 217);
    // These two rows have whole-number answers, 305 / 61 = 5 giving 11 * 5 = 55, and 209 / 11 = 19
    // giving 3 * 19 = 57. A floating-point result just under the whole number would be cut to 54
    // or 56.
    QTest::newRow("exact quotient kept whole")
            << QSize(61, 11) << QSize(305, 209) << QSize(305, 55);
    QTest::newRow("exact product kept whole") << QSize(3, 11) << QSize(305, 209) << QSize(57, 209);
    QTest::newRow("one pixel") << QSize(1, 1) << preview << QSize(217, 217);
    // Extreme shapes may collapse to zero: 281 * 1 / 1000 is cut to 0. The expected size keeps
    // that 0 and is not raised to one pixel.
    QTest::newRow("one pixel high") << QSize(1000, 1) << preview << QSize(281, 0);
    QTest::newRow("one pixel wide") << QSize(1, 1000) << preview << QSize(0, 217);
    QTest::newRow("one-pixel client") << QSize(640, 480) << QSize(1, 1) << QSize(1, 0);
}

void TestPicture::proportionalDestRect()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, client);
    QFETCH(QSize, expected);

    QCOMPARE(ProportionalDestRect(picture, client), QRect(QPoint(0, 0), expected));
}

void TestPicture::imageDestRect_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<bool>("proportional");
    QTest::addColumn<QSize>("expected");

    // All rows share the 305 x 209 client set in imageDestRect. Without stretch or proportional
    // the picture keeps its own size, even when it exceeds the client.
    QTest::newRow("plain, larger than the client")
            << QSize(600, 400) << false << false << QSize(600, 400);
    QTest::newRow("plain, smaller") << QSize(100, 50) << false << false << QSize(100, 50);
    QTest::newRow("stretched fills the client")
            << QSize(100, 50) << true << false << QSize(305, 209);
    // Proportional alone reduces but does not enlarge. 610 x 209 is halved to fit the width, and
    // the height of 104.5 is cut to 104.
    QTest::newRow("proportional shrinks a larger picture")
            << QSize(610, 209) << false << true << QSize(305, 104);
    QTest::newRow("proportional leaves a smaller picture")
            << QSize(100, 50) << false << true << QSize(100, 50);
    // With both flags the picture also grows: 305 / 100 = 3.05, and 50 * 3.05 = 152.5 is cut to
    // 152.
    QTest::newRow("stretched and proportional enlarges")
            << QSize(100, 50) << true << true << QSize(305, 152);
}

void TestPicture::imageDestRect()
{
    QFETCH(QSize, picture);
    QFETCH(bool, stretch);
    QFETCH(bool, proportional);
    QFETCH(QSize, expected);

    QCOMPARE(ImageDestRect(picture, QSize(305, 209), stretch, proportional),
             QRect(QPoint(0, 0), expected));
}

void TestPicture::fileFormats_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("description");

    // Lookup ignores case. An extension that is not registered, such as png, jpe or the empty one,
    // yields an empty description instead of an error.
    const QString jpeg = QStringLiteral("Fichier image JPEG");
    QTest::newRow("jpg") << "jpg" << jpeg;
    QTest::newRow("JPG") << "JPG" << jpeg;
    QTest::newRow("jpeg") << "jpeg" << jpeg;
    QTest::newRow("JpEg") << "JpEg" << jpeg;
    QTest::newRow("png") << "png" << QString();
    QTest::newRow("jpe") << "jpe" << QString();
    QTest::newRow("none") << "" << QString();
}

void TestPicture::fileFormats()
{
    QFETCH(QString, extension);
    QFETCH(QString, description);

    QCOMPARE(TPicture::FileFormatDescription(extension), description);
}

void TestPicture::loadFromFile_data()
{
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("jpg") << QByteArray("photo.jpg");
    QTest::newRow("upper case JPG") << QByteArray("PHOTO.JPG");
    QTest::newRow("jpeg") << QByteArray("photo.jpeg");
    QTest::newRow("mixed case Jpeg") << QByteArray("photo.Jpeg");
    QTest::newRow("dots in the name") << QByteArray("vacances.2023.jpg");
    QTest::newRow("UTF-8 name") << QByteArray("\xc3\xa9t\xc3\xa9.jpg");
    // an old archive's name: not UTF-8, it must still open that very file
    QTest::newRow("Latin-1 name") << QByteArray("caf\xe9.jpg");
    QTest::newRow("Latin-1 name beside its UTF-8 twin") << QByteArray("\xe9t\xe9.jpg");
}

void TestPicture::loadFromFile()
{
    QFETCH(QByteArray, name);
    // Names are joined as raw bytes, because a Latin-1 name is not valid UTF-8 and must reach the
    // disk unchanged.
    const QByteArray folder = EncodeFileName(m_dir.path()) + '/';
    // what a Latin-1 name read as Latin-1 and written as UTF-8 would open instead
    QVERIFY(WriteFileBytes(folder + "\xc3\xa9t\xc3\xa9.jpg", JpegBytes(QSize(16, 16), Qt::blue)));
    // Written after the decoy on purpose: in the "UTF-8 name" row both paths are the same file,
    // and this write must win. The sizes tell which file was opened, 48 x 32 for the right one and
    // 16 x 16 for the decoy.
    QVERIFY(WriteFileBytes(folder + name, JpegBytes(QSize(48, 32), Qt::red)));

    TPicture picture;
    int changes = 0;
    picture.SetOnChange([&changes] { ++changes; });
    // The name goes through DecodeFileName here and must be turned back into the same bytes when
    // the file is opened; the Latin-1 rows fail if that round trip loses anything.
    picture.LoadFromFile(DecodeFileName(folder + name));

    QVERIFY(dynamic_cast<const TJPEGImage *>(picture.Graphic()));
    QCOMPARE(picture.Width(), 48);
    QCOMPARE(picture.Height(), 32);
    QCOMPARE(changes, 1);
}

// What loadErrors puts at the path before trying to load it. None leaves the path untouched, for
// names that must not exist or are refused earlier.
enum class Fixture {
    None,
    Jpeg,
    Text,
    Empty,
    Folder,
    Unreadable,
    Fifo,
    EndlessDevice,
    Socket,
    LinkLoop
};

void TestPicture::loadErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Fixture>("fixture");
    QTest::addColumn<QString>("message");

    const QString dir = m_dir.path() + QLatin1Char('/');
    // 304 characters, beyond the 255 bytes that common Linux file systems allow for one name.
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".jpg");

    // The file is a real JPEG, yet it is refused: the extension alone selects the format, and the
    // contents are not consulted.
    QTest::newRow("unknown extension")
            << "photo.png" << Fixture::Jpeg << "Extension de fichier image inconnue (.png)";
    QTest::newRow("no extension") << "photo" << Fixture::Jpeg
                                  << "Extension de fichier image inconnue (.)";
    QTest::newRow("only the last extension counts")
            << "photo.jpg.bak" << Fixture::Jpeg << "Extension de fichier image inconnue (.bak)";
    // Neither the folder nor the file exists, but the error concerns the extension, so the
    // extension is checked before the disk is touched. The dot in album.jpg belongs to the folder
    // and does not count.
    QTest::newRow("dot in a folder name only")
            << "album.jpg/photo" << Fixture::None << "Extension de fichier image inconnue (.)";
    QTest::newRow("missing file") << "absente.jpg" << Fixture::None
                                  << OpenError(dir + "absente.jpg", "fichier introuvable");
    QTest::newRow("missing folder") << "absent/photo.jpg" << Fixture::None
                                    << OpenError(dir + "absent/photo.jpg", "fichier introuvable");
    QTest::newRow("folder") << "album.jpg" << Fixture::Folder
                            << OpenError(dir + "album.jpg", "c'est un dossier");
    // Neither may hang the window nor fill the memory.
    QTest::newRow("named pipe") << "tube.jpg" << Fixture::Fifo
                                << OpenError(dir + "tube.jpg", "ce n'est pas un fichier ordinaire");
    QTest::newRow("link to an endless device")
            << "zero.jpg" << Fixture::EndlessDevice
            << OpenError(dir + "zero.jpg", "ce n'est pas un fichier ordinaire");
    QTest::newRow("unreadable") << "secret.jpg" << Fixture::Unreadable
                                << OpenError(dir + "secret.jpg", "accès refusé");
    // the system's own texts would follow the locale: these are French whatever it is
    QTest::newRow("socket") << "x.jpg" << Fixture::Socket
                            << OpenError(dir + "x.jpg", "ce n'est pas un fichier ordinaire");
    QTest::newRow("link to itself") << "boucle.jpg" << Fixture::LinkLoop
                                    << OpenError(dir + "boucle.jpg", "trop de liens symboliques");
    QTest::newRow("name too long")
            << longName << Fixture::None << OpenError(dir + longName, "nom trop long");
    QTest::newRow("missing resource") << ":/absente.jpg" << Fixture::None
                                      << OpenError(":/absente.jpg", "fichier introuvable");
    // The expected number comes from libjpeg's own enumeration, because the values of its message
    // codes depend on how the library's table is built.
    QTest::newRow("not a JPEG") << "faux.jpg" << Fixture::Text
                                << QStringLiteral("Erreur JPEG #%1").arg(JERR_NO_SOI);
    QTest::newRow("empty file") << "vide.jpg" << Fixture::Empty
                                << QStringLiteral("Erreur JPEG #%1").arg(JERR_INPUT_EMPTY);
}

void TestPicture::loadErrors()
{
    QFETCH(QString, name);
    QFETCH(Fixture, fixture);
    QFETCH(QString, message);

    // A leading colon marks a Qt resource path, which must not be placed under the temporary
    // directory.
    const QString path = name.startsWith(QLatin1Char(':')) ? name : m_dir.filePath(name);
    int socket = -1;
    // QVERIFY, QCOMPARE and QFAIL can leave the function early, so the socket is closed by a guard
    // and not by a last statement. The guard captures by reference because the descriptor is
    // assigned later.
    const auto closeSocket = qScopeGuard([&socket] {
        if (socket >= 0)
            ::close(socket);
    });
    switch (fixture) {
    case Fixture::None:
        break;
    case Fixture::Jpeg:
        QVERIFY(SaveJpeg(path, QSize(8, 8), Qt::blue));
        break;
    case Fixture::Text:
        QVERIFY(WriteFile(path, "Ceci n'est pas une photo."));
        break;
    case Fixture::Empty:
        QVERIFY(WriteFile(path, QByteArray()));
        break;
    case Fixture::Folder:
        QVERIFY(QDir().mkpath(path));
        break;
    case Fixture::Fifo:
        // Opening a pipe for reading normally blocks until a writer appears, and none does here.
        // mkfifo also fails if the name is taken, so tube.jpg must not be used by another test.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case Fixture::EndlessDevice:
        // The link's target matters, not the link: /dev/zero supplies bytes without end, so
        // reading until end of file would not return.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case Fixture::Socket:
        socket = BindSocket(path);
        QVERIFY(socket >= 0);
        break;
    case Fixture::LinkLoop:
        // The link names itself, so resolving it can't end and the system gives up with an error.
        QCOMPARE(::symlink(EncodeFileName(path).constData(), EncodeFileName(path).constData()), 0);
        break;
    case Fixture::Unreadable:
        // Permission bits don't stop root from reading, so the expected refusal would not happen.
        if (geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(SaveJpeg(path, QSize(8, 8), Qt::blue));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        break;
    }
    const QString before = m_dir.filePath("avant.jpg");
    // The picture first holds a good 40 x 30 photo, which lets the checks at the end show that a
    // failed load leaves the old graphic in place.
    QVERIFY(SaveJpeg(before, QSize(40, 30), Qt::green));
    TPicture picture;
    picture.LoadFromFile(before);
    int changes = 0;
    // Installed after the first load, so that load is not counted and the expected number of
    // changes is 0.
    picture.SetOnChange([&changes] { ++changes; });

    try {
        picture.LoadFromFile(path);
        QFAIL("the file was loaded");
    } catch (const Exception &error) {
        QCOMPARE(error.Message(), message);
    }
    QCOMPARE(picture.Width(), 40);
    QCOMPARE(picture.Height(), 30);
    QCOMPARE(changes, 0);
}

void TestPicture::fileSizeLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("message");

    const QString tooLarge = QStringLiteral(
            "Fichier trop volumineux pour un cliché : « %1 » (%2 Mio, au plus 512 Mio).");
    const QString path = m_dir.filePath("enorme.jpg");
    // The size in the message is rounded up: 512 MiB and one byte reads as 513. Rounded down, the
    // text would say that 512 is too large where 512 is allowed.
    QTest::newRow("one byte over the limit")
            << MaxPictureFileSize + 1 << tooLarge.arg(path).arg(513);
    // The cast makes the product 64-bit. 3 GiB is 3221225472, more than a 32-bit int holds, so the
    // row also covers sizes that would overflow one.
    QTest::newRow("3 GiB") << qint64(3) * 1024 * 1024 * 1024 << tooLarge.arg(path).arg(3072);
    // read whole: its zeros are then no JPEG header
    QTest::newRow("exactly the limit")
            << MaxPictureFileSize << QStringLiteral("Erreur JPEG #%1").arg(JERR_NO_SOI);
}

// Sparse files: the sizes are real, the disk holds nothing.
void TestPicture::fileSizeLimit()
{
    QFETCH(qint64, size);
    QFETCH(QString, message);

    const QString path = m_dir.filePath("enorme.jpg");
    QVERIFY(MakeSparseFile(path, size));
    try {
        TPicture().LoadFromFile(path);
        QFAIL("the file was loaded");
    } catch (const Exception &error) {
        QCOMPARE(error.Message(), message);
    }
    // Removed so the name is free for the next row. The file claims up to 3 GiB even though it
    // occupies almost no disk.
    QVERIFY(QFile::remove(path));
}

void TestPicture::readsTheWholeFile_data()
{
    QTest::addColumn<qsizetype>("size");

    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one byte") << qsizetype(1);
    QTest::newRow("a page less one byte") << qsizetype(4095);
    QTest::newRow("a page") << qsizetype(4096);
    QTest::newRow("a page and one byte") << qsizetype(4097);
    // Three full chunks plus 17 bytes, so the last read is short and ends inside a page.
    QTest::newRow("a few megabytes, ending mid-page") << qsizetype(3 * 1024 * 1024 + 17);
    // read a mebibyte at a time
    QTest::newRow("one byte short of a chunk") << qsizetype(1024 * 1024 - 1);
    QTest::newRow("one chunk") << qsizetype(1024 * 1024);
    QTest::newRow("one byte past a chunk") << qsizetype(1024 * 1024 + 1);
}

// Every byte in its place, the pages of a large buffer included: each page holds its own pattern.
void TestPicture::readsTheWholeFile()
{
    QFETCH(qsizetype, size);

    QByteArray bytes(size, Qt::Uninitialized);
    // 131 * 4096 is a multiple of 256, so without the page term every page would hold the same
    // bytes. With it, each page is shifted by 7 from the one before: byte 0 is 1 and byte 4096 is
    // 8.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 4096 * 7 + 1) & 0xff);
    const QString path = m_dir.filePath(QStringLiteral("octets.jpg"));
    QVERIFY(WriteFile(path, bytes));

    const QByteArray read = ReadFileBytes(path);
    // Compared before the contents, so a short or long read is reported with its length.
    QCOMPARE(read.size(), size);
    QVERIFY(read == bytes);
}

// A loaded graphic never changes: the copy shares it, and keeps it when the source loads another.
// Buffers go from one photo to the next, but never while a picture still holds their bytes.
void TestPicture::readBuffersAreReusedWithoutChangingEarlierReads()
{
    const QString large = m_dir.filePath(QStringLiteral("grande.jpg"));
    const QString small = m_dir.filePath(QStringLiteral("petite.jpg"));
    const QString other = m_dir.filePath(QStringLiteral("autre.jpg"));
    const QByteArray largeBytes(3 * 1024 * 1024 + 5, 'L');
    const QByteArray smallBytes(70 * 1024, 'S');
    const QByteArray otherBytes(9, 'O');
    QVERIFY(WriteFile(large, largeBytes));
    QVERIFY(WriteFile(small, smallBytes));
    QVERIFY(WriteFile(other, otherBytes));

    for (int round = 0; round < 3; ++round) {
        // held and next stay alive for the whole round, so their buffers must not be handed to the
        // third read. Both are released when the round ends, which lets the next round reuse them.
        const TPhotoFile held = ReadPhotoFile(large, TPhotoRead());
        const TPhotoFile next = ReadPhotoFile(small, TPhotoRead());
        QVERIFY(held.bytes == largeBytes);
        QVERIFY(next.bytes == smallBytes);
        // This read's result dies at the end of the statement. The two checks after it repeat the
        // earlier ones to show that the read did not write into a held buffer.
        QVERIFY(ReadPhotoFile(other, TPhotoRead()).bytes == otherBytes);
        QVERIFY(held.bytes == largeBytes);
        QVERIFY(next.bytes == smallBytes);
    }
    // a buffer grown for a large photo, reused for a small one, has no tail of the large one
    QCOMPARE(ReadPhotoFile(other, TPhotoRead()).bytes, otherBytes);
    QCOMPARE(ReadPhotoFile(small, TPhotoRead()).bytes.size(), smallBytes.size());
}

void TestPicture::cancelledReadStopsBetweenChunks()
{
    const QString path = m_dir.filePath(QStringLiteral("photo.jpg"));
    QVERIFY(WriteFile(path, QByteArray(2 * 1024 * 1024, 'x')));
    // Already set before the read starts. The file holds two chunks of one mebibyte, so a read
    // that ignored the flag would finish normally and throw nothing.
    const std::atomic<bool> cancelled(true);
    TPhotoRead read;
    read.cancelled = &cancelled;
    bool opened = false;
    // Receives the file's stamp and returns true to ask for the contents. Recording the stamp here
    // proves that the file was opened and examined before the abort, not rejected at once.
    read.wantsContent = [&opened](const TFileStamp &stamp) {
        opened = stamp.IsValid() && stamp.size == 2 * 1024 * 1024;
        return true;
    };

    QVERIFY_THROWS_EXCEPTION(EAbort, ReadPhotoFile(path, read));
    QVERIFY(opened);
}

// A loaded graphic never changes: the copy shares it, and keeps it when the source loads another.
void TestPicture::assignSharesTheGraphic()
{
    const QString wide = m_dir.filePath("large.jpg");
    const QString tall = m_dir.filePath("haute.jpg");
    QVERIFY(SaveJpeg(wide, QSize(40, 30), Qt::red));
    QVERIFY(SaveJpeg(tall, QSize(30, 40), Qt::blue));
    TPicture source;
    source.LoadFromFile(wide);
    TPicture copy;
    int changes = 0;
    copy.SetOnChange([&changes] { ++changes; });

    copy.Assign(source);
    QCOMPARE(changes, 1);
    // The pointers are compared, not the contents: both pictures must refer to the very same
    // graphic object.
    QCOMPARE(copy.Graphic(), source.Graphic());
    // Loading replaces the source's graphic instead of altering the shared one, so the copy keeps
    // its 40 x 30 while the source becomes 30 x 40.
    source.LoadFromFile(tall);
    QCOMPARE(copy.Width(), 40);
    QCOMPARE(copy.Height(), 30);

    // Self-assignment must keep the graphic and raise no change: the count is 1 before it and 2
    // after the null assignment below, which accounts for the second one.
    copy.Assign(copy);
    QCOMPARE(copy.Width(), 40);

    // The cast selects the overload taking a graphic. Assigning null empties the picture, counts
    // as a change and brings the width to 0.
    copy.Assign(static_cast<const TGraphic *>(nullptr));
    QCOMPARE(changes, 2);
    QVERIFY(!copy.Graphic());
    QCOMPARE(copy.Width(), 0);
}

void TestPicture::assignFromAJpegTheControlOutlives()
{
    const QString red = m_dir.filePath("rouge.jpg");
    const QString blue = m_dir.filePath("bleue.jpg");
    QVERIFY(SaveJpeg(red, QSize(305, 209), Qt::red));
    QVERIFY(SaveJpeg(blue, QSize(305, 209), Qt::blue));
    Control control(QSize(305, 209));
    {
        // The inner scope destroys this image before the first grab. Since drawing is what starts
        // the decode, the control must by then hold the red photo independently of both the reload
        // and the destruction.
        TJPEGImage jpeg;
        jpeg.LoadFromFile(red);
        control.image->Picture().Assign(&jpeg);
        jpeg.LoadFromFile(blue);
    }

    QImage shot = control.Grab();
    QVERIFY2(Near(control.At(shot, 150, 100), Qt::red),
             qPrintable(Describe(control.At(shot, 150, 100))));
}

void TestPicture::changeRepaintsTheControl()
{
    const QString red = m_dir.filePath("rouge.jpg");
    const QString blue = m_dir.filePath("bleue.jpg");
    QVERIFY(SaveJpeg(red, QSize(64, 48), Qt::red));
    QVERIFY(SaveJpeg(blue, QSize(64, 48), Qt::blue));
    Control control(QSize(281, 217), true, true);
    control.image->Picture().LoadFromFile(red);
    control.parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&control.parent));
    // Declared after control, so it is destroyed first; Qt then drops the event filter by itself.
    PaintCounter counter;
    control.image->installEventFilter(&counter);
    // Lets the paints from showing the window and from the red photo's decode pass, so that those
    // counted after the reset come from the new photo.
    QTest::qWait(50);
    counter.paints = 0;

    control.image->Picture().LoadFromFile(blue);

    QTRY_VERIFY(counter.paints > 0);
    QImage shot = control.Grab();
    // 64 x 48 stretched into 281 x 217 becomes 281 x 210, so (140, 100) lies well inside the
    // picture.
    QVERIFY2(Near(control.At(shot, 140, 100), Qt::blue),
             qPrintable(Describe(control.At(shot, 140, 100))));
}

void TestPicture::emptyPictureDrawsNothing()
{
    Control control(QSize(281, 217), true, true);

    QImage shot = control.Grab();

    // The two opposite corners and the middle; (280, 216) is the last pixel of a 281 x 217
    // control.
    for (const QPoint &point : { QPoint(0, 0), QPoint(140, 108), QPoint(280, 216) })
        QCOMPARE(QColor(control.At(shot, point.x(), point.y())), kBackground);
}

void TestPicture::formProperties()
{
    const QString placeholder = m_dir.filePath("NoPhoto.jpg");
    QVERIFY(SaveJpeg(placeholder, QSize(120, 90), Qt::darkGray));
    TImage image;

    // setProperty returns false for a name that is not a declared property, so these checks also
    // prove that the properties can be set by name, as form files do.
    QVERIFY(image.setProperty("stretch", true));
    QVERIFY(image.setProperty("proportional", true));
    QVERIFY(image.setProperty("pictureSource", placeholder));
    QVERIFY(image.Stretch());
    QVERIFY(image.Proportional());
    QCOMPARE(image.PictureSource(), placeholder);
    QCOMPARE(image.Picture().Width(), 120);
    QCOMPARE(image.Picture().Height(), 90);

    const QString missing = m_dir.filePath("absente.jpg");
    image.setPictureSource(missing);
    // The box shows the exception's message with a full stop added. The failed load leaves both
    // the source path and the picture as they were.
    QTRY_COMPARE(m_boxes, QStringList { OpenError(missing, "fichier introuvable") + '.' });
    QCOMPARE(image.PictureSource(), placeholder);
    QCOMPARE(image.Picture().Width(), 120);
}

// Read-ahead loads files on a worker while the registry may change: every load finds its
// format whole, even while the registry grows and moves its entries.
void TestPicture::formatsRegisteredWhileAWorkerLoads()
{
    const QString path = m_dir.filePath(QStringLiteral("worker.jpg"));
    QVERIFY(SaveJpeg(path, QSize(24, 16), Qt::green));
    std::atomic<bool> registering { true };
    std::atomic<int> loads { 0 };
    std::atomic<int> failures { 0 };
    std::thread worker([&] {
        // The second condition guarantees at least one load even if the main thread finishes
        // registering before this one gets going.
        while (registering || loads == 0) {
            try {
                const std::unique_ptr<TGraphic> graphic = TPicture::LoadGraphic(path);
                if (graphic->Width() != 24 || graphic->Height() != 16)
                    ++failures;
            } catch (...) {
                // An exception leaving the thread function would end the program, so it is counted
                // instead. The load counter still rises afterwards, so the loop can end even when
                // every load fails.
                ++failures;
            }
            ++loads;
        }
    });
    for (int i = 0; i < 400; ++i) {
        // 400 distinct names force the registry to grow while the worker looks up jpg in it. The
        // JPEG format is registered again in every pass, so its own entry is also touched during
        // lookups.
        TPicture::RegisterFileFormat(QStringLiteral("worker%1").arg(i), QStringLiteral("Essai"),
                                     [] { return std::make_unique<TJPEGImage>(); });
        RegisterJPEGImage();
    }
    // Must come before join, or the worker would keep looping and join would not return. No check
    // stands between starting and joining the thread, because an early return would destroy a
    // running std::thread and end the program.
    registering = false;
    worker.join();

    QVERIFY(loads > 0);
    QCOMPARE(failures.load(), 0);
    QCOMPARE(TPicture::FileFormatDescription(QStringLiteral("worker399")), QStringLiteral("Essai"));
}

QTEST_MAIN(TestPicture)
#include "tst_picture.moc"
