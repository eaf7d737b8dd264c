// SPDX-License-Identifier: MIT
#include "support/Files.h"
#include "toolkit/FileNames.h"
#include "toolkit/FileSearch.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Every entry of a search, "name" or "name/" for a folder, sorted.
QStringList Listing(const QString &pattern, int attributes)
{
    QStringList names;
    TFileSearch search;
    for (bool found = search.FindFirst(pattern, attributes); found; found = search.FindNext())
        names << search.Entry().Name
                        + ((search.Entry().Attr & faDirectory) ? QStringLiteral("/") : QString());
    // The slash is already part of a folder's name when the sort runs. Plain QString order goes by
    // character code, so a leading dot comes before capitals, capitals before small letters, and
    // "ÉTÉ.JPG" last. Expected lists have to be written in that order.
    names.sort();
    return names;
}

// Counts the entries of /proc/self/fd, which has one link per open descriptor of this process. The
// listing needs a descriptor of its own while it reads, so only the difference between two calls
// means anything. QDir::System keeps links to sockets and pipes in the count, as their targets are
// not ordinary paths.
int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                       .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                       .size());
}

// A TDateTime counts in days, so 1.5 becomes 129600. Rounding to the nearest second removes the
// floating-point noise of the day fraction, which would otherwise make equal times compare as
// different.
qint64 Seconds(TDateTime value)
{
    return std::llround(value * 86400.0);
}

} // namespace

// Qt Test runs the private slots in the order declared, and a test with a _data twin once per row
// of that table. The tests share m_dir but keep to subfolders of their own. The exceptions are
// "mixed", made in initTestCase, and "large", made by whichever test first calls MakeLargeFolder.
class TestFileSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void matchesWildcardAndMask_data();
    void matchesWildcardAndMask();
    void attributes_data();
    void attributes();
    void namesAndSizes_data();
    void namesAndSizes();
    void timestamps_data();
    void timestamps();
    void timestampsAroundChangesOfOffsetInOneFolder();
    void symlinksFollowedBrokenOnesSkipped();
    void unsearchableFolders_data();
    void unsearchableFolders();
    void unreadableFolder();
    void rootFolderWithEmptyFolderPart();
    void searchesReleaseTheirFolder();
    void namesThatAreNotUtf8_data();
    void namesThatAreNotUtf8();
    void wildcardReadsNamesAsTheyAreDecoded_data();
    void wildcardReadsNamesAsTheyAreDecoded();
    void largeFolderInTheFolderOrder();
    void searchLeftMidwayAndStartedAgain_data();
    void searchLeftMidwayAndStartedAgain();

private:
    // Kept out of the slots section, because Qt Test would otherwise take it for a candidate test
    // function.
    static QList<QPair<QString, qint64>> MakeLargeFolder(const QString &folder);

    QTemporaryDir m_dir;
};

void TestFileSearch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // a fixed zone with summer time, given by rule so that it needs no zone database
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // The C library may keep using the zone it read earlier until tzset is called. The rule puts
    // the changes of 2026 on 29 March and 25 October, both at 01:00 UTC, and the timestamp tests
    // have their expected local times written for exactly that.
    tzset();

    const QString root = m_dir.path() + QStringLiteral("/mixed");
    // A folder whose name matches *.jpg, so that only its attribute can keep it out of a search
    // for files.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/x.jpg")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/.cache")));
    // The names cover mixed case, a leading dot, no extension, a non-ASCII capital, and ".jpg" in
    // the middle of a name, which *.jpg must not match. Adding a name here changes the expected
    // lists of matchesWildcardAndMask.
    for (const char *name :
         { "a.jpg", "B.JPG", "c.Jpeg", "d.png", ".hidden.jpg", "noext", "e.jpg.txt", "ÉTÉ.JPG" })
        WriteFile(root + u'/' + QString::fromUtf8(name));
}

