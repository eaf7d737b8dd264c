// SPDX-License-Identifier: MIT
// Picture controls decode off the window's thread: the previous picture stays until the new
// one is ready, the newest picture wins, damage is reported once and only when still wanted,
// and files read ahead show at once.
#include "toolkit/Classes.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"
#include "toolkit/PreviewCache.h"

#include "support/Files.h"
#include "support/PhotoFileDouble.h"
#include "support/Pictures.h"
#include "toolkit/DecodeService.h"
#include "toolkit/FileNames.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <thread>
#include <atomic>
#include <climits>
// jpeglib.h uses FILE without including its header.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives picture controls, the shared preview cache and the decode service with JPEG files written
// to a new temporary directory for each test. A typical test loads a file into a Preview, lets
// Decoded turn the event loop until the decode has ended, and tells by the colour of one pixel
// which photo is on show. To catch the state before that, tests look at the control straight after
// the load, with no event handled in between. Error boxes are gathered in m_boxes instead of
// opening. The last two tests use TResultPort alone.
const QColor kBackground(255, 0, 255);

// The time is set last, after the flush, because writing bytes later would move it again. The
// caller chooses it, so two different files can be given the same one. False if any step fails.
bool Write(const QString &path, const QByteArray &bytes, const QDateTime &modified)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
            && file.setFileTime(modified, QFileDevice::FileModificationTime);
}

// A stretched, proportional control, shown, on a background of its own colour.
struct Preview
{
    Preview()
    {
        parent.resize(300, 240);
        parent.setAutoFillBackground(true);
        QPalette palette = parent.palette();
        // No test photo has this colour, so a control that draws nothing cannot pass for one that
        // shows a photo.
        palette.setColor(QPalette::Window, kBackground);
        parent.setPalette(palette);
        // A 4:3 photo such as 400 x 300 is limited by the width here and is drawn at about 281 x
        // 211.
        image->setGeometry(QRect(7, 5, 281, 217));
        image->SetStretch(true);
        image->SetProportional(true);
        parent.show();
    }

    bool Decoded() const
    {
        // Waiting turns the event loop, which a finished decode needs to reach the control. False
        // if it is still decoding when the wait times out.
        return QTest::qWaitFor([this] { return !image->Decoding(); });
    }

    // What the control shows now, without letting a finished decode in.
    QColor Shown() const { return image->grab().toImage().pixelColor(20, 20); }

    QWidget parent;
    // The parent deletes it. The order of the two members matters, as the parent must exist when
    // this is made.
    TImage *image = new TImage(&parent);
};

} // namespace

class TestBackgroundDecode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void previousPictureStaysUntilTheNewOneIsReady();
    void newestPictureWins();
    void damageReportedOnceWhenItsDecodeEnds();
    void damageOfAnAbandonedPictureIsNeverReported();
    void sizeChangeDecodesAgain();
    void cancelledRenderStopsWithNothing();
    void readAheadGivesUpOnPicturesNeedingMuchMemory_data();
    void readAheadGivesUpOnPicturesNeedingMuchMemory();
    void neighbourReadAheadShowsAtOnce();
    void readAheadWaitsForThePictureOnScreen();
    void readAheadSkipsFailuresSilently();
    void changedFileIsDecodedAgain();
    void replacedFileOfTheSameSizeAndTimeIsDecodedAgain_data();
    void replacedFileOfTheSameSizeAndTimeIsDecodedAgain();
    void decodesRunOnTheProgramsPoolOnly();
    void hungReadHoldsNothingElseUp();
    void processWithAHungReadEnds();
    void leaveAReadHanging();
    void failedFileIsNotReadAgainButStillReported_data();
    void failedFileIsNotReadAgainButStillReported();
    void photoPastPathMaxInAFolderUnderIt();
    void resultsArriveInOrderOnTheReceiversThread();
    void resultsAfterCloseAreDropped();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // The texts of the error boxes raised in the present test, in order.
    QStringList m_boxes;
};

void TestBackgroundDecode::initTestCase()
{
    RegisterJPEGImage();
}

