// SPDX-License-Identifier: MIT
// Paths from the command line and from dropped addresses, their bytes kept.
#include "support/Files.h"
#include "toolkit/FileNames.h"
#include "toolkit/FilePaths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

// Checks the functions that turn what a user gives, a relative path, a dropped address or typed
// text, into a local path. Expected paths are often compared as bytes, through EncodeFileName,
// because a name that is not UTF-8 must reach the file system unchanged. Tests that depend on the
// current folder change it for the whole process, so they put it back before any check that could
// leave the test early.
class TestFilePaths : public QObject
{
    Q_OBJECT

private slots:
    void expandFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // "." stands for the current folder
        QTest::newRow("relative name") << "photos"
                                       << "./photos";
        QTest::newRow("relative, trailing slash") << "photos/"
                                                  << "./photos";
        QTest::newRow("empty") << ""
                               << ".";
        QTest::newRow("dot") << "."
                             << ".";
        // The parent is resolved in the text: with /tmp/x as current folder the result is
        // /tmp/autre.
        QTest::newRow("dot-dot") << "../autre"
                                 << "./../autre";
        QTest::newRow("absolute, untidy") << "/tmp//photos/./"
                                          << "/tmp/photos";
        QTest::newRow("root") << "/"
                              << "/";
    }

    void expandFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString current = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        const QString expanded = ExpandFileName(path);
        // Restored before the comparison, since a failed QCOMPARE returns at once and would leave
        // the later tests in a folder about to be deleted.
        QDir::setCurrent(current);
        // Only the rows written relative to "." are completed with the temporary folder, whose
        // name is not known in advance. The absolute rows are compared as they stand.
        if (expected.startsWith(QLatin1Char('.')))
            expected = QDir::cleanPath(folder.path() + QLatin1Char('/') + expected);
        QCOMPARE(expanded, expected);
    }

    // The current folder's own bytes, even when they are not UTF-8.
    void expandFileNameKeepsTheCurrentFolderBytes()
    {
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        // 0xE9 at the end of a name is not valid UTF-8. The path is built as bytes and handed to
        // the system calls directly, so the folder on disk has exactly this name.
        const QByteArray folder = EncodeFileName(parent.path()) + "/caf\xe9";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        const QString current = QDir::currentPath();
        // Only remembered here: a check at this point could return before the current folder is
        // restored and the new one removed.
        const bool entered = ::chdir(folder.constData()) == 0;
        const QString expanded = ExpandFileName(QStringLiteral("photos"));
        QDir::setCurrent(current);
        ::rmdir(folder.constData());
        QVERIFY(entered);
        // Compared as bytes, to show that 0xE9 came through the expansion untouched.
        QCOMPARE(EncodeFileName(expanded), folder + "/photos");
    }

    void folderAndName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("in a folder") << "/a/b/c.jpg"
                                     << "/a/b"
                                     << "c.jpg";
        // The root keeps its slash. An empty folder would mean that the path names none, as in the
        // next row.
        QTest::newRow("at the root") << "/c.jpg"
                                     << "/"
                                     << "c.jpg";
        QTest::newRow("no folder") << "c.jpg"
                                   << ""
                                   << "c.jpg";
    }

    void folderAndName()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QCOMPARE(ExtractFileDir(path), folder);
        QCOMPARE(ExtractFileName(path), name);
    }

    void fileExistsOnlyForWhatIsNotAFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(QStringLiteral("a.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(FileExists(file.fileName()));
        QVERIFY(!FileExists(folder.path()));
        QVERIFY(!FileExists(folder.filePath(QStringLiteral("absent.jpg"))));

        // a photo whose full path passes PATH_MAX in a folder whose path does not
        QByteArray deep;
        MakeFolderNearPathMax(EncodeFileName(folder.path()), 1, &deep);
        // 244 bytes, which fits the usual limit of 255 for one name, so it is the full path that
        // is too long and not the name.
        const QByteArray name = QByteArray(240, 'p') + ".jpg";
        WriteFileIn(deep, name, "photo");
        // Confirms the premise: folder, slash and name together exceed PATH_MAX, so a system call
        // given the full path would refuse it.
        QVERIFY(deep.size() + 1 + name.size() > PATH_MAX);
        QVERIFY(FileExists(DecodeFileName(deep + '/' + name)));
        // The deep folder exists too, but a folder does not count as a file at this depth either.
        QVERIFY(!FileExists(DecodeFileName(deep)));
        RemoveFileIn(deep, name);
    }

    // The same rule for a dropped address and for one typed as text (the command line), whose
    // bytes may also come raw, not percent-encoded.
    void localFileName_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>(
                "path"); // bytes; empty for an address that is not a local file
        QTest::addColumn<bool>("local");
        // Set for addresses that are tried only as text, because QUrl may re-encode raw bytes or
        // reject a bad escape before LocalFileName sees them.
        QTest::addColumn<bool>("typedOnly");
        QTest::newRow("plain") << QByteArray("file:///tmp/a.jpg") << QByteArray("/tmp/a.jpg")
                               << true << false;
        QTest::newRow("space and accent, UTF-8")
                << QByteArray("file:///tmp/%C3%A9t%C3%A9%20a.jpg")
                << QByteArray("/tmp/\xc3\xa9t\xc3\xa9 a.jpg") << true << false;
        QTest::newRow("Latin-1 byte")
                << QByteArray("file:///tmp/caf%E9") << QByteArray("/tmp/caf\xe9") << true << false;
        // Decoded exactly once: %25 gives "%" and %2F gives "/", and the "%/" that results is not
        // read as a new escape.
        QTest::newRow("encoded slash and percent")
                << QByteArray("file:///tmp/50%25%2F") << QByteArray("/tmp/50%/") << true << false;
        QTest::newRow("localhost") << QByteArray("file://localhost/tmp/a.jpg")
                                   << QByteArray("/tmp/a.jpg") << true << false;
        QTest::newRow("scheme in capitals")
                << QByteArray("FILE:///tmp/a.jpg") << QByteArray("/tmp/a.jpg") << true << false;
        // A file on another machine is not a local path, although the scheme is the same. The
        // localhost row above is the host name that is accepted.
        QTest::newRow("another host")
                << QByteArray("file://serveur/tmp/a.jpg") << QByteArray() << false << false;
        QTest::newRow("web address")
                << QByteArray("http://example.org/a.jpg") << QByteArray() << false << false;
        QTest::newRow("raw UTF-8 and space")
                << QByteArray("file:///tmp/\xc3\xa9t\xc3\xa9 a.jpg")
                << QByteArray("/tmp/\xc3\xa9t\xc3\xa9 a.jpg") << true << true;
        QTest::newRow("raw Latin-1 byte")
                << QByteArray("file:///tmp/caf\xe9") << QByteArray("/tmp/caf\xe9") << true << true;
        QTest::newRow("bad percent escape")
                << QByteArray("file:///tmp/50%zz") << QByteArray() << false << true;
    }

    void localFileName()
    {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, path);
        QFETCH(bool, local);
        QFETCH(bool, typedOnly);
        if (!typedOnly) {
            // The rows that get here are pure ASCII, so Latin-1 changes nothing in them.
            const QString dropped = LocalFileName(QUrl(QString::fromLatin1(address)));
            // A null result is how LocalFileName says that the address is not a local file. It
            // encodes to no bytes, which matches the empty path in the table.
            QCOMPARE(!dropped.isNull(), local);
            QCOMPARE(EncodeFileName(dropped), path);
        }
        // Tried for all rows. Decoding first carries raw bytes such as 0xE9 through the text, and
        // encoding the result must give them back.
        const QString typed = LocalFileName(DecodeFileName(address));
        QCOMPARE(!typed.isNull(), local);
        QCOMPARE(EncodeFileName(typed), path);
    }

    void looksLikeAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("address");
        QTest::newRow("web") << "https://example.org/a.jpg" << true;
        QTest::newRow("letters, digits, + - .") << "svn+ssh-2.x://h/p" << true;
        QTest::newRow("path") << "/tmp/a.jpg" << false;
        // A colon alone is not enough, since it may stand in a file name: "://" has to follow the
        // scheme.
        QTest::newRow("relative name with a colon") << "photos:2024/a.jpg" << false;
        QTest::newRow("scheme starting with a digit") << "2x://h" << false;
        QTest::newRow("only one slash") << "http:/h" << false;
        QTest::newRow("a space in the scheme") << "my scheme://h" << false;
    }

    void looksLikeAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, address);
        QCOMPARE(LooksLikeAddress(text), address);
    }
};

// No window is opened here, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestFilePaths)
#include "tst_filepaths.moc"
