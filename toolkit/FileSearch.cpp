#include "toolkit/FileSearch.h"

#include <QChar>
#include <QFile>

#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int NameCapacity = 256;   // a file name has at most 255 bytes
constexpr int SpecialBits = faHidden | faSysFile | faDirectory;
constexpr qint64 SecondsPerDay = 86400;
constexpr qint64 UnixEpochDay = 25569;   // 1970-01-01 as a TDateTime

qint64 FloorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Local time of the last write, down to the even second as the classic packed file date keeps it; computed
// directly so that a date that packed format cannot hold (before 1980, after 2107) still comes out right.
TDateTime LocalTimeStamp(const struct stat &status)
{
    const time_t seconds = status.st_mtim.tv_sec;
    struct tm local {};
    const qint64 offset = localtime_r(&seconds, &local) ? qint64(local.tm_gmtoff) : 0;
    const qint64 localSeconds = FloorDiv(qint64(seconds) + offset, 2) * 2;
    const qint64 day = FloorDiv(localSeconds, SecondsPerDay);
    const double time = double(localSeconds - day * SecondsPerDay) / double(SecondsPerDay);
    const double date = double(day + UnixEpochDay);
    return date < 0 ? date - time : date + time;
}

// UTF-8 decoded and case-folded into out (at most capacity code points); a byte that is not UTF-8 stands for
// itself, so that any name still compares.
int FoldedCodePoints(const char *text, char32_t *out, int capacity)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    int count = 0;
    while (*p && count < capacity) {
        char32_t c = *p;
        int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
        if (c >= 0xF8)
            extra = 0;
        char32_t code = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : c & 0x1F;
        int i = 1;
        for (; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                break;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (extra > 0 && i > extra) {
            c = code;
            p += extra + 1;
        } else {
            ++p;
        }
        out[count++] = QChar::toCaseFolded(c);
    }
    return count;
}

// '*' any run, '?' any one character, the rest itself without regard to case, as the classic file system matches.
bool WildcardMatch(const char32_t *wildcard, int wildcardSize, const char32_t *name, int nameSize)
{
    int w = 0;
    int n = 0;
    int starW = -1;
    int starN = 0;
    while (n < nameSize) {
        if (w < wildcardSize && wildcard[w] == U'*') {
            starW = w++;
            starN = n;
        } else if (w < wildcardSize && (wildcard[w] == U'?' || wildcard[w] == name[n])) {
            ++w;
            ++n;
        } else if (starW >= 0) {
            w = starW + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (w < wildcardSize && wildcard[w] == U'*')
        ++w;
    return w == wildcardSize;
}

int Attributes(const char *name, const struct stat &status)
{
    int attributes = 0;
    if (S_ISDIR(status.st_mode))
        attributes |= faDirectory;
    else if (S_ISREG(status.st_mode))
        attributes |= faArchive;
    else
        attributes |= faSysFile;   // a fifo or a device: reading it as a photo could block
    if (name[0] == '.')
        attributes |= faHidden;
    if (!(status.st_mode & S_IWUSR))
        attributes |= faReadOnly;
    return attributes;
}

} // namespace

TFileSearch::~TFileSearch()
{
    FindClose();
}

bool TFileSearch::FindFirst(const QString &pattern, int attributes)
{
    FindClose();
    const qsizetype slash = pattern.lastIndexOf(u'/');
    QString folder = slash < 0 ? QStringLiteral(".") : pattern.left(slash);
    if (slash == 0)
        folder = QStringLiteral("/");
    QByteArray wildcard = QFile::encodeName(pattern.mid(slash + 1));
    if (wildcard == "*.*")
        wildcard = "*";   // the classic "every file", dot or not
    m_wildcard.resize(size_t(wildcard.size()));
    m_wildcard.resize(size_t(FoldedCodePoints(wildcard.constData(), m_wildcard.data(), int(m_wildcard.size()))));
    m_excluded = SpecialBits & ~attributes;
    m_dir = opendir(QFile::encodeName(folder).constData());
    if (!m_dir)
        return false;
    if (FindNext())
        return true;
    FindClose();
    return false;
}

bool TFileSearch::FindNext()
{
    DIR *dir = static_cast<DIR *>(m_dir);
    if (!dir)
        return false;
    const int folder = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if ((m_excluded & faHidden) && name[0] == '.')
            continue;
        char32_t folded[NameCapacity];
        const int foldedSize = FoldedCodePoints(name, folded, NameCapacity);
        if (!WildcardMatch(m_wildcard.data(), int(m_wildcard.size()), folded, foldedSize))
            continue;
        struct stat status;
        if (fstatat(folder, name, &status, 0) != 0)
            continue;   // gone since readdir, or a broken link
        const int attributes = Attributes(name, status);
        if (attributes & m_excluded)
            continue;
        m_entry.Name = QFile::decodeName(name);
        m_entry.Attr = attributes;
        m_entry.TimeStamp = LocalTimeStamp(status);
        m_entry.Size = qint64(status.st_size);
        return true;
    }
    return false;
}

void TFileSearch::FindClose()
{
    if (m_dir) {
        closedir(static_cast<DIR *>(m_dir));
        m_dir = nullptr;
    }
}
