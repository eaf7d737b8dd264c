// SPDX-License-Identifier: MIT
#include "toolkit/Graphics.h"

#include "toolkit/FileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QReadWriteLock>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct FileFormat
{
    QString extension;
    QString description;
    TPicture::GraphicFactory factory;
};

// Read by the decode workers as they read ahead, written by registrations: guarded.
QReadWriteLock &FileFormatsLock()
{
    static QReadWriteLock lock;
    return lock;
}

std::vector<FileFormat> &FileFormats()
{
    static std::vector<FileFormat> formats;
    return formats;
}

// A copy: the registered entry may be replaced or moved once the lock is released.
std::optional<FileFormat> FindFileFormat(const QString &extension)
{
    const QReadLocker lock(&FileFormatsLock());
    for (const FileFormat &format : FileFormats()) {
        if (format.extension.compare(extension, Qt::CaseInsensitive) == 0)
            return format;
    }
    return std::nullopt;
}

EInOutError OpenError(const QString &fileName, const QString &reason)
{
    return EInOutError(QStringLiteral("Impossible d'ouvrir le fichier « %1 » : %2").arg(fileName, reason));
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

EInOutError TooLargeError(const QString &fileName, qint64 size)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    // rounded up: a file just over the limit must not read as the limit itself
    return EInOutError(QStringLiteral("Fichier trop volumineux pour un cliché : « %1 » (%2 Mio, au plus %3 Mio).")
                           .arg(fileName)
                           .arg((size + mebibyte - 1) / mebibyte)
                           .arg(MaxPictureFileSize / mebibyte));
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) { }
    ~FileDescriptor() { ::close(m_fd); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Maps a new buffer's pages in one call: read() would fault them in one at a time, which for
// a photo of tens of megabytes costs about twice as long. Where the system cannot, read() does.
void MapPagesForWriting(char *data, qsizetype size)
{
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + uintptr_t(size)) & ~(page - 1);
    if (end > first)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
}

QByteArray ReadResource(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw OpenError(fileName, ENOENT);
    return file.readAll();
}

} // namespace

QByteArray ReadFileBytes(const QString &fileName)
{
    if (fileName.startsWith(QLatin1Char(':')))
        return ReadResource(fileName);

    // Non-blocking: opening a named pipe must not wait for a writer.
    const int fd = ::open(EncodeFileName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw OpenError(fileName, errno);
    const FileDescriptor file(fd);

    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw OpenError(fileName, errno);
    if (S_ISDIR(status.st_mode))
        throw OpenError(fileName, EISDIR);
    // A pipe or a device has no end to read to.
    if (!S_ISREG(status.st_mode))
        throw OpenError(fileName, QStringLiteral("ce n'est pas un fichier ordinaire"));

    // Refused before anything is read: a huge file would hold the window and the memory.
    if (status.st_size > MaxPictureFileSize)
        throw TooLargeError(fileName, status.st_size);

    QByteArray bytes;
    qsizetype size = 0;
    qsizetype capacity = qsizetype(status.st_size) + 1;
    bytes.resize(capacity);
    MapPagesForWriting(bytes.data(), capacity);
    for (;;) {
        if (size == capacity) {
            // a file that grows while it is read stops at the limit all the same
            if (size > MaxPictureFileSize)
                throw TooLargeError(fileName, size);
            capacity = std::min(capacity * 2, qsizetype(MaxPictureFileSize) + 1);
            bytes.resize(capacity);
        }
        const ssize_t count = ::read(fd, bytes.data() + size, size_t(capacity - size));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw ReadError(fileName, errno);
        }
        if (count == 0)
            break;
        size += count;
    }
    bytes.truncate(size);
    return bytes;
}

TRenderSize RenderSizeOf(const QRect &dest, const QRectF &shown, qreal devicePixelRatio)
{
    const QRectF visible = QRectF(dest) & shown;
    TRenderSize size;
    size.target = (QSizeF(dest.size()) * devicePixelRatio).toSize();
    size.area = QRectF((visible.topLeft() - QPointF(dest.topLeft())) * devicePixelRatio,
                       visible.size() * devicePixelRatio)
                    .toAlignedRect()
        & QRect(QPoint(0, 0), size.target);
    return size;
}

TFileStamp TFileStamp::Of(const QString &fileName)
{
    TFileStamp stamp;
    stamp.path = EncodeFileName(fileName);
    struct stat status {};
    if (fileName.startsWith(QLatin1Char(':')) || ::stat(stamp.path.constData(), &status) != 0
        || !S_ISREG(status.st_mode))
        return stamp;
    stamp.size = qint64(status.st_size);
    stamp.modifiedNs = qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return stamp;
}

TPicture::TPicture() = default;

TPicture::~TPicture() = default;

int TPicture::Width() const
{
    return m_graphic ? m_graphic->Width() : 0;
}

int TPicture::Height() const
{
    return m_graphic ? m_graphic->Height() : 0;
}

void TPicture::LoadFromFile(const QString &fileName)
{
    // Stamped before reading: a file changed meanwhile then never matches what was read.
    TFileStamp source = TFileStamp::Of(fileName);
    std::unique_ptr<TGraphic> graphic = LoadGraphic(fileName);
    m_source = std::move(source);
    Replace(std::move(graphic));
}

std::unique_ptr<TGraphic> TPicture::LoadGraphic(const QString &fileName)
{
    const QString extension = QFileInfo(fileName).suffix();
    const std::optional<FileFormat> format = FindFileFormat(extension);
    if (!format) {
        throw EInvalidGraphic(
            QStringLiteral("Extension de fichier image inconnue (.%1)").arg(extension));
    }
    std::unique_ptr<TGraphic> graphic = format->factory();
    graphic->LoadFromFile(fileName);
    return graphic;
}

void TPicture::Assign(const TPicture &source)
{
    if (&source == this)
        return;
    m_source = source.m_source;
    Replace(source.Graphic() ? source.Graphic()->Clone() : nullptr);
}

void TPicture::Assign(const TGraphic *source)
{
    m_source = TFileStamp();
    Replace(source ? source->Clone() : nullptr);
}

void TPicture::SetOnChange(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
}

void TPicture::RegisterFileFormat(const QString &extension, const QString &description,
                                  GraphicFactory factory)
{
    FileFormat format{extension, description, std::move(factory)};
    const QWriteLocker lock(&FileFormatsLock());
    for (FileFormat &registered : FileFormats()) {
        if (registered.extension.compare(extension, Qt::CaseInsensitive) == 0) {
            registered = std::move(format);
            return;
        }
    }
    FileFormats().push_back(std::move(format));
}

QString TPicture::FileFormatDescription(const QString &extension)
{
    const std::optional<FileFormat> format = FindFileFormat(extension);
    return format ? format->description : QString();
}

void TPicture::Replace(std::unique_ptr<TGraphic> graphic)
{
    m_graphic = std::move(graphic);
    if (m_onChange)
        m_onChange();
}
