// SPDX-License-Identifier: MIT
// Where each user's settings file lives, and how the folder saved in the former shared place
// is carried over to it without trusting what others may leave there.
#include "support/MainWindow.h"
#include "toolkit/IniFiles.h"
#include "toolkit/SysUtils.h"
#include "toolkit/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the settings functions on files under a temporary folder, then starts the real window on
// the same layout. SettingsPlaces turns a TSettingsEnvironment into two paths, the user's own file
// and the former shared one; ReadSetting reads through both and TIniFile writes to the first. The
// window test sets the process's environment variables instead of filling that structure. Since
// init() makes a new folder before each test and data row, no file is left over from one to the
// next.
const QString section = QStringLiteral("Options");
const QString key = QStringLiteral("PathImages");

// Writes the bytes directly, not through TIniFile, so a test of reading does not depend on the
// writer. The group and entry in this text must stay the same as section and key, or ReadSetting
// would find nothing.
void writeSettings(const QString &path, const QString &folder)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("[Options]\r\nPathImages=" + folder.toUtf8() + "\r\n");
}

bool exists(const QString &path)
{
    struct stat status;
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

class TestUserSettings : public QObject
{
    Q_OBJECT

private:
    // Replacing the pointer in init() deletes the previous QTemporaryDir, which removes its
    // folder.
    std::unique_ptr<QTemporaryDir> m_temp;

    QString path(const QString &relative) const { return m_temp->filePath(relative); }

    // The temporary folder shared by every user, a home and a cache folder, all under one test
    // folder.
    TSettingsEnvironment environment() const
    {
        // temp and xdgCacheHome are left unset, so by default the user's file falls under
        // home/.cache.
        TSettingsEnvironment environment;
        environment.home = QFile::encodeName(path(QStringLiteral("home")));
        environment.accountHome = QFile::encodeName(path(QStringLiteral("account")));
        environment.temporaryFolder = path(QStringLiteral("tmp"));
        return environment;
    }

private slots:
    void init()
    {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        // Only "tmp" is made. The home folder stays absent until something writes there, which
        // lets the tests see whether a read created it.
        QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
    }

    // Qt Test calls this before init(), when m_temp does not yet hold the row's folder. The rows
    // therefore carry relative paths and the "<test>" mark, which places() completes.
    void places_data()
    {
        QTest::addColumn<QByteArray>("temp");
        QTest::addColumn<QByteArray>("cacheHome");
        QTest::addColumn<bool>("withHome");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("former");
        const QString shared = QStringLiteral("tmp/TForm1.ini");
        QTest::newRow("TEMP set: as before, nothing to carry over")
                << QByteArray("/var/temp-of-me") << QByteArray("/c") << true
                << "/var/temp-of-me/TForm1.ini" << QString();
        QTest::newRow("TEMP empty: the cache folder") << QByteArray("") << QByteArray("<test>/xdg")
                                                      << true << "xdg/cliches/TForm1.ini" << shared;
        QTest::newRow("no cache variable: the home's .cache")
                << QByteArray() << QByteArray() << true << "home/.cache/cliches/TForm1.ini"
                << shared;
        QTest::newRow("a relative cache variable is ignored")
                << QByteArray() << QByteArray("xdg") << true << "home/.cache/cliches/TForm1.ini"
                << shared;
        QTest::newRow("no HOME: the account's home")
                << QByteArray() << QByteArray() << false << "account/.cache/cliches/TForm1.ini"
                << shared;
    }

    void places()
    {
        QFETCH(QByteArray, temp);
        QFETCH(QByteArray, cacheHome);
        QFETCH(bool, withHome);
        QFETCH(QString, file);
        QFETCH(QString, former);
        TSettingsEnvironment given = environment();
        given.temp = temp;
        given.xdgCacheHome = cacheHome.replace("<test>", QFile::encodeName(m_temp->path()));
        if (!withHome)
            given.home.clear();
        const TSettingsPlaces places =
                SettingsPlaces(QStringLiteral("cliches"), QStringLiteral("TForm1.ini"), given);
        // An expected path with a leading slash is compared as it stands; the others are taken
        // under the test folder, so "xdg/cliches/TForm1.ini" becomes that path inside m_temp.
        QCOMPARE(places.file, file.startsWith(u'/') ? file : path(file));
        QCOMPARE(places.former, former.isNull() ? QString() : path(former));
    }

    // The folder saved in the shared temporary folder is read while the user's own file does not
    // exist, and only from a regular file of the user's; the read creates nothing.
    void carriesOverTheFormerFolder_data()
    {
        QTest::addColumn<QString>("former");
        QTest::addColumn<bool>("newFileExists");
        QTest::addColumn<QString>("read");
        QTest::newRow("the user's own file") << "own" << false << "/photos/anciennes";
        QTest::newRow("a link to the user's file") << "link" << false << "";
        QTest::newRow("another user's file") << "nobody" << false << "";
        QTest::newRow("the new file exists") << "own" << true << "/photos/nouvelles";
        QTest::newRow("no former file") << "none" << false << "";
    }

    void carriesOverTheFormerFolder()
    {
        QFETCH(QString, former);
        QFETCH(bool, newFileExists);
        QFETCH(QString, read);
        const TSettingsPlaces places = SettingsPlaces(QStringLiteral("cliches"),
                                                      QStringLiteral("TForm1.ini"), environment());
        if (former == u"own")
            writeSettings(places.former, QStringLiteral("/photos/anciennes"));
        if (former == u"link") {
            writeSettings(path(QStringLiteral("elsewhere.ini")),
                          QStringLiteral("/photos/anciennes"));
            // The target is a regular file of the user's with a valid entry, so only the link can
            // be the reason the read gives nothing.
            QVERIFY(QFile::link(path(QStringLiteral("elsewhere.ini")), places.former));
        }
        if (former == u"nobody") {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            // Root can open the file whoever owns it, so the empty result must come from the check
            // on its owner, not from a failed open.
            writeSettings(places.former, QStringLiteral("/photos/anciennes"));
            QCOMPARE(::chown(QFile::encodeName(places.former).constData(), 65534, 65534), 0);
        }
        // The two files name different folders, so the value read tells which one was used.
        if (newFileExists)
            writeSettings(places.file, QStringLiteral("/photos/nouvelles"));

        QCOMPARE(ReadSetting(places, section, key, QString()), read);
        QCOMPARE(exists(places.file), newFileExists);
        // Without a new file, not even the empty cache folder may appear after a read; with one,
        // writeSettings has made it.
        QCOMPARE(exists(path(QStringLiteral("home/.cache"))), newFileExists);
    }

    // After the folder is carried over, the next write goes to the user's file, in folders of the
    // user's alone, and the former file is left as it was.
    void theNextWriteGoesToTheNewPlace()
    {
        const TSettingsPlaces places = SettingsPlaces(QStringLiteral("cliches"),
                                                      QStringLiteral("TForm1.ini"), environment());
        writeSettings(places.former, QStringLiteral("/photos/anciennes"));
        QFile formerFile(places.former);
        QVERIFY(formerFile.open(QIODevice::ReadOnly));
        const QByteArray formerBytes = formerFile.readAll();

        TIniFile(places.file).WriteString(section, key, QStringLiteral("/photos/nouvelles"));
        QCOMPARE(ReadSetting(places, section, key, QString()), QStringLiteral("/photos/nouvelles"));
        // Opened anew by its path: formerFile would still show the old contents if another file
        // had taken its place.
        QFile after(places.former);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), formerBytes);
        struct stat status
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path(QStringLiteral("home/.cache/cliches"))).constData(),
                        &status),
                 0);
        // The mask drops the file type and keeps the permission and special bits, so any access
        // for group or others fails the test.
        QCOMPARE(status.st_mode & 07777, 0700u);
    }

    // A cache folder that cannot be made gives the write error naming the settings file.
    void unwritableCacheFolder()
    {
        TSettingsEnvironment given = environment();
        // A regular file stands where the cache folder should be. No folder can be made under it,
        // even by root, whom permissions alone would not stop.
        writeSettings(path(QStringLiteral("plain")), QString());
        given.xdgCacheHome = QFile::encodeName(path(QStringLiteral("plain")));
        const TSettingsPlaces places =
                SettingsPlaces(QStringLiteral("cliches"), QStringLiteral("TForm1.ini"), given);
        // Stays empty if nothing is thrown, and the comparison then fails.
        QString error;
        try {
            TIniFile(places.file).WriteString(section, key, QStringLiteral("/photos"));
        } catch (const Exception &failure) {
            error = failure.Message();
        }
        QCOMPARE(error,
                 QStringLiteral("Impossible d'écrire dans ")
                         + path(QStringLiteral("plain/cliches/TForm1.ini")));
    }

    // The window starts on the folder carried over from the shared temporary folder.
    void windowStartsOnTheCarriedOverFolder()
    {
        const QString photos = path(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(photos));
        // A set TEMP would take precedence and leave no former file to carry over, as the first
        // row of places() shows.
        qunsetenv("TEMP");
        qputenv("TMPDIR", QFile::encodeName(path(QStringLiteral("tmp"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("cache"))));
        // Runs also when a failed check returns early, so later tests do not inherit these
        // variables.
        const auto restore = qScopeGuard([] {
            qunsetenv("TMPDIR");
            qunsetenv("XDG_CACHE_HOME");
        });
        writeSettings(path(QStringLiteral("tmp/TForm1.ini")), photos);

        std::unique_ptr<TForm1> window = OpenMainWindow();
        QCOMPARE(window->SettingsFileName(), path(QStringLiteral("cache/cliches/TForm1.ini")));
        QCOMPARE(window->TxtPathImage->text(), photos);
        // Starting the window has only read the setting; the cache folder is left for the first
        // write to make.
        QVERIFY(!exists(path(QStringLiteral("cache"))));
        CloseMainWindow(window);
    }
};

// The window test needs the QApplication that this macro creates.
QTEST_MAIN(TestUserSettings)
#include "tst_usersettings.moc"
