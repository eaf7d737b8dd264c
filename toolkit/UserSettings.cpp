// SPDX-License-Identifier: MIT
#include "toolkit/UserSettings.h"

#include "toolkit/FileNames.h"
#include "toolkit/IniFiles.h"

#include <QDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// Works out where the settings file belongs and reads values from it. Current() gathers the
// environment variables and the account's home, SettingsPlaces() turns them into a path without
// touching the disk, and ReadSetting() picks the file to open at each call. An unset variable and
// an empty one both arrive as an empty array, so both are passed over.
QByteArray environmentBytes(const char *name)
{
    const char *value = std::getenv(name);
    return value ? QByteArray(value) : QByteArray();
}

QByteArray homeOfTheAccount()
{
    struct passwd entry
    {
    };
    struct passwd *found = nullptr;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    // ERANGE means the buffer was too small, so it doubles, say from 16384 to 32768, until the
    // entry fits. An account without an entry leaves found null.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir ? QByteArray(found->pw_dir) : QByteArray();
}

bool isAbsolute(const QByteArray &path)
{
    return path.startsWith('/');
}

// lstat does not follow links, so a dangling link counts as present. So does a path that fails for
// another reason than ENOENT, and the former file is then not consulted.
bool missing(const QString &path)
{
    struct stat status;
    return ::lstat(EncodeFileName(path).constData(), &status) != 0 && errno == ENOENT;
}

} // namespace

TSettingsEnvironment TSettingsEnvironment::Current()
{
    TSettingsEnvironment environment;
    environment.temp = environmentBytes("TEMP");
    environment.xdgCacheHome = environmentBytes("XDG_CACHE_HOME");
    environment.home = environmentBytes("HOME");
    environment.accountHome = homeOfTheAccount();
    environment.temporaryFolder = QDir::tempPath();
    return environment;
}

TSettingsPlaces SettingsPlaces(const QString &program, const QString &fileName,
                               const TSettingsEnvironment &environment)
{
    const QString name = QLatin1Char('/') + fileName;
    if (!environment.temp.isEmpty())
        return { DecodeFileName(environment.temp) + name, QString() };

    // A relative home would put the file wherever the program happens to be started.
    QString cache;
    if (isAbsolute(environment.xdgCacheHome))
        cache = DecodeFileName(environment.xdgCacheHome);
    else if (isAbsolute(environment.home))
        cache = DecodeFileName(environment.home) + QStringLiteral("/.cache");
    else if (isAbsolute(environment.accountHome))
        cache = DecodeFileName(environment.accountHome) + QStringLiteral("/.cache");
    const QString former = environment.temporaryFolder + name;
    if (cache.isEmpty())
        return { former, QString() };
    // With only HOME=/home/u set, program P and file f.ini give /home/u/.cache/P/f.ini.
    return { QDir::cleanPath(cache + QLatin1Char('/') + program) + name, former };
}

QString ReadSetting(const TSettingsPlaces &places, const QString &section, const QString &key,
                    const QString &defaultValue)
{
    if (places.former.isNull() || !missing(places.file))
        return TIniFile(places.file).ReadString(section, key, defaultValue);
    // The shared folder lets anyone leave a file, or a link, under that name.
    return TIniFile(places.former, TIniFile::Source::OwnFileOnly)
            .ReadString(section, key, defaultValue);
}