// QTemporaryDir cannot remove names that are not UTF-8.
void TestFileSearch::cleanupTestCase()
{
    // Errors are collected here and dropped, since a failed cleanup should not fail the tests. The
    // loop gives the owner full access to each entry first, because a folder without write
    // permission would not let its contents be deleted. The iterator hands out a folder before
    // entering it, so the new permissions apply in time.
    std::error_code ignored;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(
                 QFile::encodeName(m_dir.path()).toStdString(), ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(QFile::encodeName(m_dir.path()).toStdString(), ignored);
}

void TestFileSearch::matchesWildcardAndMask_data()
{
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<int>("attributes");
    QTest::addColumn<QStringList>("expected");

    // Neither bit filters anything: a search with this mask returns the same plain files as one
    // with mask 0. Only the hidden, system and directory bits decide whether an entry is left out.
    const int files = faReadOnly | faArchive;
    QTest::newRow("jpg, plain files only")
            << "*.jpg" << files << QStringList { "B.JPG", "a.jpg", "ÉTÉ.JPG" };
    QTest::newRow("upper-case wildcard")
            << "*.JPG" << files << QStringList { "B.JPG", "a.jpg", "ÉTÉ.JPG" };
    QTest::newRow("hidden files asked for")
            << "*.jpg" << (files | faHidden)
            << QStringList { ".hidden.jpg", "B.JPG", "a.jpg", "ÉTÉ.JPG" };
    QTest::newRow("folders asked for") << "*.jpg" << (files | faDirectory)
                                       << QStringList { "B.JPG", "a.jpg", "x.jpg/", "ÉTÉ.JPG" };
    QTest::newRow("any file") << "*.jpg" << int(faAnyFile)
                              << QStringList { ".hidden.jpg", "B.JPG", "a.jpg", "x.jpg/",
                                               "ÉTÉ.JPG" };
    QTest::newRow("question mark") << "?.jpg" << files << QStringList { "B.JPG", "a.jpg" };
    QTest::newRow("star in the middle")
            << "*.j*g" << files << QStringList { "B.JPG", "a.jpg", "c.Jpeg", "ÉTÉ.JPG" };
    QTest::newRow("accented name, other case") << "été.jpg" << files << QStringList { "ÉTÉ.JPG" };
    // Names without a dot count too: "noext" is expected although the pattern contains one.
    QTest::newRow("star dot star is every name")
            << "*.*" << int(faAnyFile)
            << QStringList { ".cache/", ".hidden.jpg", "B.JPG", "a.jpg",  "c.Jpeg",
                             "d.png",   "e.jpg.txt",   "noext", "x.jpg/", "ÉTÉ.JPG" };
    QTest::newRow("mask 0 leaves plain files")
            << "*" << 0
            << QStringList { "B.JPG", "a.jpg", "c.Jpeg", "d.png", "e.jpg.txt", "noext", "ÉTÉ.JPG" };
    // The folder .cache carries both faDirectory and faHidden. The mask asks for the first only,
    // and one special bit that was not asked for is enough to leave the entry out.
    QTest::newRow("hidden folder needs both bits") << ".c*" << int(faDirectory) << QStringList {};
    QTest::newRow("nothing matches") << "zzz*" << int(faAnyFile) << QStringList {};
}

void TestFileSearch::matchesWildcardAndMask()
{
    QFETCH(QString, wildcard);
    QFETCH(int, attributes);
    QFETCH(QStringList, expected);

    const QString pattern = m_dir.path() + QStringLiteral("/mixed/") + wildcard;
    QCOMPARE(Listing(pattern, attributes), expected);
    TFileSearch search;
    QCOMPARE(search.FindFirst(pattern, attributes), !expected.isEmpty());
}

void TestFileSearch::attributes_data()
{
    QTest::addColumn<QString>("name");
    // Tells attributes() how to create the entry. A kind that begins with "read-only" also loses
    // its write permission afterwards.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("expected");

    QTest::newRow("regular file") << "plain.jpg"
                                  << "file" << int(faArchive);
    QTest::newRow("read-only file") << "locked.jpg"
                                    << "read-only" << (faArchive | faReadOnly);
    QTest::newRow("hidden file") << ".secret.jpg"
                                 << "file" << (faArchive | faHidden);
    QTest::newRow("folder") << "album"
                            << "folder" << int(faDirectory);
    QTest::newRow("hidden folder") << ".album"
                                   << "folder" << (faDirectory | faHidden);
    QTest::newRow("read-only folder") << "frozen"
                                      << "read-only folder" << (faDirectory | faReadOnly);
    QTest::newRow("fifo is no photo") << "pipe.jpg"
                                      << "fifo" << int(faSysFile);
}

void TestFileSearch::attributes()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(int, expected);

    // The folder is named after the character code of the tag's first letter, so rows with the
    // same initial share one: "regular file", "read-only file" and "read-only folder" all use
    // attributes-114. That works because mkpath accepts an existing folder and each search asks
    // for one exact name. Rows with the same initial must therefore use different names.
    const QString folder = m_dir.path() + QStringLiteral("/attributes-")
            + QString::number(QTest::currentDataTag()[0]);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + u'/' + name;
    const QByteArray native = QFile::encodeName(path);
    if (kind == u"file" || kind == u"read-only")
        WriteFile(path, "x");
    else if (kind == u"fifo")
        QCOMPARE(mkfifo(native.constData(), 0644), 0);
    else
        QVERIFY(QDir().mkdir(path));
    // Comes after the entry is made, since a file has to be written before it is locked. Mode 0555
    // takes the write bit from everybody and leaves reading and entering allowed.
    if (kind.startsWith(u"read-only"))
        QCOMPARE(chmod(native.constData(), 0555), 0);

    TFileSearch search;
    QVERIFY(search.FindFirst(folder + u'/' + name, faAnyFile));
    QCOMPARE(search.Entry().Name, name);
    QCOMPARE(search.Entry().Attr, expected);
    QVERIFY(!search.FindNext());

    // an entry is left out when it has a special bit that the mask does not ask for
    const int special = expected & (faHidden | faSysFile | faDirectory);
    // Plain and read-only files have no special bit, so no mask could leave them out and the check
    // is skipped. For ".album" both faDirectory and faHidden are taken out of the mask.
    if (special != 0)
        QVERIFY(!search.FindFirst(folder + u'/' + name, faAnyFile & ~special));
}

