// SPDX-License-Identifier: MIT
// Picture controls decode off the window's thread: the previous picture stays until the new
// one is ready, the newest picture wins, damage is reported once and only when still wanted,
// and files read ahead show at once.
#include "toolkit/Classes.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"
#include "toolkit/PreviewCache.h"

#include "support/Pictures.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

namespace {

const QColor kBackground(255, 0, 255);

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
        palette.setColor(QPalette::Window, kBackground);
        parent.setPalette(palette);
        image->setGeometry(QRect(7, 5, 281, 217));
        image->SetStretch(true);
        image->SetProportional(true);
        parent.show();
    }

    bool Decoded() const
    {
        return QTest::qWaitFor([this] { return !image->Decoding(); });
    }

    // What the control shows now, without letting a finished decode in.
    QColor Shown() const { return image->grab().toImage().pixelColor(20, 20); }

    QWidget parent;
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

private:
    std::unique_ptr<QTemporaryDir> m_dir;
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
    TApplication::SetErrorBoxPresenter({});
}

void TestBackgroundDecode::previousPictureStaysUntilTheNewOneIsReady()
{
    const QString red = m_dir->filePath("rouge.jpg");
    const QString blue = m_dir->filePath("bleue.jpg");
    QVERIFY(Write(red, SolidJpeg({400, 300}, Qt::red), QDateTime::currentDateTime()));
    QVERIFY(Write(blue, SolidJpeg({400, 300}, Qt::blue), QDateTime::currentDateTime()));
    Preview preview;
    preview.image->Picture().LoadFromFile(red);
    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::red));

    preview.image->Picture().LoadFromFile(blue);

    QVERIFY(preview.image->Decoding());
    QVERIFY(NearColour(preview.Shown(), Qt::red));
    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::blue));
    QVERIFY(m_boxes.isEmpty());
}

void TestBackgroundDecode::newestPictureWins()
{
    Preview preview;
    const QList<QColor> colours = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
    for (const QColor &colour : colours) {
        const QString path = m_dir->filePath(colour.name().mid(1) + ".jpg");
        QVERIFY(Write(path, SolidJpeg({1600, 1200}, colour, true), QDateTime::currentDateTime()));
        preview.image->Picture().LoadFromFile(path);
    }

    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::cyan));
    QTest::qWait(50);
    QVERIFY(NearColour(preview.Shown(), Qt::cyan));
}

void TestBackgroundDecode::damageReportedOnceWhenItsDecodeEnds()
{
    const QString cut = m_dir->filePath("coupee.jpg");
    const QByteArray whole = SolidJpeg({300, 200}, Qt::cyan);
    QVERIFY(Write(cut, whole.left(whole.size() / 2), QDateTime::currentDateTime()));
    Preview preview;

    preview.image->Picture().LoadFromFile(cut);

    QVERIFY(m_boxes.isEmpty());
    QVERIFY(preview.Decoded());
    QTRY_COMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().startsWith(QStringLiteral("Erreur JPEG #")), qPrintable(m_boxes.first()));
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
    const QByteArray whole = SolidJpeg({300, 200}, Qt::cyan);
    QVERIFY(Write(cut, whole.left(whole.size() / 2), QDateTime::currentDateTime()));
    QVERIFY(Write(sound, SolidJpeg({300, 200}, Qt::green), QDateTime::currentDateTime()));
    Preview preview;

    preview.image->Picture().LoadFromFile(cut);
    preview.image->Picture().LoadFromFile(sound);

    QVERIFY(preview.Decoded());
    QTest::qWait(50);
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(NearColour(preview.Shown(), Qt::green));
}

void TestBackgroundDecode::sizeChangeDecodesAgain()
{
    const QString path = m_dir->filePath("grande.jpg");
    QVERIFY(Write(path, SolidJpeg({2400, 1800}, Qt::darkGreen), QDateTime::currentDateTime()));
    Preview preview;
    preview.image->Picture().LoadFromFile(path);
    QVERIFY(preview.Decoded());
    const auto *jpeg = dynamic_cast<const TJPEGImage *>(preview.image->Picture().Graphic());
    QVERIFY(jpeg);
    QCOMPARE(jpeg->DecodedScale(), 1);

    preview.image->resize(1200, 900);
    preview.image->grab();

    QVERIFY(preview.image->Decoding());
    QVERIFY(preview.Decoded());
    QCOMPARE(jpeg->DecodedScale(), 4);
    QVERIFY(NearColour(preview.Shown(), Qt::darkGreen));
}

void TestBackgroundDecode::cancelledRenderStopsWithNothing()
{
    TJPEGImage jpeg;
    TMemoryStream stream;
    stream.Write(SolidJpeg({800, 600}, Qt::red, true));
    stream.SetPosition(0);
    jpeg.LoadFromStream(stream);
    const TRenderSize size{QSize(800, 600), QRect(0, 0, 800, 600)};

    const std::atomic<bool> cancelled(true);
    QVERIFY(!jpeg.Render(size, cancelled, TRenderPurpose::Show));

    const std::atomic<bool> wanted(false);
    const auto rendering = jpeg.Render(size, wanted, TRenderPurpose::Show);
    QVERIFY(rendering);
    QCOMPARE(rendering->bitmap.size(), QSize(800, 600));
}

