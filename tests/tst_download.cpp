// SPDX-License-Identifier: MIT
// Button3 downloads the sample image over HTTP into AImage, from a real server on 127.0.0.1.
#include "mainwindow/TForm1.h"
#include "support/LocalHttpServer.h"
#include "support/MainWindow.h"
#include "support/Pictures.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/IdHTTP.h"

#include <QAccessible>
#include <QBuffer>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Path the request line has to carry. Host and port are not part of it: they come from
// CLICHES_SAMPLE_HOST, which init() sets.
const QByteArray samplePath = "/voimages/V1-001262-01.jpg";

// A photo split in two: green up to x = 100, red beyond.
QByteArray splitJpeg(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The painter is a temporary, so painting has ended by the semicolon, before save() reads the
    // image. Green fills columns 0 to 99, and a photo 400 wide keeps 300 red columns.
    QPainter(&image).fillRect(0, 0, 100, size.height(), Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file extension to deduce it from. JPEG is lossy
    // even at 95, hence the tolerance of 40 wherever colours are checked.
    image.save(&buffer, "JPG", 95);
    return bytes;
}

} // namespace

// Lets a Response be stored in a QVariant, which QTest::addColumn and QFETCH need to pass it from
// the data tables to the tests.
Q_DECLARE_METATYPE(LocalHttpServer::Response)