void TestFileSearch::namesAndSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");

    QTest::newRow("spaces") << "photo de vacances 01.jpg" << 3;
    QTest::newRow("accents") << "Été à Noël — ça.jpg" << 10;
    QTest::newRow("quotes") << "l'été \"au lac\".jpg" << 0;
    QTest::newRow("leading and trailing spaces") << "  bord  .jpg" << 1;
    // The brackets, star and question mark belong to the file's name here. They must come back
    // unchanged and must not be read as a pattern.
    QTest::newRow("brackets and stars") << "[x] *a? .jpg" << 7;
}

void TestFileSearch::namesAndSizes()
{
    QFETCH(QString, name);
    QFETCH(int, size);

    // Each row gets a folder of its own, named after its tag. The final FindNext relies on that,
    // as it expects exactly one file to match.
    const QString folder = m_dir.path() + QStringLiteral("/names-")
            + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_');
    QVERIFY(QDir().mkpath(folder));
    WriteFile(folder + u'/' + name, QByteArray(size, 'z'));

    TFileSearch search;
    QVERIFY(search.FindFirst(folder + QStringLiteral("/*.jpg"), faArchive));
    QCOMPARE(search.Entry().Name, name);
    QCOMPARE(search.Entry().Size, qint64(size));
    QVERIFY(!search.FindNext());
}

