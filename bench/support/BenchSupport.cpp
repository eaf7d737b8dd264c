// SPDX-License-Identifier: MIT
#include "support/BenchSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Measures the process's resident memory through Linux's /proc and fills a folder with empty files
// whose times are spread over the past.
long ResidentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field counts resident pages: 2500 pages of 4096 bytes give 2500 * 4 = 10000 KiB.
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

void MakeDatedPhotoFolder(const QString &folder, int count)
{
    // Only the number of files is compared, so a folder that already matches keeps its names and
    // dates.
    if (QDir(folder).exists() && QDir(folder).entryList(QDir::Files).size() == count)
        return;
    QDir().mkpath(folder);
    QRandomGenerator random(count);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QFile::encodeName(
                folder + QStringLiteral("/IMG_%1.jpg").arg(i, 7, 10, QLatin1Char('0')));
        const int file = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        if (file >= 0)
            ::close(file);
        // The largest offset, just under 630720000 seconds, still fits in an int.
        const time_t when = time_t(now - random.bounded(20 * 365 * 86400));
        const timespec times[2] = { { when, 0 }, { when, 0 } };
        utimensat(AT_FDCWD, path.constData(), times, 0);
    }
    sync();
}
