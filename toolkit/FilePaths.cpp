// SPDX-License-Identifier: MIT
#include "toolkit/FilePaths.h"

#include "toolkit/FileDescriptor.h"
#include "toolkit/FileNames.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Makes paths absolute, splits them, tests whether they name a file, and reads local file
// addresses. Text passes through DecodeFileName on its way in and EncodeFileName before a system
// call, so odd bytes survive. An address typed as text is first percent-encoded where needed, then
// handed to the QUrl overload.
QString currentFolder()
{
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        // ERANGE means the buffer is too small, so it is doubled and tried again; any other
        // failure gives a null string.
        if (errno != ERANGE)
            return QString();
        buffer.resize(buffer.size() * 2);
    }
    return DecodeFileName(buffer.data());
}

} // namespace

QString ExpandFileName(const QString &path)
{
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    return QDir::cleanPath(currentFolder() + QLatin1Char('/') + path);
}

bool FileExists(const QString &path)
{
    // The folder first, then the name in it: a photo's full path may pass PATH_MAX where its
    // folder's does not.
    const QByteArray native = EncodeFileName(path);
    // Without a slash this is -1, so `slash + 1` below still points at the start of the name.
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".")
            : slash == 0                ? QByteArray("/")
                                        : native.left(slash);
    // O_PATH gives a handle for the lookup without needing read permission on the folder.
    const FileDescriptor directory(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    // Links are followed, so a broken one counts as missing. A path ending in "/" leaves an empty
    // name, which fstatat refuses.
    return directory.Get() >= 0
            && ::fstatat(directory.Get(), native.constData() + slash + 1, &status, 0) == 0
            && !S_ISDIR(status.st_mode);
}

QString ExtractFileDir(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString ExtractFileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString LocalFileName(const QUrl &url)
{
    const QString host = url.host();
    if (!url.isLocalFile() || !(host.isEmpty() || host == QLatin1String("localhost")))
        return QString();
    // toLocalFile() would turn bytes that are not UTF-8 into U+FFFD
    return DecodeFileName(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QString LocalFileName(const QString &address)
{
    QByteArray encoded;
    for (const char byte : EncodeFileName(address)) {
        const auto value = static_cast<unsigned char>(byte);
        // "%" is left alone so that existing escapes keep their meaning. A raw 0xE9 becomes "%E9";
        // the padding turns a tab into "%09".
        if (value <= ' ' || value >= 0x7f)
            encoded += '%' + QByteArray::number(value, 16).rightJustified(2, '0').toUpper();
        else
            encoded += byte;
    }
    const QUrl url(QString::fromLatin1(encoded), QUrl::StrictMode);
    return url.isValid() ? LocalFileName(url) : QString();
}

bool LooksLikeAddress(const QString &text)
{
    static const QRegularExpression address(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return address.match(text).hasMatch();
}