void TestFileSearch::timestamps_data()
{
    QTest::addColumn<qint64>("utcSeconds");
    QTest::addColumn<QList<int>>("local"); // year, month, day, hour, minute, second

    QTest::newRow("winter, odd second truncated")
            << qint64(1768471201) << QList<int> { 2026, 1, 15, 11, 0, 0 }; // 10:00:01 UTC
    QTest::newRow("summer time, odd second")
            << qint64(1782900003) << QList<int> { 2026, 7, 1, 12, 0, 2 }; // 10:00:03 UTC
    // 10:00:04 UTC is 12:00:04 in summer time. The second is already even, so nothing is cut off.
    QTest::newRow("even second kept") << qint64(1782900004) << QList<int> { 2026, 7, 1, 12, 0, 4 };
    QTest::newRow("local time crosses midnight")
            << qint64(1767222000) << QList<int> { 2026, 1, 1, 0, 0, 0 }; // 2025-12-31 23:00 UTC
    QTest::newRow("1970, before the packed format")
            << qint64(0) << QList<int> { 1970, 1, 1, 1, 0, 0 };
    // Truncation goes towards the past even for negative counts: -311126399 falls back to
    // -311126400, which is 01:00:00 local time. Cutting towards zero would give -311126398 and so
    // 01:00:02.
    QTest::newRow("1960, before the epoch")
            << qint64(-311126399) << QList<int> { 1960, 2, 22, 1, 0, 0 }; // 1960-02-22 00:00:01 UTC
    // This count does not fit in 32 bits, so it also shows that the seconds are not narrowed on
    // the way. The summer rule still applies in 2150, hence two hours ahead of UTC.
    QTest::newRow("2150, after the packed format")
            << qint64(5693373297) << QList<int> { 2150, 6, 1, 14, 34, 56 }; // 12:34:57 UTC
}

void TestFileSearch::timestamps()
{
    QFETCH(qint64, utcSeconds);
    QFETCH(QList<int>, local);

    const QString folder = m_dir.path() + QStringLiteral("/time-") + QString::number(utcSeconds);
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/shot.jpg");
    // the last millisecond of that second: the fraction goes too
    WriteFile(path, QByteArray(), QDateTime::fromMSecsSinceEpoch(utcSeconds * 1000 + 999, Qt::UTC));

    TFileSearch search;
    QVERIFY(search.FindFirst(folder + QStringLiteral("/*.jpg"), faArchive));
    const TDateTime expected =
            EncodeDateTime(local[0], local[1], local[2], local[3], local[4], local[5]);
    QCOMPARE(Seconds(search.Entry().TimeStamp), Seconds(expected));
}

// One folder's files share the offset found for their day, except on a day when summer time starts
// or ends.
void TestFileSearch::timestampsAroundChangesOfOffsetInOneFolder()
{
    struct Case
    {
        qint64 utcSeconds;
        QList<int> local;
    };
    // On 25 October one UTC day has two offsets. 00:59:58 UTC is 02:59:58 local, and two seconds
    // later it is 02:00:00 local. One offset for the whole day would put some of these files wrong
    // by 3600 seconds. The cases just after local midnight check that UTC days and local days are
    // not confused.
    const QList<Case> cases {
        { 1774656000, { 2026, 3, 28, 1, 0, 0 } }, // 2026-03-28 00:00:00 UTC
        { 1774699203, { 2026, 3, 28, 13, 0, 2 } }, // same day, odd second
        { 1774745998, { 2026, 3, 29, 1, 59, 58 } }, // 00:59:58 UTC, the last winter seconds
        { 1774746000, { 2026, 3, 29, 3, 0, 0 } }, // 01:00:00 UTC, summer time starts
        { 1774823400, { 2026, 3, 30, 0, 30, 0 } }, // later the same UTC day, next local day
        { 1792884600, { 2026, 10, 25, 1, 30, 0 } }, // 2026-10-24 23:30 UTC
        { 1792889998, { 2026, 10, 25, 2, 59, 58 } }, // 00:59:58 UTC, the last summer seconds
        { 1792890000, { 2026, 10, 25, 2, 0, 0 } }, // 01:00:00 UTC, winter time again
        { 1792971000, { 2026, 10, 26, 0, 30, 0 } }, // later the same UTC day
    };
    const QString folder = m_dir.path() + QStringLiteral("/offsets");
    QVERIFY(QDir().mkpath(folder));
    // Keyed by name, so that the comparison does not depend on the order in which the folder gives
    // its files.
    QMap<QString, qint64> expected;
    for (const Case &c : cases) {
        const QString name = QStringLiteral("t%1.jpg").arg(c.utcSeconds);
        const QString path = folder + u'/' + name;
        WriteFile(path, QByteArray(), QDateTime::fromSecsSinceEpoch(c.utcSeconds, Qt::UTC));
        expected.insert(name,
                        Seconds(EncodeDateTime(c.local[0], c.local[1], c.local[2], c.local[3],
                                               c.local[4], c.local[5])));
    }

    QMap<QString, qint64> found;
    TFileSearch search;
    for (bool more = search.FindFirst(folder + QStringLiteral("/*.jpg"), faArchive); more;
         more = search.FindNext())
        found.insert(search.Entry().Name, Seconds(search.Entry().TimeStamp));
    QCOMPARE(found, expected);
}