void TestBackgroundDecode::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_boxes.clear();
    TApplication::SetErrorBoxPresenter(
            [this](const QString &, const QString &text) { m_boxes << text; });
}

void TestBackgroundDecode::cleanup()
{
    // The presenter points to this object and must not stay installed after the tests.
    TApplication::SetErrorBoxPresenter({});
}

void TestBackgroundDecode::previousPictureStaysUntilTheNewOneIsReady()
{
    const QString red = m_dir->filePath("rouge.jpg");
    const QString blue = m_dir->filePath("bleue.jpg");
    QVERIFY(Write(red, SolidJpeg({ 400, 300 }, Qt::red), QDateTime::currentDateTime()));
    QVERIFY(Write(blue, SolidJpeg({ 400, 300 }, Qt::blue), QDateTime::currentDateTime()));
    Preview preview;
    preview.image->LoadFromFile(red);
    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::red));

    preview.image->LoadFromFile(blue);

    // No event has been handled since the load, so even a decode already finished on a worker
    // cannot have reached the control: it must still draw red.
    QVERIFY(preview.image->Decoding());
    QVERIFY(NearColour(preview.Shown(), Qt::red));
    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::blue));
    QVERIFY(m_boxes.isEmpty());
}

void TestBackgroundDecode::newestPictureWins()
{
    Preview preview;
    const QList<QColor> colours = { Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan };
    for (const QColor &colour : colours) {
        // The file is named after the colour: "#ff0000" gives ff0000.jpg.
        const QString path = m_dir->filePath(colour.name().mid(1) + ".jpg");
        QVERIFY(Write(path, SolidJpeg({ 1600, 1200 }, colour, true), QDateTime::currentDateTime()));
        // The loads follow one another without a turn of the event loop, so four pictures are
        // given up while their decodes may be waiting, running or done.
        preview.image->LoadFromFile(path);
    }

    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::cyan));
    // Time for a late result of a picture given up earlier to arrive; it must not replace the last
    // one.
    QTest::qWait(50);
    QVERIFY(NearColour(preview.Shown(), Qt::cyan));
}

void TestBackgroundDecode::damageReportedOnceWhenItsDecodeEnds()
{
    const QString cut = m_dir->filePath("coupee.jpg");
    const QByteArray whole = SolidJpeg({ 300, 200 }, Qt::cyan);
    // Half the bytes keep the header whole and end in the picture's data, so the decode begins
    // well and then runs out.
    QVERIFY(Write(cut, whole.left(whole.size() / 2), QDateTime::currentDateTime()));
    Preview preview;

    preview.image->LoadFromFile(cut);

    // Loading reports nothing by itself; the box comes with the end of the decode.
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(preview.Decoded());
    QTRY_COMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().startsWith(QStringLiteral("Erreur JPEG #")),
             qPrintable(m_boxes.first()));
    // Painting again and at another size may need the picture anew, but its damage has been
    // reported and must not be a second time.
    preview.image->repaint();
    preview.image->resize(200, 150);
    preview.image->grab();
    QVERIFY(preview.Decoded());
    QTest::qWait(50);
    QCOMPARE(m_boxes.size(), 1);
}

void TestBackgroundDecode::damageOfAnAbandonedPictureIsNeverReported()
{
    const QString cut = m_dir->filePath("coupee.jpg");
    const QString sound = m_dir->filePath("saine.jpg");
    const QByteArray whole = SolidJpeg({ 300, 200 }, Qt::cyan);
    QVERIFY(Write(cut, whole.left(whole.size() / 2), QDateTime::currentDateTime()));
    QVERIFY(Write(sound, SolidJpeg({ 300, 200 }, Qt::green), QDateTime::currentDateTime()));
    Preview preview;

    preview.image->LoadFromFile(cut);
    // Replaces the cut photo before its result can be delivered, so the damage belongs to a
    // picture that is no longer wanted.
    preview.image->LoadFromFile(sound);

    QVERIFY(preview.Decoded());
    QTest::qWait(50);
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(NearColour(preview.Shown(), Qt::green));
}

