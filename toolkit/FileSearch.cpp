#include "toolkit/FileSearch.h"

#include "toolkit/FileNames.h"

#include <QChar>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <unordered_map>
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
TDateTime LocalTimeStamp(qint64 seconds, qint64 offset)
{
    const qint64 localSeconds = FloorDiv(seconds + offset, 2) * 2;
    const qint64 day = FloorDiv(localSeconds, SecondsPerDay);
    const double time = double(localSeconds - day * SecondsPerDay) / double(SecondsPerDay);
    const double date = double(day + UnixEpochDay);
    return date < 0 ? date - time : date + time;
}

// The offset from UTC of the local time, asked of the system once per UTC day of the files rather than once
// per file: a folder's photos share few days. A day whose offset changes (a change to or from summer time)
// is asked file by file.
class UtcOffsets
{
public:
    qint64 At(qint64 seconds)
    {
        const qint64 day = FloorDiv(seconds, SecondsPerDay);
        auto known = m_byDay.find(day);
        if (known == m_byDay.end()) {
            const qint64 first = AskSystem(day * SecondsPerDay);
            const qint64 last = AskSystem(day * SecondsPerDay + SecondsPerDay - 1);
            known = m_byDay.emplace(day, first == last ? first : Varies).first;
        }
        return known->second == Varies ? AskSystem(seconds) : known->second;
    }

private:
    static constexpr qint64 Varies = std::numeric_limits<qint64>::min();

    static qint64 AskSystem(qint64 seconds)
    {
        const time_t when = time_t(seconds);
        struct tm local {};
        return localtime_r(&when, &local) ? qint64(local.tm_gmtoff) : 0;
    }

    std::unordered_map<qint64, qint64> m_byDay;
};

// UTF-8 decoded and case-folded into out (at most capacity code points); a byte that is not UTF-8 stands for
// itself, so that any name still compares.
int FoldedCodePoints(const char *text, char32_t *out, int capacity)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    int count = 0;
    while (*p && count < capacity) {
        char32_t c = *p;
        if (c < 0x80) {
            out[count++] = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;   // ASCII folds to lower case
            ++p;
            continue;
        }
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

// The matching names of a folder, as the system gives them, one after the other with their ends.
struct Candidates
{
    std::string names;
    std::vector<std::size_t> ends;
    std::vector<ino_t> inodes;

    std::size_t Count() const { return ends.size(); }
    const char *Name(std::size_t index) const { return names.data() + (index == 0 ? 0 : ends[index - 1]); }
};

// Looks up one entry; an empty name when it is gone, a broken link or of a kind the caller did not ask for.
// The time stamp is left to the caller, which turns writeSeconds (UTC) into local time.
TSearchRec LookUp(int folder, const char *name, int excluded, qint64 &writeSeconds)
{
    TSearchRec entry;
    struct stat status;
    if (fstatat(folder, name, &status, 0) != 0)
        return entry;
    const int attributes = Attributes(name, status);
    if (attributes & excluded)
        return entry;
    entry.Name = DecodeFileName(name);
    entry.Attr = attributes;
    writeSeconds = qint64(status.st_mtim.tv_sec);
    entry.Size = qint64(status.st_size);
    return entry;
}

// Enough requests in flight for a disk to overlap them, few enough to cost little on a warm cache.
constexpr std::size_t MaxLookUpThreads = 16;
constexpr std::size_t EntriesPerThread = 512;
constexpr std::size_t EntriesPerGrab = 64;

std::vector<TSearchRec> LookUpAll(int folder, const Candidates &candidates, int excluded)
{
    const std::size_t count = candidates.Count();
    std::vector<TSearchRec> found(count);
    std::vector<qint64> writeSeconds(count);
    // In the order of the inodes, which is their order on the disk: a cold cache then reads
    // the inode tables ahead instead of jumping about them in the folder's hashed order.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return candidates.inodes[a] < candidates.inodes[b]; });
    std::atomic<std::size_t> next { 0 };
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        try {
            for (;;) {
                const std::size_t first = next.fetch_add(EntriesPerGrab);
                if (first >= count)
                    return;
                const std::size_t last = std::min(count, first + EntriesPerGrab);
                for (std::size_t position = first; position < last; ++position) {
                    const std::size_t index = order[position];
                    found[index] = LookUp(folder, candidates.Name(index), excluded, writeSeconds[index]);
                }
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            failure = std::current_exception();
            next = count;
        }
    };
    const std::size_t helpers = std::min(MaxLookUpThreads, count / EntriesPerThread);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (std::size_t helper = 0; helper < helpers; ++helper)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    // here, on one thread: the system's local time conversion takes a lock for each call
    UtcOffsets offsets;
    for (std::size_t index = 0; index < count; ++index) {
        if (!found[index].Name.isEmpty())
            found[index].TimeStamp = LocalTimeStamp(writeSeconds[index], offsets.At(writeSeconds[index]));
    }
    return found;
}

} // namespace

TFileSearch::~TFileSearch() = default;

bool TFileSearch::FindFirst(const QString &pattern, int attributes)
{
    FindClose();
    const QByteArray path = EncodeFileName(pattern);
    const qsizetype slash = path.lastIndexOf('/');
    QByteArray folder = slash < 0 ? QByteArray(".") : path.left(slash);
    if (slash == 0)
        folder = "/";
    QByteArray wildcardBytes = path.mid(slash + 1);
    if (wildcardBytes == "*.*")
        wildcardBytes = "*";   // the classic "every file", dot or not
    std::vector<char32_t> wildcard(std::size_t(wildcardBytes.size()));
    wildcard.resize(std::size_t(FoldedCodePoints(wildcardBytes.constData(), wildcard.data(), int(wildcard.size()))));
    const int excluded = SpecialBits & ~attributes;

    DIR *dir = opendir(folder.constData());
    if (!dir)
        return false;
    Candidates candidates;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if ((excluded & faHidden) && name[0] == '.')
            continue;
        if ((excluded & faDirectory) && entry->d_type == DT_DIR)
            continue;   // a folder itself, not a link to one: left out without a look-up
        char32_t folded[NameCapacity];
        const int foldedSize = FoldedCodePoints(name, folded, NameCapacity);
        if (!WildcardMatch(wildcard.data(), int(wildcard.size()), folded, foldedSize))
            continue;
        candidates.names.append(name, std::strlen(name) + 1);
        candidates.ends.push_back(candidates.names.size());
        candidates.inodes.push_back(entry->d_ino);
    }
    try {
        m_found = LookUpAll(dirfd(dir), candidates, excluded);
    } catch (...) {
        closedir(dir);
        throw;
    }
    closedir(dir);
    if (FindNext())
        return true;
    FindClose();
    return false;
}

bool TFileSearch::FindNext()
{
    while (m_next < m_found.size()) {
        TSearchRec &entry = m_found[m_next++];
        if (entry.Name.isEmpty())
            continue;
        m_entry = std::move(entry);
        return true;
    }
    return false;
}

void TFileSearch::FindClose()
{
    m_found.clear();
    m_found.shrink_to_fit();
    m_next = 0;
}