void TestFileSearch::symlinksFollowedBrokenOnesSkipped()
{
    const QString folder = m_dir.path() + QStringLiteral("/links");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/target-folder")));
    // The target does not end in .jpg, so the search below can reach it only through the link.
    WriteFile(folder + QStringLiteral("/target.bin"), QByteArray(5, 'q'));
    QVERIFY(QFile::link(folder + QStringLiteral("/target.bin"),
                        folder + QStringLiteral("/to-file.jpg")));
    QVERIFY(QFile::link(folder + QStringLiteral("/target-folder"),
                        folder + QStringLiteral("/to-folder.jpg")));
    QVERIFY(QFile::link(folder + QStringLiteral("/gone"), folder + QStringLiteral("/broken.jpg")));

    QCOMPARE(Listing(folder + QStringLiteral("/*.jpg"), faAnyFile),
             QStringList({ "to-file.jpg", "to-folder.jpg/" }));
    TFileSearch search;
    QVERIFY(search.FindFirst(folder + QStringLiteral("/to-file.jpg"), faArchive));
    // Five bytes is the size of the target. The link's own size would be the length of the path it
    // stores.
    QCOMPARE(search.Entry().Size, qint64(5));
    QCOMPARE(search.Entry().Attr, int(faArchive));
}

void TestFileSearch::unsearchableFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("file given as folder") << "a-file";
    QTest::newRow("below a file") << "a-file/below";
    // With "*" and every attribute asked for, an empty folder must still give nothing, so "." and
    // ".." may not be reported as entries.
    QTest::newRow("empty folder") << "empty";
}

void TestFileSearch::unsearchableFolders()
{
    QFETCH(QString, folder);
    const QString base = m_dir.path() + QStringLiteral("/unsearchable");
    QVERIFY(QDir().mkpath(base + QStringLiteral("/empty")));
    WriteFile(base + QStringLiteral("/a-file"));

    TFileSearch search;
    QVERIFY(!search.FindFirst(base + u'/' + folder + QStringLiteral("/*"), faAnyFile));
    // After a FindFirst that found nothing, FindNext must answer false as well.
    QVERIFY(!search.FindNext());
}