void TestBackgroundDecode::sizeChangeDecodesAgain()
{
    const QString path = m_dir->filePath("grande.jpg");
    QVERIFY(Write(path, SolidJpeg({ 2400, 1800 }, Qt::darkGreen), QDateTime::currentDateTime()));
    Preview preview;
    preview.image->LoadFromFile(path);
    QVERIFY(preview.Decoded());
    // The scale counts eighths: at 1/8 the photo is 300 x 225, enough for the 281 x 211 drawn.
    QCOMPARE(preview.image->DecodedScale(), 1);

    preview.image->resize(1200, 900);
    // Paints at the new size without turning the event loop, so the decode this starts cannot have
    // been delivered yet. 1200 x 900 needs 4/8 of 2400 x 1800.
    preview.image->grab();

    QVERIFY(preview.image->Decoding());
    QVERIFY(preview.Decoded());
    QCOMPARE(preview.image->DecodedScale(), 4);
    QVERIFY(NearColour(preview.Shown(), Qt::darkGreen));
}

void TestBackgroundDecode::cancelledRenderStopsWithNothing()
{
    TJPEGImage jpeg;
    TMemoryStream stream;
    stream.Write(SolidJpeg({ 800, 600 }, Qt::red, true));
    stream.SetPosition(0);
    jpeg.LoadFromStream(stream);
    const TRenderSize size { QSize(800, 600), QRect(0, 0, 800, 600) };

    // The flag is set before the call, so the result must be null and not a part of the picture.
    const std::atomic<bool> cancelled(true);
    QVERIFY(!jpeg.Render(size, cancelled, TRenderPurpose::Show));

    // The same object must still render in full once it is not cancelled.
    const std::atomic<bool> wanted(false);
    const auto rendering = jpeg.Render(size, wanted, TRenderPurpose::Show);
    QVERIFY(rendering);
    QCOMPARE(rendering->bitmap.size(), QSize(800, 600));
}

void TestBackgroundDecode::readAheadGivesUpOnPicturesNeedingMuchMemory_data()
{
    // A 4:2:0 picture has 1.5 coefficients a pixel, each of 2 bytes: 5000 x 5000 pixels take
    // 75,000,000 bytes.
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("readAhead");
    // Coefficients of a progressive 4:2:0 picture: 3 bytes a pixel while decoding.
    QTest::newRow("camera photo, 25 megapixels, about 72 MiB") << 5000 << true;
    QTest::newRow("64 megapixels, about 190 MiB") << 8000 << false;
}

void TestBackgroundDecode::readAheadGivesUpOnPicturesNeedingMuchMemory()
{
    QFETCH(int, side);
    QFETCH(bool, readAhead);
    // A small real file is altered to claim a huge size, which spares the test from encoding one.
    QByteArray bytes = SolidJpeg({ 64, 64 }, Qt::red, true);
    // FF C2 starts the frame header of a progressive JPEG. Two bytes of length and one of
    // precision follow the marker, so the height is at 5 and the width at 7.
    const qsizetype frame = bytes.indexOf("\xff\xc2");
    QVERIFY(frame > 0);
    for (const int at : { 5, 7 }) {
        // High byte first: 5000 is 0x1388, stored as 13 then 88.
        bytes[frame + at] = char(side >> 8);
        bytes[frame + at + 1] = char(side & 0xff);
    }
    // Enough DC data for every block, or the file is refused unread as too short.
    const qsizetype scan = bytes.indexOf("\xff\xda");
    // The length after the scan marker counts its own two bytes, so marker + 2 + length is where
    // the scan's data begins: a length of 12 puts it at 14. One zero byte goes in for every 16 x
    // 16 pixels, 97,656 of them for a side of 5000.
    bytes.insert(scan + 2 + ((uchar(bytes[scan + 2]) << 8) | uchar(bytes[scan + 3])),
                 QByteArray(side * side / 256, '\0'));
    TJPEGImage jpeg;
    TMemoryStream stream;
    stream.Write(bytes);
    stream.SetPosition(0);
    jpeg.LoadFromStream(stream);
    const TRenderSize size { QSize(281, 281), QRect(0, 0, 281, 281) };
    const std::atomic<bool> wanted(false);

    const auto guess = jpeg.Render(size, wanted, TRenderPurpose::ReadAhead);
    const auto shown = jpeg.Render(size, wanted, TRenderPurpose::Show);

    QVERIFY(guess && shown);
    // Giving up still returns a rendering, with this error and no bitmap; a null one would mean
    // cancelled.
    QCOMPARE(guess->error == JERR_NO_BACKING_STORE, !readAhead);
    QCOMPARE(guess->bitmap.isNull(), !readAhead);
    // Other errors are allowed, as the data is made up; only the memory limit must not apply to a
    // picture to be shown.
    QVERIFY(shown->error != JERR_NO_BACKING_STORE);
    QCOMPARE(shown->bitmap.size(), QSize(281, 281));
}

