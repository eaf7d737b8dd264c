// SPDX-License-Identifier: MIT
#include "support/Files.h"

#include "toolkit/FileNames.h"

#include <QtTest>

#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Creates and removes test files through POSIX calls on byte paths. A folder made by
// MakeFolderNearPathMax can be handed to WriteFileIn and RemoveFileIn, which open it and then name
// the file relative to that descriptor, so the full path is not passed to the kernel. A failed
// QVERIFY2 returns from the helper alone, so the calling test runs on unless it checks.
void WriteFile(const QString &path, const QByteArray &bytes, const QDateTime &modified)
{
    const QByteArray native = EncodeFileName(path);
    const int descriptor =
            ::open(native.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(descriptor >= 0, native.constData());
    const bool written =
            ::write(descriptor, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    ::close(descriptor);
    // The descriptor is closed by now, since a failing QVERIFY2 returns at once and would leak it.
    QVERIFY2(written, native.constData());
    if (!modified.isValid())
        return;
    const qint64 milliseconds = modified.toMSecsSinceEpoch();
    // Rounds down before 1970 too, so the nanoseconds stay non-negative: -1500 ms gives -1 - 1 =
    // -2 s and 500 ms over.
    const qint64 seconds = milliseconds / 1000 - (milliseconds % 1000 < 0);
    const struct timespec when = { time_t(seconds), long(milliseconds - seconds * 1000) * 1000000 };
    const struct timespec times[2] = { when, when };
    QVERIFY2(utimensat(AT_FDCWD, native.constData(), times, 0) == 0, native.constData());
}

void MakeFolderNearPathMax(const QByteArray &base, int room, QByteArray *folder)
{
    *folder = base;
    const QByteArray level(200, 'd');
    // Each level adds 201 bytes. With PATH_MAX 4096, room 1 and a 20-byte base the path stops at
    // 4040, as 4241 is not below 4095.
    while (folder->size() + 1 + level.size() < PATH_MAX - room) {
        *folder += '/' + level;
        QVERIFY2(::mkdir(folder->constData(), 0755) == 0, folder->constData());
    }
}

void WriteFileIn(const QByteArray &folder, const QByteArray &name, const QByteArray &bytes,
                 const QDateTime &modified)
{
    const int directory = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY2(directory >= 0, folder.constData());
    const int descriptor =
            ::openat(directory, name.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    // Failures are gathered in written, so that both descriptors are closed before the check can
    // return.
    bool written = descriptor >= 0
            && ::write(descriptor, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    if (descriptor >= 0)
        ::close(descriptor);
    if (written && modified.isValid()) {
        const struct timespec when = { time_t(modified.toSecsSinceEpoch()), 0 };
        const struct timespec times[2] = { when, when };
        written = ::utimensat(directory, name.constData(), times, 0) == 0;
    }
    ::close(directory);
    QVERIFY2(written, name.constData());
}

void RemoveFileIn(const QByteArray &folder, const QByteArray &name)
{
    const int directory = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    QVERIFY2(directory >= 0, folder.constData());
    const bool removed = ::unlinkat(directory, name.constData(), 0) == 0;
    ::close(directory);
    QVERIFY2(removed, name.constData());
}