// Root reads a chmod 000 folder anyway, so as root the search runs on a thread with an unprivileged
// identity of its own (the raw system call changes the calling thread's credentials only).
void TestFileSearch::unreadableFolder()
{
    const QString base = m_dir.path() + QStringLiteral("/locked");
    QVERIFY(QDir().mkpath(base + QStringLiteral("/closed")));
    WriteFile(base + QStringLiteral("/closed/photo.jpg"));
    WriteFile(base + QStringLiteral("/open.jpg"));
    // QTemporaryDir makes its folder accessible to the owner alone. Another user needs to pass
    // through it and through "locked" to reach open.jpg; otherwise the second search would fail
    // for the wrong reason. All modes are set before the thread starts, while this identity still
    // owns the files.
    QCOMPARE(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    QCOMPARE(chmod(QFile::encodeName(base).constData(), 0755), 0);
    QCOMPARE(chmod(QFile::encodeName(base + QStringLiteral("/open.jpg")).constData(), 0644), 0);
    QCOMPARE(chmod(QFile::encodeName(base + QStringLiteral("/closed")).constData(), 0), 0);

    bool identityDropped = true;
    // Both results start at the value that fails the test, so a search that never ran cannot pass.
    bool closedFound = true;
    bool openFound = false;
    // The thread only records what happened. QVERIFY would merely return from the lambda, so the
    // checks wait until the thread has been joined.
    auto run = [&] {
        // A user other than root skips the system call, because mode 000 already shuts out the
        // owner.
        if (geteuid() == 0 && syscall(SYS_setresuid, 65534, 65534, 65534) != 0) {
            identityDropped = false;
            return;
        }
        TFileSearch search;
        closedFound = search.FindFirst(base + QStringLiteral("/closed/*.jpg"), faAnyFile);
        // Reuses the object whose search was just refused, so it also shows that a refusal does
        // not spoil the next search.
        openFound = search.FindFirst(base + QStringLiteral("/*.jpg"), faAnyFile);
    };
    std::thread thread(run);
    thread.join();
    // Opened again before any check can leave the function, so that the folder can be read and
    // emptied during cleanup.
    chmod(QFile::encodeName(base + QStringLiteral("/closed")).constData(), 0755);
    if (!identityDropped)
        QSKIP("no unprivileged identity to take here");
    QVERIFY(!closedFound);
    QVERIFY(openFound);
}

void TestFileSearch::rootFolderWithEmptyFolderPart()
{
    TFileSearch search;
    // Nothing stands before the last slash, and that must mean the root folder and not the current
    // one. The last check confirms it by looking for the found name directly under "/".
    QVERIFY(search.FindFirst(QStringLiteral("/*"), faAnyFile));
    QVERIFY(!search.Entry().Name.isEmpty());
    QVERIFY(!search.Entry().Name.contains(u'/'));
    QVERIFY(QFileInfo::exists(u'/' + search.Entry().Name));
}

void TestFileSearch::searchesReleaseTheirFolder()
{
    const QString pattern = m_dir.path() + QStringLiteral("/mixed/*");
    // Taken before the first search, so whatever the test program itself holds open cancels out.
    // One descriptor lost in each of the 20 rounds would make the final count 20 higher.
    const int before = OpenDescriptors();
    for (int i = 0; i < 20; ++i) {
        TFileSearch search;
        QVERIFY(search.FindFirst(pattern, faAnyFile));
        QVERIFY(search.FindFirst(pattern, faAnyFile)); // a new search closes the one before
    }
    QCOMPARE(OpenDescriptors(), before);
}

void TestFileSearch::namesThatAreNotUtf8_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("Latin-1 file") << QByteArray("latin1-file") << QByteArray("caf\xe9.jpg");
    // é is the single byte e9 in Latin-1 but the two bytes c3 a9 in UTF-8. A lone e9 followed by
    // "s" is therefore not valid UTF-8.
    QTest::newRow("Latin-1 folder") << QByteArray("caf\xe9s") << QByteArray("photo.jpg");
    QTest::newRow("both, and a byte that UTF-8 never uses")
            << QByteArray("\xff\xfe") << QByteArray("\xc0\xaf\xe9t\xe9.JPG");
}

void TestFileSearch::namesThatAreNotUtf8()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, file);

    // The path is put together as bytes and given to mkdir directly, so that the folder on disk
    // has exactly the bytes of the row.
    const QByteArray folderBytes = QFile::encodeName(m_dir.path()) + "/" + folder;
    QCOMPARE(mkdir(folderBytes.constData(), 0755), 0);
    WriteFile(DecodeFileName(folderBytes + "/" + file), "abc");

    TFileSearch search;
    QVERIFY(search.FindFirst(DecodeFileName(folderBytes) + QStringLiteral("/*.jpg"), faAnyFile));
    QCOMPARE(search.Entry().Size, qint64(3));
    // Encoding the name that was found must give back the bytes on disk. A decoder that put a
    // replacement character for bad bytes would fail here.
    QCOMPARE(EncodeFileName(search.Entry().Name), file);
    QVERIFY(!search.FindNext());
    // The name found opens that very file.
    struct stat status;
    QCOMPARE(stat(EncodeFileName(DecodeFileName(folderBytes) + u'/' + search.Entry().Name)
                          .constData(),
                  &status),
             0);
    QCOMPARE(qint64(status.st_size), qint64(3));
}