void TestBackgroundDecode::readAheadGivesUpOnPicturesNeedingMuchMemory_data()
{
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
    QByteArray bytes = SolidJpeg({64, 64}, Qt::red, true);
    const qsizetype frame = bytes.indexOf("\xff\xc2");
    QVERIFY(frame > 0);
    for (const int at : {5, 7}) {
        bytes[frame + at] = char(side >> 8);
        bytes[frame + at + 1] = char(side & 0xff);
    }
    // Enough DC data for every block, or the file is refused unread as too short.
    const qsizetype scan = bytes.indexOf("\xff\xda");
    bytes.insert(scan + 2 + ((uchar(bytes[scan + 2]) << 8) | uchar(bytes[scan + 3])),
                 QByteArray(side * side / 256, '\0'));
    TJPEGImage jpeg;
    TMemoryStream stream;
    stream.Write(bytes);
    stream.SetPosition(0);
    jpeg.LoadFromStream(stream);
    const TRenderSize size{QSize(281, 281), QRect(0, 0, 281, 281)};
    const std::atomic<bool> wanted(false);

    const auto guess = jpeg.Render(size, wanted, TRenderPurpose::ReadAhead);
    const auto shown = jpeg.Render(size, wanted, TRenderPurpose::Show);

    QVERIFY(guess && shown);
    QCOMPARE(guess->error == 49, !readAhead);
    QCOMPARE(guess->bitmap.isNull(), !readAhead);
    QVERIFY(shown->error != 49);
    QCOMPARE(shown->bitmap.size(), QSize(281, 281));
}

void TestBackgroundDecode::neighbourReadAheadShowsAtOnce()
{
    const QString shown = m_dir->filePath("a.jpg");
    const QString next = m_dir->filePath("b.jpg");
    QVERIFY(Write(shown, SolidJpeg({1600, 1200}, Qt::red), QDateTime::currentDateTime()));
    QVERIFY(Write(next, SolidJpeg({1600, 1200}, Qt::blue), QDateTime::currentDateTime()));
    Preview preview;
    preview.image->Picture().LoadFromFile(shown);
    QVERIFY(preview.Decoded());
    const qsizetype before = preview.image->Cache().Bytes();

    preview.image->Prefetch({next});
    QVERIFY(QTest::qWaitFor([&] { return preview.image->Cache().Bytes() > before; }));
    preview.image->Picture().LoadFromFile(next);

    QVERIFY(!preview.image->Decoding());
    QVERIFY(NearColour(preview.Shown(), Qt::blue));
}

void TestBackgroundDecode::readAheadWaitsForThePictureOnScreen()
{
    const QString shown = m_dir->filePath("a.jpg");
    const QString next = m_dir->filePath("b.jpg");
    QVERIFY(Write(shown, SolidJpeg({1600, 1200}, Qt::red), QDateTime::currentDateTime()));
    QVERIFY(Write(next, SolidJpeg({1600, 1200}, Qt::blue), QDateTime::currentDateTime()));
    Preview preview;
    QVERIFY(QTest::qWaitForWindowExposed(&preview.parent));
    preview.parent.setUpdatesEnabled(false);
    preview.image->Picture().LoadFromFile(shown);
    preview.image->Prefetch({next});
    QVERIFY(preview.Decoded());
    const qsizetype decoded = preview.image->Cache().Bytes();
    QVERIFY(decoded > 0);

    QTest::qWait(200);
    QCOMPARE(preview.image->Cache().Bytes(), decoded);

    preview.parent.setUpdatesEnabled(true);
    QVERIFY(QTest::qWaitFor([&] { return preview.image->Cache().Bytes() > decoded; }));
    preview.image->Picture().LoadFromFile(next);
    QVERIFY(!preview.image->Decoding());
}

void TestBackgroundDecode::readAheadSkipsFailuresSilently()
{
    const QString shown = m_dir->filePath("a.jpg");
    const QString cut = m_dir->filePath("coupee.jpg");
    const QString text = m_dir->filePath("texte.jpg");
    const QString last = m_dir->filePath("z.jpg");
    const QByteArray whole = SolidJpeg({300, 200}, Qt::cyan);
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(Write(shown, SolidJpeg({300, 200}, Qt::red), now));
    QVERIFY(Write(cut, whole.left(whole.size() / 2), now));
    QVERIFY(Write(text, "pas du tout un JPEG", now));
    QVERIFY(Write(last, SolidJpeg({300, 200}, Qt::blue), now));
    Preview preview;
    preview.image->Picture().LoadFromFile(shown);
    QVERIFY(preview.Decoded());
    const qsizetype before = preview.image->Cache().Bytes();

    preview.image->Prefetch({m_dir->filePath("absente.jpg"), cut, text, m_dir->filePath("x.png"), last});
    QVERIFY(QTest::qWaitFor([&] { return preview.image->Cache().Bytes() > before; }));
    QTest::qWait(50);

    QVERIFY(m_boxes.isEmpty());
    preview.image->Picture().LoadFromFile(cut);
    QVERIFY(preview.image->Decoding());
}

void TestBackgroundDecode::changedFileIsDecodedAgain()
{
    const QString shown = m_dir->filePath("a.jpg");
    const QString next = m_dir->filePath("b.jpg");
    const QDateTime then = QDateTime::currentDateTime().addDays(-1);
    QVERIFY(Write(shown, SolidJpeg({600, 400}, Qt::red), then));
    QVERIFY(Write(next, SolidJpeg({600, 400}, Qt::blue), then));
    Preview preview;
    preview.image->Picture().LoadFromFile(shown);
    QVERIFY(preview.Decoded());
    const qsizetype before = preview.image->Cache().Bytes();
    preview.image->Prefetch({next});
    QVERIFY(QTest::qWaitFor([&] { return preview.image->Cache().Bytes() > before; }));

    QVERIFY(Write(next, SolidJpeg({600, 400}, Qt::green), then.addSecs(60)));
    preview.image->Picture().LoadFromFile(next);

    QVERIFY(preview.image->Decoding());
    QVERIFY(preview.Decoded());
    QVERIFY(NearColour(preview.Shown(), Qt::green));
}

QTEST_MAIN(TestBackgroundDecode)
#include "tst_backgrounddecode.moc"
