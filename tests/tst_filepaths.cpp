// SPDX-License-Identifier: MIT
// Paths from the command line and from dropped addresses, their bytes kept.
#include "toolkit/FileNames.h"
#include "toolkit/FilePaths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestFilePaths : public QObject
{
    Q_OBJECT

private slots:
    void expandFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // "." stands for the current folder
        QTest::newRow("relative name") << "photos" << "./photos";
        QTest::newRow("relative, trailing slash") << "photos/" << "./photos";
        QTest::newRow("empty") << "" << ".";
        QTest::newRow("dot") << "." << ".";
        QTest::newRow("dot-dot") << "../autre" << "./../autre";
        QTest::newRow("absolute, untidy") << "/tmp//photos/./" << "/tmp/photos";
        QTest::newRow("root") << "/" << "/";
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
        QDir::setCurrent(current);
        if (expected.startsWith(QLatin1Char('.')))
            expected = QDir::cleanPath(folder.path() + QLatin1Char('/') + expected);
        QCOMPARE(expanded, expected);
    }

    // The current folder's own bytes, even when they are not UTF-8.
    void expandFileNameKeepsTheCurrentFolderBytes()
    {
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        const QByteArray folder = EncodeFileName(parent.path()) + "/caf\xe9";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        const QString current = QDir::currentPath();
        const bool entered = ::chdir(folder.constData()) == 0;
        const QString expanded = ExpandFileName(QStringLiteral("photos"));
        QDir::setCurrent(current);
        ::rmdir(folder.constData());
        QVERIFY(entered);
        QCOMPARE(EncodeFileName(expanded), folder + "/photos");
    }

    void folderAndName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("in a folder") << "/a/b/c.jpg" << "/a/b" << "c.jpg";
        QTest::newRow("at the root") << "/c.jpg" << "/" << "c.jpg";
        QTest::newRow("no folder") << "c.jpg" << "" << "c.jpg";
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
    }

    void localFileName_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("path"); // bytes; empty for an address that is not a local file
        QTest::addColumn<bool>("local");
        QTest::newRow("plain") << "file:///tmp/a.jpg" << QByteArray("/tmp/a.jpg") << true;
        QTest::newRow("space and accent, UTF-8")
            << "file:///tmp/%C3%A9t%C3%A9%20a.jpg" << QByteArray("/tmp/\xc3\xa9t\xc3\xa9 a.jpg") << true;
        QTest::newRow("Latin-1 byte") << "file:///tmp/caf%E9" << QByteArray("/tmp/caf\xe9") << true;
        QTest::newRow("encoded slash and percent")
            << "file:///tmp/50%25%2F" << QByteArray("/tmp/50%/") << true;
        QTest::newRow("localhost") << "file://localhost/tmp/a.jpg" << QByteArray("/tmp/a.jpg") << true;
        QTest::newRow("another host") << "file://serveur/tmp/a.jpg" << QByteArray() << false;
        QTest::newRow("web address") << "http://example.org/a.jpg" << QByteArray() << false;
    }

    void localFileName()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, path);
        QFETCH(bool, local);
        const QString name = LocalFileName(QUrl(url));
        QCOMPARE(!name.isNull(), local);
        QCOMPARE(EncodeFileName(name), path);
    }
};

QTEST_GUILESS_MAIN(TestFilePaths)
#include "tst_filepaths.moc"