// A byte that is not UTF-8 matches only that byte, and a sequence that UTF-8 forbids (an overlong
// form) is no character it might look like: names and wildcards are read as DecodeFileName reads
// them.
void TestFileSearch::wildcardReadsNamesAsTheyAreDecoded_data()
{
    QTest::addColumn<QByteArray>("wildcard");
    QTest::addColumn<QList<QByteArray>>("expected");

    // A hex escape runs on for as long as hex digits follow. These literals work because the
    // letter after each escape is a t, a j or the like; a following a to f would be swallowed into
    // the byte.
    const QByteArray utf8 = "caf\xc3\xa9.jpg";
    const QByteArray latin1 = "caf\xe9.jpg";
    const QByteArray latin1Upper = "CAF\xc9.JPG";
    const QByteArray overlongDot = "photo\xe0\x80\xaejpg";
    const QByteArray utf8Upper = "\xc3\x89T\xc3\x89.JPG";
    QTest::newRow("UTF-8 wildcard, UTF-8 name only") << utf8 << QList<QByteArray> { utf8 };
    QTest::newRow("Latin-1 wildcard, that very byte only")
            << latin1 << QList<QByteArray> { latin1 };
    // The letters around the byte do fold, so "caf\xe9.jpg" differs from this wildcard only in c9
    // against e9. Those are a capital and a small letter in Latin-1, but as undecodable bytes they
    // must stay different.
    QTest::newRow("a byte that is not UTF-8 has no case")
            << latin1Upper << QList<QByteArray> { latin1Upper };
    // The bytes e0 80 ae spell the dot, 2e, in three bytes where one is enough. The expected names
    // stand in byte order, as the test sorts what it finds: "C" is 43, "c" is 63, then c3 comes
    // before e9.
    QTest::newRow("overlong dot is no dot")
            << QByteArray("*.jpg") << QList<QByteArray> { latin1Upper, utf8, latin1, utf8Upper };
    QTest::newRow("overlong dot matches itself")
            << QByteArray("*\xe0\x80\xaejpg") << QList<QByteArray> { overlongDot };
    QTest::newRow("UTF-8 letters still fold")
            << QByteArray("\xc3\xa9t\xc3\xa9.jpg") << QList<QByteArray> { utf8Upper };
}

void TestFileSearch::wildcardReadsNamesAsTheyAreDecoded()
{
    QFETCH(QByteArray, wildcard);
    QFETCH(QList<QByteArray>, expected);

    const QByteArray folder = QFile::encodeName(m_dir.path()) + "/decoded";
    // The first row makes the folder and the later rows reuse it. The five names repeat the byte
    // strings of the data function, and the two lists have to stay in step.
    if (!QFileInfo::exists(QFile::decodeName(folder))) {
        QCOMPARE(mkdir(folder.constData(), 0755), 0);
        for (const char *name : { "caf\xc3\xa9.jpg", "caf\xe9.jpg", "CAF\xc9.JPG",
                                  "photo\xe0\x80\xaejpg", "\xc3\x89T\xc3\x89.JPG" })
            WriteFile(DecodeFileName(folder + '/' + name));
    }

    QList<QByteArray> found;
    TFileSearch search;
    for (bool more = search.FindFirst(DecodeFileName(folder + '/' + wildcard), faArchive); more;
         more = search.FindNext())
        found.append(EncodeFileName(search.Entry().Name));
    std::sort(found.begin(), found.end());
    QCOMPARE(found, expected);
}