void TestBackgroundDecode::neighbourReadAheadShowsAtOnce()
{
    const QString shown = m_dir->filePath("a.jpg");
    const QString next = m_dir->filePath("b.jpg");
    QVERIFY(Write(shown, SolidJpeg({ 1600, 1200 }, Qt::red), QDateTime::currentDateTime()));
    QVERIFY(Write(next, SolidJpeg({ 1600, 1200 }, Qt::blue), QDateTime::currentDateTime()));
    Preview preview;
    preview.image->LoadFromFile(shown);
    QVERIFY(preview.Decoded());

    preview.image->Prefetch({ next });
    // The cache is asked for the size of the picture now on show, which fits because both photos
    // have the same dimensions.
    QVERIFY(QTest::qWaitFor([&] { return CachedRendering(next, *preview.image) != nullptr; }));
    const std::shared_ptr<const TRendering> cached = CachedRendering(next, *preview.image);
    preview.image->LoadFromFile(next);

    QVERIFY(preview.Decoded());
    // The very same object, not just equal pixels: the photo was taken from the cache and not
    // decoded a second time.
    QCOMPARE(preview.image->Rendering(), cached);
    QVERIFY(NearColour(preview.Shown(), Qt::blue));
}

void TestBackgroundDecode::readAheadWaitsForThePictureOnScreen()
{
    const QString shown = m_dir->filePath("a.jpg");
    const QString next = m_dir->filePath("b.jpg");
    QVERIFY(Write(shown, SolidJpeg({ 1600, 1200 }, Qt::red), QDateTime::currentDateTime()));
    QVERIFY(Write(next, SolidJpeg({ 1600, 1200 }, Qt::blue), QDateTime::currentDateTime()));
    Preview preview;
    QVERIFY(QTest::qWaitForWindowExposed(&preview.parent));
    // The control can now finish its decode but not paint, so the photo is ready and still not on
    // screen.
    preview.parent.setUpdatesEnabled(false);
    preview.image->LoadFromFile(shown);
    preview.image->Prefetch({ next });
    QVERIFY(preview.Decoded());

    // Long enough for a read-ahead that does not wait for the painting to show itself in the
    // cache.
    QTest::qWait(200);
    QVERIFY(!CachedRendering(next, *preview.image));

    // Brings the held-back painting, after which the read-ahead must go on by itself.
    preview.parent.setUpdatesEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return CachedRendering(next, *preview.image) != nullptr; }));
    const std::shared_ptr<const TRendering> cached = CachedRendering(next, *preview.image);
    preview.image->LoadFromFile(next);
    QVERIFY(preview.Decoded());
    QCOMPARE(preview.image->Rendering(), cached);
}

