// SPDX-License-Identifier: MIT
#include "support/Files.h"

#include "toolkit/FileNames.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void WriteFile(const QString &path, const QByteArray &bytes, const QDateTime &modified)
{
    const QByteArray native = EncodeFileName(path);
    const int descriptor = ::open(native.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(descriptor >= 0, native.constData());
    const bool written = ::write(descriptor, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    ::close(descriptor);
    QVERIFY2(written, native.constData());
    if (!modified.isValid())
        return;
    const qint64 milliseconds = modified.toMSecsSinceEpoch();
    const qint64 seconds = milliseconds / 1000 - (milliseconds % 1000 < 0);
    const struct timespec when = { time_t(seconds), long(milliseconds - seconds * 1000) * 1000000 };
    const struct timespec times[2] = { when, when };
    QVERIFY2(utimensat(AT_FDCWD, native.constData(), times, 0) == 0, native.constData());
}