class TestDownload : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    std::unique_ptr<TForm1> m_window;
    // Replaced in init(), so queued answers and recorded requests do not leak from one test to the
    // next.
    std::unique_ptr<LocalHttpServer> m_server;
    // Texts of the error boxes raised since init(), collected instead of shown.
    QStringList m_errors;

    // Once its pixels, decoded off the window's thread, are ready.
    QImage shownImage() const
    {
        // Waiting runs the event loop, so the end of decoding can be noticed. If it has not come
        // within the default five seconds, the caller gets a null image.
        if (!QTest::qWaitFor([this] { return !m_window->AImage->Decoding(); }))
            return QImage();
        return m_window->AImage->grab().toImage();
    }

    // The tests read the errors and requests right after this call, so they count on the download
    // being over when it returns. Whatever must happen during the transfer is therefore scheduled
    // with a timer before the click.
    void clickButton3() { QTest::mouseClick(m_window->Button3, Qt::LeftButton); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        // Runs once, ahead of the first init(), so the variable is in place before a window is
        // created.
        qputenv("TEMP", m_temp.path().toLocal8Bit());
        // A real modal box would wait for a user and block the run. Recording the text lets a test
        // count the errors and check their wording.
        TApplication::SetErrorBoxPresenter(
                [this](const QString &, const QString &text) { m_errors << text; });
    }

    void init()
    {
        m_errors.clear();
        m_server = std::make_unique<LocalHttpServer>();
        QVERIFY(m_server->isListening());
        // The server must already be listening, since its port is part of this value, and the
        // window is opened only once the variable is set.
        qputenv("CLICHES_SAMPLE_HOST", m_server->hostAndPort().toLatin1());
        m_window = OpenMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // The window goes first, so it never outlives the server it talks to. The reset below is
        // harmless after connectionRefused(), which has already emptied the pointer.
        CloseMainWindow(m_window);
        m_server.reset();
    }

    void requestsTheSampleWithTheStatedHeaders()
    {
        // Queued before the click, because the click does not return until the exchange has ended.
        m_server->enqueue(LocalHttpServer::ok(splitJpeg({ 400, 300 }), "image/jpeg"));
        clickButton3();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        // Also guards first() below, which must not be called on an empty list: a failed QCOMPARE
        // leaves the test.
        QCOMPARE(m_server->requests().size(), 1);
        const LocalHttpServer::Request request = m_server->requests().first();
        QCOMPARE(request.requestLine, "GET " + samplePath + " HTTP/1.1");
        QCOMPARE(request.header("Accept"), QByteArray("text/html, */*"));
        QCOMPARE(request.header("User-Agent"),
                 QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
        QCOMPARE(request.header("Host"), m_server->hostAndPort().toLatin1());
        // The request carries no credentials and asks for the whole file, not a part of it.
        QVERIFY(!request.hasHeader("Authorization"));
        QVERIFY(!request.hasHeader("Range"));
    }

    // The tooltip tells how to cancel; a screen reader still reads the caption as the name.
    void button3TellsEscapeCancels()
    {
        QCOMPARE(m_window->Button3->text(), QStringLiteral("Button3"));
        QCOMPARE(m_window->Button3->toolTip(),
                 QStringLiteral("Télécharger l'image d'exemple (Échap pour annuler)"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(m_window->Button3);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Button3"));
    }

    void showsThePhotoAtItsOwnSizeClipped_data()
    {
        QTest::addColumn<QSize>("photo");
        QTest::newRow("larger than the area: cropped") << QSize(400, 300);
        QTest::newRow("smaller than the area: rest empty") << QSize(150, 80);
    }

    void showsThePhotoAtItsOwnSizeClipped()
    {
        QFETCH(QSize, photo);
        m_server->enqueue(LocalHttpServer::ok(splitJpeg(photo), "image/jpeg"));
        // Taken before the download, to know what the area looks like where a small photo leaves
        // it uncovered.
        const QImage before = shownImage();
        clickButton3();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        const QImage shown = shownImage();
        QCOMPARE(shown.size(), QSize(305, 209));
        // Both points lie inside either photo, on each side of the colour change at x = 100. Were
        // the 150-wide photo stretched to 305, the change would move to about x = 203 and x = 140
        // would be green.
        QVERIFY(NearColour(shown.pixelColor(50, 40), Qt::green, 40));
        QVERIFY(NearColour(shown.pixelColor(140, 40), Qt::red, 40));
        // Just inside the last visible corner: (303, 207) for the 400x300 photo, cut by the area,
        // and (148, 78) for the 150x80 one.
        const QPoint lastPixel(qMin(photo.width(), 305) - 2, qMin(photo.height(), 209) - 2);
        QVERIFY(NearColour(shown.pixelColor(lastPixel), Qt::red, 40));
        // Five pixels past the small photo's edges, at (155, 40) and (40, 85), the area must look
        // as it did before the click.
        if (photo.width() < 305) {
            QCOMPARE(shown.pixelColor(photo.width() + 5, 40),
                     before.pixelColor(photo.width() + 5, 40));
            QCOMPARE(shown.pixelColor(40, photo.height() + 5),
                     before.pixelColor(40, photo.height() + 5));
        }
    }

    void secondClickSendsBackTheCookie()
    {
        LocalHttpServer::Response first =
                LocalHttpServer::ok(splitJpeg({ 400, 300 }), "image/jpeg");
        // Path=/ makes the cookie apply to the whole host, so it covers the sample's path on the
        // second request.
        first.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("visite=1; Path=/")));
        m_server->enqueue(first);
        m_server->enqueue(LocalHttpServer::ok(splitJpeg({ 400, 300 }), "image/jpeg"));
        clickButton3();
        const QImage afterFirst = shownImage();
        clickButton3();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        QCOMPARE(m_server->requests().size(), 2);
        // Nothing to send yet: init() opened a new window, and no cookie from an earlier test may
        // show up here.
        QVERIFY(!m_server->requests()[0].hasHeader("Cookie"));
        QCOMPARE(m_server->requests()[1].header("Cookie"), QByteArray("visite=1"));
        QCOMPARE(shownImage(), afterFirst);
    }

    void failuresLeaveThePictureUnchanged_data()
    {
        QTest::addColumn<LocalHttpServer::Response>("response");
        QTest::addColumn<QString>("error");
        // The target is on port 1, not on the test server, and the message must name the 302
        // itself.
        QTest::newRow("redirect, not followed") << LocalHttpServer::status(
                302, "Found", { { "Location", "http://127.0.0.1:1/ailleurs.jpg" } })
                                                << "302";
        QTest::newRow("not found") << LocalHttpServer::status(404, "Not Found") << "404";
        QTest::newRow("server error")
                << LocalHttpServer::status(500, "Internal Server Error") << "500";
        // The HTTP exchange succeeds here, so the error has to come from reading the picture.
        QTest::newRow("not a JPEG")
                << LocalHttpServer::ok("<html>pas une image</html>", "text/html")
                << "Erreur JPEG #53.";
        // The empty expected text is contained in any message, so for this row and the next only
        // the number of errors counts, not the wording.
        LocalHttpServer::Response stall;
        stall.ending = LocalHttpServer::Ending::Stall;
        QTest::newRow("server stalls") << stall << QString();
        LocalHttpServer::Response broken =
                LocalHttpServer::ok(splitJpeg({ 400, 300 }), "image/jpeg");
        broken.ending = LocalHttpServer::Ending::CloseMidBody;
        QTest::newRow("connection broken mid-body") << broken << QString();
    }

    void failuresLeaveThePictureUnchanged()
    {
        QFETCH(LocalHttpServer::Response, response);
        QFETCH(QString, error);
        // A good photo is shown first, so there is a picture to lose. It is only 150 wide: if the
        // broken 400-wide one were drawn even in part, red would appear beyond it.
        m_server->enqueue(LocalHttpServer::ok(splitJpeg({ 150, 80 }), "image/jpeg"));
        clickButton3();
        QVERIFY(m_errors.isEmpty());
        const QImage before = shownImage();

        // Shortened only after the good download. It bounds the wait in the row where the server
        // stalls.
        m_window->IdHTTP1->ReadTimeout = 300;
        m_server->enqueue(response);
        clickButton3();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(error), qPrintable(m_errors.first()));
        // One request for the good photo and one for the failing answer: no retry, and no second
        // request after the redirect.
        QCOMPARE(m_server->requests().size(), 2);
        QCOMPARE(shownImage(), before);
    }

    void connectionRefused()
    {
        // Copied before the server is destroyed. Its port has just been released, so a connection
        // to it finds nobody listening.
        const QString deadHost = m_server->hostAndPort();
        m_server.reset();
        qputenv("CLICHES_SAMPLE_HOST", deadHost.toLatin1());
        const QImage before = shownImage();
        clickButton3();
        QCOMPARE(m_errors.size(), 1);
        QCOMPARE(shownImage(), before);
    }

    void damagedDataFailsOnceWhenDrawn()
    {
        const QByteArray whole = splitJpeg({ 400, 300 });
        // The first two thirds are served as the whole body, so the download raises no complaint
        // and the missing end is met only when the picture is decoded.
        m_server->enqueue(LocalHttpServer::ok(whole.left(whole.size() * 2 / 3), "image/jpeg"));
        clickButton3();
        shownImage();
        // Forces a second drawing of the same damaged photo, which must not report the error
        // again.
        m_window->AImage->repaint();
        shownImage();
        QTRY_COMPARE(m_errors.size(), 1);
        // Leaves time for a late duplicate to arrive before counting again.
        QTest::qWait(50);
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("Erreur JPEG #")),
                 qPrintable(m_errors.first()));
        // Row 20 lies well within the data received, so the part that could be decoded is still
        // shown.
        QVERIFY(NearColour(shownImage().pixelColor(50, 20), Qt::green, 40));
    }

    void userInputIsDroppedWhileWaiting()
    {
        LocalHttpServer::Response stall;
        stall.ending = LocalHttpServer::Ending::Stall;
        m_server->enqueue(stall);
        m_window->IdHTTP1->ReadTimeout = 500;
        // The number of children shows whether Button1 reacted: a click that gets through adds
        // three.
        const int ownedBefore = m_window->children().size();
        // Fires at 100 ms, well before the 500 ms read time-out, so both the click and the key
        // arrive while the download is waiting.
        QTimer::singleShot(100, m_window.get(), [this] {
            QTest::mouseClick(m_window->Button1, Qt::LeftButton);
            QTest::keyClick(m_window->Button1, Qt::Key_Space);
        });
        clickButton3();
        QCOMPARE(m_errors.size(), 1);
        QCOMPARE(m_window->children().size(), ownedBefore);
        // The same click now works, which shows that the earlier one was dropped because of the
        // wait and not because the button does nothing.
        QTest::mouseClick(m_window->Button1, Qt::LeftButton);
        QCOMPARE(m_window->children().size(), ownedBefore + 3);
    }

    void escapeEndsTheTransferQuietly_data()
    {
        QTest::addColumn<LocalHttpServer::Response>("response");
        LocalHttpServer::Response stall;
        stall.ending = LocalHttpServer::Ending::Stall;
        QTest::newRow("silent server") << stall;
        // ten bytes a second: never slow enough for the read time-out to end it
        LocalHttpServer::Response drip = LocalHttpServer::ok(splitJpeg({ 400, 300 }), "image/jpeg");
        drip.ending = LocalHttpServer::Ending::Drip;
        drip.pauseMs = 100;
        QTest::newRow("server dripping the photo") << drip;
    }

    void escapeEndsTheTransferQuietly()
    {
        QFETCH(LocalHttpServer::Response, response);
        m_server->enqueue(LocalHttpServer::ok(splitJpeg({ 150, 80 }), "image/jpeg"));
        clickButton3();
        QVERIFY(m_errors.isEmpty());
        const QImage before = shownImage();
        m_server->enqueue(response);
        // Connected after the first download, so that one is not cancelled. Counting the 300 ms
        // from the arrival of the request makes Escape fall while the answer is still pending.
        connect(m_server.get(), &LocalHttpServer::requestReceived, m_window.get(), [this] {
            QTimer::singleShot(300, m_window.get(),
                               [this] { QTest::keyClick(m_window.get(), Qt::Key_Escape); });
        });
        QElapsedTimer elapsed;
        elapsed.start();
        clickButton3();
        // At ten bytes a second, five seconds bring only about fifty bytes, so the dripped photo
        // cannot have ended by itself.
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        QCOMPARE(shownImage(), before);
        QVERIFY(m_window->isVisible());
        // A wait cursor left behind would still be on the application's override stack.
        QVERIFY(!QGuiApplication::overrideCursor());

        // the button downloads again: the wider photo now reaches past the first one
        m_server->enqueue(LocalHttpServer::ok(splitJpeg({ 400, 300 }), "image/jpeg"));
        clickButton3();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        // x = 200 lies beyond the first photo, 150 wide, and in the red part of the new one, so
        // red there can only come from the new download.
        QVERIFY(!NearColour(before.pixelColor(200, 40), Qt::red, 40));
        QVERIFY(NearColour(shownImage().pixelColor(200, 40), Qt::red, 40));
    }

    void closingTheWindowEndsTheTransferQuietly()
    {
        LocalHttpServer::Response stall;
        stall.ending = LocalHttpServer::Ending::Stall;
        m_server->enqueue(stall);
        // The close comes from inside the event loop that runs during the click. The window object
        // must survive it, as isVisible() is called on it afterwards.
        QTimer::singleShot(200, m_window.get(), [this] { m_window->close(); });
        QElapsedTimer elapsed;
        elapsed.start();
        clickButton3();
        QVERIFY(elapsed.elapsed() < 10000);
        QVERIFY(m_errors.isEmpty());
        QVERIFY(!m_window->isVisible());
    }
};

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