void TestBackgroundDecode::readAheadSkipsFailuresSilently()
{
    const QString shown = m_dir->filePath("a.jpg");
    const QString cut = m_dir->filePath("coupee.jpg");
    const QString text = m_dir->filePath("texte.jpg");
    const QString last = m_dir->filePath("z.jpg");
    const QByteArray whole = SolidJpeg({ 300, 200 }, Qt::cyan);
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(Write(shown, SolidJpeg({ 300, 200 }, Qt::red), now));
    QVERIFY(Write(cut, whole.left(whole.size() / 2), now));
    QVERIFY(Write(text, "pas du tout un JPEG", now));
    QVERIFY(Write(last, SolidJpeg({ 300, 200 }, Qt::blue), now));
    // A sound header, then nothing on disk up to past the read-ahead's file size limit.
    const QString huge = m_dir->filePath("enorme.jpg");
    QVERIFY(Write(huge, SolidJpeg({ 300, 200 }, Qt::green), now));
    // Lengthens the file without writing data, to one byte over the limit.
    QVERIFY(QFile::resize(huge, MaxReadAheadFileSize + 1));
    Preview preview;
    preview.image->LoadFromFile(shown);
    QVERIFY(preview.Decoded());
    // Made after the first photo was decoded, so its lists hold only what the read-ahead does.
    const TPhotoFileDouble files;

    // The good file comes last: its arrival in the cache shows that none of the failures before it
    // ended the run. The first name and x.png do not exist.
    preview.image->Prefetch(
            { m_dir->filePath("absente.jpg"), cut, text, huge, m_dir->filePath("x.png"), last });
    QVERIFY(QTest::qWaitFor([&] { return CachedRendering(last, *preview.image) != nullptr; }));
    QTest::qWait(50);

    QVERIFY(m_boxes.isEmpty());
    QVERIFY(files.Opened().contains(huge));
    // The file is opened, then turned down by wantsContent before its content is read.
    QVERIFY(!files.ContentRead().contains(huge));
    preview.image->LoadFromFile(cut);
    // A failure met while reading ahead stays silent and does not stand in for the decode when the
    // user picks the file.
    QVERIFY(preview.image->Decoding());
}

void TestBackgroundDecode::changedFileIsDecodedAgain()
{
    const QString shown = m_dir->filePath("a.jpg");
    const QString next = m_dir->filePath("b.jpg");
    const QDateTime then = QDateTime::currentDateTime().addDays(-1);
    QVERIFY(Write(shown, SolidJpeg({ 600, 400 }, Qt::red), then));
    QVERIFY(Write(next, SolidJpeg({ 600, 400 }, Qt::blue), then));
    Preview preview;
    preview.image->LoadFromFile(shown);
    QVERIFY(preview.Decoded());
    preview.image->Prefetch({ next });
    QVERIFY(QTest::qWaitFor([&] { return CachedRendering(next, *preview.image) != nullptr; }));

    // The blue picture is in the cache by now; the later time must keep it from being shown for
    // the new content.
    QVERIFY(Write(next, SolidJpeg({ 600, 400 }, Qt::green), then.addSecs(60)));
    preview.image->LoadFromFile(next);

    QVERIFY(preview.image->Decoding());
    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::green));
}

void TestBackgroundDecode::replacedFileOfTheSameSizeAndTimeIsDecodedAgain_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("rewritten in place (cp)") << true;
    QTest::newRow("another file renamed over it") << false;
}

// A camera re-export, or cp then touch -r: same size, same modification time, other pixels.
void TestBackgroundDecode::replacedFileOfTheSameSizeAndTimeIsDecodedAgain()
{
    QFETCH(bool, inPlace);
    QByteArray red = SolidJpeg({ 600, 400 }, Qt::red);
    QByteArray blue = SolidJpeg({ 600, 400 }, Qt::blue);
    // Bytes after the end of the picture are never read: both files get one size.
    const qsizetype size = std::max(red.size(), blue.size());
    red.append(size - red.size(), '\0');
    blue.append(size - blue.size(), '\0');
    const QDateTime then = QDateTime::currentDateTime().addDays(-1);
    const QString path = m_dir->filePath("photo.jpg");
    QVERIFY(Write(path, red, then));
    Preview preview;
    preview.image->LoadFromFile(path);
    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::red));

    const QString copy = inPlace ? path : m_dir->filePath("copie.jpg");
    // Size and modification time now say nothing. Renaming brings another inode, while rewriting
    // in place keeps it and leaves only the change time, which setFileTime cannot set back.
    QVERIFY(Write(copy, blue, then));
    if (!inPlace)
        QCOMPARE(::rename(EncodeFileName(copy).constData(), EncodeFileName(path).constData()), 0);
    // The same path as before, so the control must look at the file again and not go by its name.
    preview.image->LoadFromFile(path);

    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::blue));
}

