// SPDX-License-Identifier: MIT
#include "toolkit/PhotoFile.h"

#include "toolkit/FileDescriptor.h"
#include "toolkit/FileNames.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A newer selection abandons a read after at most this much.
constexpr qsizetype kChunk = qsizetype(1) << 20;
// Buffers kept for the next photos: the one shown, the one read ahead, and the one being read.
constexpr size_t kKeptBuffers = 4;

EInOutError OpenError(const QString &fileName, const QString &reason)
{
    return EInOutError(
            QStringLiteral("Impossible d'ouvrir le fichier « %1 » : %2").arg(fileName, reason));
}

EInOutError OpenError(const QString &fileName, int error)
{
    return OpenError(fileName, SystemErrorMessage(error));
}

EInOutError ReadError(const QString &fileName, int error)
{
    return EInOutError(QStringLiteral("Impossible de lire le fichier « %1 » : %2")
                               .arg(fileName, SystemErrorMessage(error)));
}

EInOutError TooLargeError(const QString &fileName, qint64 size, qint64 limit)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    // rounded up: a file just over the limit must not read as the limit itself
    return EInOutError(
            QStringLiteral(
                    "Fichier trop volumineux pour un cliché : « %1 » (%2 Mio, au plus %3 Mio).")
                    .arg(fileName)
                    .arg((size + mebibyte - 1) / mebibyte)
                    .arg(limit / mebibyte));
}

// Buffers whose pages are already mapped. A buffer still shared by a loaded picture is not
// handed out again: a picture's bytes never change under it.
class ReadBuffers
{
public:
    QByteArray Take()
    {
        const std::lock_guard lock(m_mutex);
        for (QByteArray &buffer : m_buffers) {
            if (buffer.isDetached())
                return std::exchange(buffer, QByteArray());
        }
        return QByteArray();
    }

    // Keeps a shared copy of what was read for a later photo.
    void Give(const QByteArray &buffer)
    {
        const std::lock_guard lock(m_mutex);
        for (QByteArray &kept : m_buffers) {
            if (kept.isNull() || kept.isDetached()) {
                kept = buffer;
                return;
            }
        }
        if (m_buffers.size() < kKeptBuffers)
            m_buffers.push_back(buffer);
    }

private:
    std::mutex m_mutex;
    std::vector<QByteArray> m_buffers;
};

ReadBuffers &Buffers()
{
    // Never freed: a reader thread left blocked in the kernel may still use them at exit.
    static auto *buffers = new ReadBuffers;
    return *buffers;
}

std::mutex &ReaderMutex()
{
    static std::mutex mutex;
    return mutex;
}

TPhotoFileReader &InstalledReader()
{
    static auto *reader = new TPhotoFileReader;
    return *reader;
}

bool Cancelled(const TPhotoRead &read)
{
    return read.cancelled && read.cancelled->load(std::memory_order_relaxed);
}

TPhotoFile ReadResource(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw OpenError(fileName, ENOENT);
    return TPhotoFile { TFileStamp(), file.readAll() };
}

// The folder first, then the name in it: each stays under PATH_MAX when the whole may not.
int OpenInFolder(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const QByteArray folder = slash == 0 ? QByteArray("/") : path.left(slash);
    const FileDescriptor directory(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() < 0)
        return -1;
    // Non-blocking: opening a named pipe must not wait for a writer.
    return ::openat(directory.Get(), path.constData() + slash + 1,
                    O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

void ReadContent(const QString &fileName, int fd, qint64 expected, const TPhotoRead &read,
                 QByteArray &bytes)
{
    qsizetype size = 0;
    // One byte more than announced, to see a file that grew.
    qsizetype capacity = qsizetype(expected) + 1;
    bytes.resize(capacity);
    for (;;) {
        if (Cancelled(read))
            throw EAbort();
        if (size == capacity) {
            // a file that grows while it is read stops at the limit all the same
            if (size > read.maxSize)
                throw TooLargeError(fileName, size, read.maxSize);
            capacity = std::min(capacity * 2, qsizetype(read.maxSize) + 1);
            bytes.resize(capacity);
        }
        const size_t chunk = size_t(std::min(kChunk, capacity - size));
        const ssize_t count = ::pread(fd, bytes.data() + size, chunk, off_t(size));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw ReadError(fileName, errno);
        }
        if (count == 0)
            break;
        size += count;
    }
    bytes.resize(size);
}

} // namespace

TFileStamp TFileStamp::Of(const struct stat &status)
{
    TFileStamp stamp;
    if (!S_ISREG(status.st_mode))
        return stamp;
    stamp.device = quint64(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    stamp.size = qint64(status.st_size);
    stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    stamp.changedNs = qint64(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
    return stamp;
}

TPhotoFile ReadPhotoFile(const QString &fileName, const TPhotoRead &read)
{
    if (fileName.startsWith(QLatin1Char(':')))
        return ReadResource(fileName);

    const FileDescriptor file(OpenInFolder(EncodeFileName(fileName)));
    if (file.Get() < 0)
        throw OpenError(fileName, errno);

    struct stat status
    {
    };
    if (::fstat(file.Get(), &status) != 0)
        throw OpenError(fileName, errno);
    if (S_ISDIR(status.st_mode))
        throw OpenError(fileName, EISDIR);
    // A pipe or a device has no end to read to.
    if (!S_ISREG(status.st_mode))
        throw OpenError(fileName, QStringLiteral("ce n'est pas un fichier ordinaire"));
    // Refused before anything is read: a huge file would hold the memory.
    if (status.st_size > read.maxSize)
        throw TooLargeError(fileName, status.st_size, read.maxSize);

    TPhotoFile photo;
    photo.stamp = TFileStamp::Of(status);
    if (read.wantsContent && !read.wantsContent(photo.stamp))
        return photo;
    QByteArray bytes = Buffers().Take();
    ReadContent(fileName, file.Get(), status.st_size, read, bytes);
    Buffers().Give(bytes);
    photo.bytes = std::move(bytes);
    return photo;
}

void SetPhotoFileReader(TPhotoFileReader reader)
{
    const std::lock_guard lock(ReaderMutex());
    InstalledReader() = std::move(reader);
}

TPhotoFileReader PhotoFileReader()
{
    const std::lock_guard lock(ReaderMutex());
    if (InstalledReader())
        return InstalledReader();
    return ReadPhotoFile;
}
