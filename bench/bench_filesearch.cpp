// SPDX-License-Identifier: MIT
// Lists a folder of 100,000 photos with TFileSearch, beside `ls -lt` and QDir on the same folder.
// Usage: bench_filesearch [file count] [parent folder]
#include "toolkit/FileSearch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Fills a temporary folder with empty files, then lists it in three rounds with TFileSearch, ls
// and QDir, printing one line per round. The two listings made in this process also look for the
// newest date, so reading the time stamps is part of their time. The timer is restarted before
// each of the three, and the reading includes starting the process in the case of ls. The folder
// is deleted when main returns.
double Milliseconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    // QTemporaryDir replaces the X's with random characters. Giving a parent folder lets the
    // benchmark run on another file system.
    QTemporaryDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/bench-XXXXXX")
                               : QString());
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const QByteArray folder = QFile::encodeName(dir.path());
    for (int i = 0; i < count; ++i) {
        // Every tenth name ends in upper case: 120 gives IMG_000120.JPG and 121 gives
        // IMG_000121.jpg. The listings therefore find all the files only if they ignore case.
        const QByteArray path = folder + "/IMG_" + QByteArray::number(i).rightJustified(6, '0')
                + (i % 10 == 0 ? ".JPG" : ".jpg");
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "cannot create %s\n", path.constData());
            return 1;
        }
        ::close(fd);
    }
    const QString pattern = dir.path() + QStringLiteral("/*.jpg");

    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        TFileSearch search;
        qint64 found = 0;
        double newest = 0;
        // FindFirst starts the search and gives the first entry, FindNext moves on; Entry() is
        // read only after one of them has returned true.
        for (bool more = search.FindFirst(pattern, faArchive); more; more = search.FindNext()) {
            ++found;
            newest = qMax(newest, search.Entry().TimeStamp);
        }
        const double ours = Milliseconds(timer);

        timer.start();
        QProcess ls;
        ls.setStandardOutputFile(QProcess::nullDevice());
        ls.start(QStringLiteral("ls"), { QStringLiteral("-lt"), dir.path() });
        // -1 removes the default 30-second limit, which a very large folder could exceed.
        ls.waitForFinished(-1);
        const double lsTime = Milliseconds(timer);

        timer.start();
        const QFileInfoList infos =
                QDir(dir.path()).entryInfoList({ QStringLiteral("*.jpg") }, QDir::Files);
        double qtNewest = 0;
        // QDir's name filter ignores case by default, so the .JPG files are counted here too.
        for (const QFileInfo &info : infos)
            qtNewest = qMax(qtNewest, double(info.lastModified().toSecsSinceEpoch()));
        const double qdir = Milliseconds(timer);

        // The count found is printed beside the count created, which shows up any file the pattern
        // missed.
        std::printf("%lld of %d files: TFileSearch %.1f ms   (ls -lt %.1f ms, QDir+QFileInfo %.1f "
                    "ms, %lld files)%s\n",
                    found, count, ours, lsTime, qdir, qint64(infos.size()),
                    newest > 0 && qtNewest > 0 ? "" : "  [no time stamp]");
    }
    return 0;
}