namespace {

// Linux lists each thread of the process as a directory whose comm file holds its name and a
// newline. The name is cut at 15 characters, which "cliches-decode" with its 14 fits. A thread
// that ends during the listing is skipped.
QStringList ThreadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

} // namespace

void TestBackgroundDecode::decodesRunOnTheProgramsPoolOnly()
{
    const QString red = m_dir->filePath("rouge.jpg");
    const QString blue = m_dir->filePath("bleue.jpg");
    QVERIFY(Write(red, SolidJpeg({ 800, 600 }, Qt::red), QDateTime::currentDateTime()));
    QVERIFY(Write(blue, SolidJpeg({ 800, 600 }, Qt::blue), QDateTime::currentDateTime()));
    Preview first;
    Preview second;
    first.image->LoadFromFile(red);
    second.image->LoadFromFile(blue);
    QVERIFY(first.Decoded() && second.Decoded());
    QVERIFY(NearColour(first.Shown(), Qt::red));
    QVERIFY(NearColour(second.Shown(), Qt::blue));

    // idealThreadCount may fail to find the number of processors, hence the minimum of one.
    const int processors = std::max(1, QThread::idealThreadCount());
    QCOMPARE(TDecodeService::Instance().Workers(), processors);
    // Counted after two controls have decoded: neither may have brought threads of its own under
    // this name.
    QCOMPARE(ThreadNames().count(QStringLiteral("cliches-decode")), processors);
}

// A read that never returns, as on a hung network mount: the next photo shows all the same,
// read-ahead goes on, and the control goes without waiting for the read.
void TestBackgroundDecode::hungReadHoldsNothingElseUp()
{
    const QString hung = m_dir->filePath("montage-bloque.jpg");
    const QString next = m_dir->filePath("suivante.jpg");
    const QString after = m_dir->filePath("apres.jpg");
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(Write(hung, SolidJpeg({ 600, 400 }, Qt::red), now));
    QVERIFY(Write(next, SolidJpeg({ 600, 400 }, Qt::blue), now));
    QVERIFY(Write(after, SolidJpeg({ 600, 400 }, Qt::green), now));
    TPhotoFileDouble files;
    // Must come before the load, or the read could slip through to the disk.
    files.Hold(hung);
    {
        // The block destroys the control while the read is still held. The check after it shows
        // that the destruction neither waited for the read nor ended it.
        Preview preview;
        preview.image->LoadFromFile(hung);
        QTRY_VERIFY(files.Waiting(hung));

        preview.image->LoadFromFile(next);
        QVERIFY(preview.Decoded());
        QVERIFY(NearColour(preview.Shown(), Qt::blue));
        // The hung file stands first in the list and must not keep the one after it from being
        // read.
        preview.image->Prefetch({ hung, after });
        QVERIFY(QTest::qWaitFor([&] { return CachedRendering(after, *preview.image) != nullptr; }));
        preview.image->LoadFromFile(hung);
        QVERIFY(preview.image->Decoding());
        // A second open of a hung file would wait in the kernel out of reach of any signal,
        // and the process could never end; it would come at once, on a reader of its own.
        QTest::qWait(300);
        QCOMPARE(files.Opened().count(hung), 1);
    }
    QVERIFY(files.Waiting(hung));
    QVERIFY(m_boxes.isEmpty());
    // Lets the blocked read finish, so that it does not linger into the next tests.
    files.Release(hung);
}

namespace {

// Set in the child's environment alone; without it leaveAReadHanging skips itself.
const char kHungReadChild[] = "CLICHES_TEST_HUNG_READ_CHILD";

} // namespace

