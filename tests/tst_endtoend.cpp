// SPDX-License-Identifier: MIT
// Starts the real program in an X server and uses it through its windows.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/LocalHttpServer.h"

#include <memory>

namespace {

const QString mainWindowTitle = QStringLiteral("Form1");
const QString errorBoxTitle = QStringLiteral("cliches");

int x11drive(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral(X11DRIVE_EXECUTABLE), arguments);
}

void writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

QByteArray jpegBytes()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    QProcess m_program;

    // Starts the program (through a link of another name when executable is given) and waits
    // until the window titled firstWindow shows.
    void start(const QString &settings, const QString &sampleHost = QString(),
               const QStringList &arguments = {}, const QString &firstWindow = mainWindowTitle,
               const QString &executable = QStringLiteral(CLICHES_EXECUTABLE))
    {
        if (!settings.isNull()) {
            QFile file(m_temp->filePath(QStringLiteral("TForm1.ini")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settings.toUtf8());
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TEMP"), m_temp->path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!sampleHost.isEmpty())
            environment.insert(QStringLiteral("CLICHES_SAMPLE_HOST"), sampleHost);
        m_program.setProcessEnvironment(environment);
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.setWorkingDirectory(m_temp->path());
        m_program.start(executable, arguments);
        QVERIFY(m_program.waitForStarted());
        QCOMPARE(x11drive({ QStringLiteral("wait"), firstWindow, QStringLiteral("20000") }), 0);
    }

    void closeAndExpectCleanExit()
    {
        QCOMPARE(x11drive({ QStringLiteral("close"), mainWindowTitle }), 0);
        QVERIFY2(m_program.waitForFinished(20000),
                 "the program did not end when its window was closed");
        QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program.exitCode(), 0);
    }

private slots:
    void init()
    {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
    }

    void cleanup()
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished();
        }
    }

    // The saved folder is listed newest first: the first row is the newest file,
    // here one that is not a JPEG, so selecting it brings up the error box.
    void listsSavedFolderNewestFirst()
    {
        const QString photos = m_temp->filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(photos));
        const QDateTime now = QDateTime::currentDateTime();
        writeFile(photos + QStringLiteral("/ancienne.jpg"), jpegBytes(), now.addDays(-30));
        writeFile(photos + QStringLiteral("/récente.jpg"), QByteArrayLiteral("pas une image"),
                  now.addDays(-1));
        writeFile(photos + QStringLiteral("/moyenne.jpg"), jpegBytes(), now.addDays(-10));

        start(QStringLiteral("[Options]\r\nPathImages=") + photos + QStringLiteral("\r\n"));
        QCOMPARE(x11drive({ QStringLiteral("wait"), errorBoxTitle, QStringLiteral("1000") }), 1);

        QCOMPARE(x11drive({ QStringLiteral("key"), mainWindowTitle, QStringLiteral("space") }), 0);
        QCOMPARE(x11drive({ QStringLiteral("wait"), errorBoxTitle, QStringLiteral("10000") }), 0);
        QCOMPARE(x11drive({ QStringLiteral("key"), errorBoxTitle, QStringLiteral("Return") }), 0);

        closeAndExpectCleanExit();
    }

    // Whatever the executable is called, the window carries the program's class and its icon in
    // the sizes the desktop entry's icon has: a dock shows it under the entry's name and icon.
    void identityOnTheDesktop()
    {
        const QString renamed = m_temp->filePath(QStringLiteral("AutreNom"));
        QVERIFY(QFile::link(QStringLiteral(CLICHES_EXECUTABLE), renamed));
        start(QString(), QString(), {}, mainWindowTitle, renamed);
        QProcess drive;
        drive.start(QStringLiteral(X11DRIVE_EXECUTABLE),
                    { QStringLiteral("identity"), mainWindowTitle });
        QVERIFY(drive.waitForFinished(10000));
        QCOMPARE(drive.exitCode(), 0);
        QCOMPARE(QString::fromLatin1(drive.readAllStandardOutput()),
                 QStringLiteral("cliches Cliches 16x16 32x32 48x48 64x64 128x128 256x256\n"));
        closeAndExpectCleanExit();
    }

    void firstRunWithoutSettingsFile()
    {
        start(QString());
        QCOMPARE(x11drive({ QStringLiteral("wait"), errorBoxTitle, QStringLiteral("1000") }), 1);
        closeAndExpectCleanExit();
        QVERIFY2(!QFile::exists(m_temp->filePath(QStringLiteral("TForm1.ini"))),
                 "starting must not write the settings file");
    }

    // Closing the window while a download waits on a silent server ends the program at once.
    void closingDuringADownload()
    {
        LocalHttpServer server;
        LocalHttpServer::Response silence;
        silence.ending = LocalHttpServer::Ending::Stall;
        server.enqueue(silence);
        start(QString(), server.hostAndPort());

        // From the photo list, Button3 is nine steps along the tab order (BtnSend is disabled).
        for (int step = 0; step < 9; ++step)
            QCOMPARE(x11drive({ QStringLiteral("key"), mainWindowTitle, QStringLiteral("Tab") }),
                     0);
        QCOMPARE(x11drive({ QStringLiteral("key"), mainWindowTitle, QStringLiteral("space") }), 0);
        QTRY_COMPARE(server.requests().size(), 1);

        QElapsedTimer closing;
        closing.start();
        closeAndExpectCleanExit();
        QVERIFY2(closing.elapsed() < 10000, "closing waited for the download");
    }

    // A folder given relative to the current one is listed instead of the saved one, and
    // not saved: its newest file, not a JPEG, brings up the error box when selected.
    void startsOnTheFolderGiven()
    {
        const QString photos = m_temp->filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(photos));
        writeFile(photos + QStringLiteral("/abîmée.jpg"), QByteArrayLiteral("pas une image"),
                  QDateTime::currentDateTime());
        const QString settings = QStringLiteral("[Options]\r\nPathImages=") + m_temp->path()
                + QStringLiteral("\r\n");
        start(settings, QString(), { QStringLiteral("photos") });
        QCOMPARE(x11drive({ QStringLiteral("wait"), errorBoxTitle, QStringLiteral("1000") }), 1);
        QCOMPARE(x11drive({ QStringLiteral("key"), mainWindowTitle, QStringLiteral("space") }), 0);
        QCOMPARE(x11drive({ QStringLiteral("wait"), errorBoxTitle, QStringLiteral("10000") }), 0);
        QCOMPARE(x11drive({ QStringLiteral("key"), errorBoxTitle, QStringLiteral("Return") }), 0);
        closeAndExpectCleanExit();
        QFile saved(m_temp->filePath(QStringLiteral("TForm1.ini")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), settings);
    }

    // A photo given is previewed at once: a damaged one brings up the error box by itself.
    void startsOnThePhotoGiven()
    {
        const QString photos = m_temp->filePath(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(photos));
        const QDateTime now = QDateTime::currentDateTime();
        writeFile(photos + QStringLiteral("/bonne.jpg"), jpegBytes(), now.addDays(-1));
        writeFile(photos + QStringLiteral("/abîmée.jpg"), QByteArrayLiteral("pas une image"),
                  now.addDays(-2));
        start(QString(), QString(), { photos + QStringLiteral("/abîmée.jpg") }, errorBoxTitle);
        QCOMPARE(x11drive({ QStringLiteral("key"), errorBoxTitle, QStringLiteral("Return") }), 0);
        QCOMPARE(x11drive({ QStringLiteral("wait"), mainWindowTitle, QStringLiteral("20000") }), 0);
        closeAndExpectCleanExit();
    }

    // After a photo given, as a path or as a file:// address, listed or not, the keys go to the
    // list: Down shows the next row, or the first when none is selected, damaged here.
    void keysGoToTheListAfterAPhotoGiven_data()
    {
        QTest::addColumn<QString>("photo");
        QTest::addColumn<bool>("asAddress");
        QTest::newRow("path") << "bonne.jpg" << false;
        QTest::newRow("file:// address") << "bonne.jpg" << true;
        QTest::newRow(".jpeg photo, not listed") << "autre.jpeg" << false;
    }

    void keysGoToTheListAfterAPhotoGiven()
    {
        QFETCH(QString, photo);
        QFETCH(bool, asAddress);
        const QString photos = m_temp->filePath(QStringLiteral("été photos"));
        QVERIFY(QDir().mkpath(photos));
        const QDateTime now = QDateTime::currentDateTime();
        writeFile(photos + QStringLiteral("/abîmée.jpg"), QByteArrayLiteral("pas une image"),
                  now.addDays(-1));
        writeFile(photos + QStringLiteral("/bonne.jpg"), jpegBytes(), now.addDays(-2));
        writeFile(photos + QStringLiteral("/cassée.jpg"), QByteArrayLiteral("pas une image"),
                  now.addDays(-3));
        writeFile(photos + QStringLiteral("/autre.jpeg"), jpegBytes(), now.addDays(-4));
        const QString path = photos + QLatin1Char('/') + photo;
        const QString given =
                asAddress ? QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) : path;
        QVERIFY(!asAddress || given.startsWith(QLatin1String("file:///")));

        start(QString(), QString(), { given });
        QCOMPARE(x11drive({ QStringLiteral("wait"), errorBoxTitle, QStringLiteral("1000") }), 1);
        QCOMPARE(x11drive({ QStringLiteral("key"), mainWindowTitle, QStringLiteral("Down") }), 0);
        QCOMPARE(x11drive({ QStringLiteral("wait"), errorBoxTitle, QStringLiteral("10000") }), 0);
        QCOMPARE(x11drive({ QStringLiteral("key"), errorBoxTitle, QStringLiteral("Return") }), 0);
        closeAndExpectCleanExit();
    }

    void savedFolderThatNoLongerExists()
    {
        start(QStringLiteral("[Options]\r\nPathImages=")
              + m_temp->filePath(QStringLiteral("disparu")) + QStringLiteral("\r\n"));
        QCOMPARE(x11drive({ QStringLiteral("wait"), errorBoxTitle, QStringLiteral("1000") }), 1);
        closeAndExpectCleanExit();
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