// Thousands of entries, some of them folders and broken links, with the names the folder gives
// in its own order and the size each file has.
QList<QPair<QString, qint64>> TestFileSearch::MakeLargeFolder(const QString &folder)
{
    // The files are made only once, for all the tests that use them, while the expected list is
    // read anew on each call.
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder))
            return {};
        for (int i = 0; i < 3000; ++i) {
            const QString name =
                    folder + QStringLiteral("/IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
            // Folders take the numbers 7, 107 up to 2907 and broken links 9, 109 up to 2909, which
            // is 30 of each. That leaves 3000 - 60 = 2940 regular files, the number
            // largeFolderInTheFolderOrder checks. Both kinds have .jpg names, so the search cannot
            // tell them apart by name.
            if (i % 100 == 7)
                QDir().mkdir(name);
            else if (i % 100 == 9)
                QFile::link(folder + QStringLiteral("/gone"), name);
            else
                WriteFile(name, QByteArray(i % 17, 'x'));
        }
        WriteFile(folder + QStringLiteral("/notes.txt"));
    }
    QList<QPair<QString, qint64>> expected;
    // Reads the folder directly, without TFileSearch, because the order of entries is up to the
    // file system and cannot be worked out from the numbers.
    DIR *dir = opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return {};
    while (const dirent *entry = readdir(dir)) {
        const QString name = QString::fromUtf8(entry->d_name);
        if (!name.endsWith(QStringLiteral(".jpg")))
            continue;
        // The number is read back out of the name and gives the size: IMG_0123.jpg is 123, and 123
        // % 17 is 4 bytes. The position and the four digits depend on the name pattern used above.
        const int number = name.mid(4, 4).toInt();
        if (number % 100 != 7 && number % 100 != 9)
            expected.append({ name, qint64(number % 17) });
    }
    closedir(dir);
    return expected;
}

// The entries are looked up on several threads while the folder is read: every entry comes
// once, in the order the folder gives them, with its own attributes and size.
void TestFileSearch::largeFolderInTheFolderOrder()
{
    const QString folder = m_dir.path() + QStringLiteral("/large");
    const QList<QPair<QString, qint64>> expected = MakeLargeFolder(folder);
    // Checked first, so that a folder that could not be made does not lead to comparing two empty
    // lists.
    QCOMPARE(expected.size(), 2940);

    QList<QPair<QString, qint64>> found;
    TFileSearch search;
    for (bool more = search.FindFirst(folder + QStringLiteral("/*.jpg"), faArchive); more;
         more = search.FindNext()) {
        QCOMPARE(search.Entry().Attr, int(faArchive));
        found.append({ search.Entry().Name, search.Entry().Size });
    }
    // The lists are compared without sorting, so an entry that is missing, doubled, out of place
    // or paired with another file's size fails the test.
    QCOMPARE(found, expected);
}

// A search left after a few entries, while its threads still look up the rest, ends cleanly,
// and the same object then searches again from the start.
void TestFileSearch::searchLeftMidwayAndStartedAgain_data()
{
    // The number of entries read before the search is left, counting the one from FindFirst. For
    // 700 the test calls FindNext 699 times and stands on expected[699].
    QTest::addColumn<int>("taken");
    QTest::addColumn<bool>("closed");

    QTest::newRow("closed after the first entry") << 1 << true;
    QTest::newRow("closed within the second batch") << 700 << true;
    QTest::newRow("searched again without closing") << 5 << false;
}

void TestFileSearch::searchLeftMidwayAndStartedAgain()
{
    QFETCH(int, taken);
    QFETCH(bool, closed);
    const QString folder = m_dir.path() + QStringLiteral("/large");
    const QList<QPair<QString, qint64>> expected = MakeLargeFolder(folder);
    const QString pattern = folder + QStringLiteral("/*.jpg");

    TFileSearch search;
    QVERIFY(search.FindFirst(pattern, faArchive));
    for (int i = 1; i < taken; ++i)
        QVERIFY(search.FindNext());
    QCOMPARE(search.Entry().Name, expected[taken - 1].first);
    if (closed) {
        search.FindClose();
        // A closed search has to stay at its end and not go on with entries that were already
        // looked up.
        QVERIFY(!search.FindNext());
    }

    QList<QPair<QString, qint64>> found;
    // Without FindClose in the last row, FindFirst itself must drop the unfinished search. An
    // entry left over from it would show up as an extra or misplaced one in the comparison.
    for (bool more = search.FindFirst(pattern, faArchive); more; more = search.FindNext())
        found.append({ search.Entry().Name, search.Entry().Size });
    QCOMPARE(found, expected);

    // and once more, left to the destructor in the middle of the folder
    TFileSearch left;
    QVERIFY(left.FindFirst(pattern, faArchive));
}

// The guiless main creates no GUI application, so the test runs without a display.
QTEST_GUILESS_MAIN(TestFileSearch)
#include "tst_filesearch.moc"