// Nothing joins a thread blocked in the kernel: the process ends at once all the same.
void TestBackgroundDecode::processWithAHungReadEnds()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kHungReadChild), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Under ThreadSanitizer, its reports on Qt's own uninstrumented threads are not the exit
    // tested.
    environment.insert(QStringLiteral("TSAN_OPTIONS"),
                       environment.value(QStringLiteral("TSAN_OPTIONS"))
                               + QStringLiteral(" exitcode=0"));
    child.setProcessEnvironment(environment);
    // Runs this same program again, with the one test named as its argument.
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("leaveAReadHanging") });

    // An exit that waited for the hung read would never come, so the wait has a limit of ten
    // seconds.
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // A skipped test also ends with code 0; only this line proves that the child really left a
    // read hanging.
    QVERIFY(child.readAllStandardOutput().contains(
            "PASS   : TestBackgroundDecode::leaveAReadHanging()"));
}

// The child's part: a photo whose read never returns, then the end of the run.
void TestBackgroundDecode::leaveAReadHanging()
{
    if (qEnvironmentVariableIsEmpty(kHungReadChild))
        QSKIP("run in a child process by processWithAHungReadEnds");
    const QString hung = m_dir->filePath("montage-bloque.jpg");
    QVERIFY(Write(hung, SolidJpeg({ 600, 400 }, Qt::red), QDateTime::currentDateTime()));
    TPhotoFileDouble files;
    // Never released. The shared state keeps the name held after the double is gone, so the read
    // is still blocked when the process ends.
    files.Hold(hung);
    Preview preview;
    preview.image->LoadFromFile(hung);
    QTRY_VERIFY(files.Waiting(hung));
}

void TestBackgroundDecode::failedFileIsNotReadAgainButStillReported_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("partlyShown");
    const QByteArray whole = SolidJpeg({ 300, 200 }, Qt::cyan);
    QTest::newRow("not a JPEG") << QByteArray("pas du tout un JPEG")
                                << QStringLiteral("Erreur JPEG #%1").arg(JERR_NO_SOI) << false;
    // The half file still gives a picture of the part that was read, so something is shown beside
    // the error.
    QTest::newRow("cut in its data")
            << whole.left(whole.size() / 2) << QStringLiteral("Erreur JPEG #%1").arg(JWRN_JPEG_EOF)
            << true;
}

// The box comes at every selection of the file, as the first time; the file is not decoded again.
void TestBackgroundDecode::failedFileIsNotReadAgainButStillReported()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    QFETCH(bool, partlyShown);
    const QString failed = m_dir->filePath("abimee.jpg");
    const QString sound = m_dir->filePath("saine.jpg");
    QVERIFY(Write(failed, content, QDateTime::currentDateTime()));
    QVERIFY(Write(sound, SolidJpeg({ 300, 200 }, Qt::green), QDateTime::currentDateTime()));
    // Made before the first load, so the counts below cover both selections.
    const TPhotoFileDouble files;
    Preview preview;

    preview.image->LoadFromFile(failed);
    QTRY_COMPARE(m_boxes.size(), 1);
    const std::shared_ptr<const TRendering> first = preview.image->Rendering();
    QCOMPARE(first != nullptr, partlyShown);
    // Another photo in between makes the second load a new selection and gives the control a sound
    // picture to keep.
    preview.image->LoadFromFile(sound);
    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::green));
    preview.image->LoadFromFile(failed);
    QTRY_COMPARE(m_boxes.size(), 2);
    QVERIFY(preview.Decoded());
    QTest::qWait(50);

    QCOMPARE(m_boxes, QStringList({ error + '.', error + '.' }));
    QCOMPARE(files.Opened().count(failed), 2);
    // Each selection opens the file. Text that is no JPEG is known as failed and its content is
    // not read again. The cut photo is read twice, yet the same rendering below shows that it was
    // decoded once.
    QCOMPARE(files.ContentRead().count(failed), partlyShown ? 2 : 1);
    if (partlyShown)
        QCOMPARE(preview.image->Rendering(), first);
    else
        QVERIFY(NearColour(preview.Shown(), Qt::green));
}

// The folder's path is under PATH_MAX, the photo's full path over it.
void TestBackgroundDecode::photoPastPathMaxInAFolderUnderIt()
{
    QByteArray folder;
    MakeFolderNearPathMax(EncodeFileName(m_dir->path()), 1, &folder);
    // 244 bytes, which fits the 255 that Linux file systems commonly allow for one name.
    const QByteArray name = QByteArray(240, 'p') + ".jpg";
    const QByteArray full = folder + '/' + name;
    // PATH_MAX counts the ending zero, so a path of exactly that many bytes is already too long.
    QVERIFY(full.size() >= PATH_MAX);
    const QByteArray bytes = SolidJpeg({ 300, 200 }, Qt::blue);
    // The full path is too long for open, so the photo is created, and removed at the end, by its
    // bare name relative to this descriptor.
    const int directory = ::open(folder.constData(), O_DIRECTORY | O_RDONLY);
    QVERIFY(directory >= 0);
    const int file = ::openat(directory, name.constData(), O_CREAT | O_WRONLY, 0644);
    QVERIFY(file >= 0);
    QCOMPARE(::write(file, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(file);
    const QString shown = m_dir->filePath("a.jpg");
    QVERIFY(Write(shown, SolidJpeg({ 300, 200 }, Qt::red), QDateTime::currentDateTime()));
    Preview preview;
    preview.image->LoadFromFile(shown);
    QVERIFY(preview.Decoded());

    const TPhotoFileDouble files;
    preview.image->Prefetch({ DecodeFileName(full) });
    // The read-ahead must get at the content too, and of this file alone; the load then tries the
    // same path for the picture on show.
    QVERIFY(QTest::qWaitFor(
            [&] { return files.ContentRead() == QStringList({ DecodeFileName(full) }); }));
    preview.image->LoadFromFile(DecodeFileName(full));

    QVERIFY(preview.Decoded());
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    QVERIFY(NearColour(preview.Shown(), Qt::blue));
    ::unlinkat(directory, name.constData(), 0);
    ::close(directory);
}

void TestBackgroundDecode::resultsArriveInOrderOnTheReceiversThread()
{
    QObject receiver;
    TResultPort port(&receiver);
    std::vector<int> arrived;
    bool allOnReceiversThread = true;
    constexpr int count = 1000;
    std::thread worker([&] {
        for (int i = 0; i < count; ++i) {
            // The index is copied, as the loop has moved on by the time the call is made. If the
            // calls run on the receiver's thread, the vector and the flag need no lock.
            port.Post([&, i] {
                allOnReceiversThread =
                        allOnReceiversThread && QThread::currentThread() == receiver.thread();
                arrived.push_back(i);
            });
        }
    });
    // The worker has ended before the event loop turns, so the results have to wait in the queue
    // and outlive the thread that posted them.
    worker.join();
    QTRY_COMPARE(int(arrived.size()), count);
    QVERIFY(allOnReceiversThread);
    // The count is checked first: a list with gaps would also be sorted.
    QVERIFY(std::is_sorted(arrived.begin(), arrived.end()));
}

void TestBackgroundDecode::resultsAfterCloseAreDropped()
{
    int delivered = 0;
    auto receiver = std::make_unique<QObject>();
    // Shared, so that a worker can keep the port longer than the receiver lives.
    auto port = std::make_shared<TResultPort>(receiver.get());
    port->Post([&] { ++delivered; });
    // The first result is queued but not yet delivered; closing must drop it as well as those
    // posted later.
    port->Close();
    port->Post([&] { ++delivered; });
    // Would deliver whatever is still queued, so a count of zero means dropped and not merely
    // late.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(delivered, 0);
    // a worker still holding the port after its receiver has gone
    receiver.reset();
    // The thread owns a copy of the port while the receiver is already deleted, so posting must
    // not touch the receiver.
    std::thread([port, &delivered] { port->Post([&] { ++delivered; }); }).join();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(delivered, 0);
}

QTEST_MAIN(TestBackgroundDecode)
#include "tst_backgrounddecode.moc"
