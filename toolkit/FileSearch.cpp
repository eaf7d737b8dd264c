// SPDX-License-Identifier: MIT
#include "toolkit/FileSearch.h"

#include "toolkit/FileNames.h"

#include <QChar>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int NameCapacity = 256; // a file name has at most 255 bytes
constexpr char32_t EscapedByte = 0xDC00; // as in DecodeFileName
constexpr int SpecialBits = faHidden | faSysFile | faDirectory;
constexpr qint64 SecondsPerDay = 86400;
constexpr qint64 UnixEpochDay = 25569; // 1970-01-01 as a TDateTime

qint64 FloorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Local time of the last write, down to the even second as the classic packed file date keeps it;
// computed directly so that a date that packed format cannot hold (before 1980, after 2107) still
// comes out right.
TDateTime LocalTimeStamp(qint64 seconds, qint64 offset)
{
    const qint64 localSeconds = FloorDiv(seconds + offset, 2) * 2;
    const qint64 day = FloorDiv(localSeconds, SecondsPerDay);
    const double time = double(localSeconds - day * SecondsPerDay) / double(SecondsPerDay);
    const double date = double(day + UnixEpochDay);
    return date < 0 ? date - time : date + time;
}

// The offset from UTC of the local time, asked of the system once per UTC day of the files rather
// than once per file: a folder's photos share few days. A day whose offset changes (a change to or
// from summer time) is asked file by file.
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
        struct tm local
        {
        };
        return localtime_r(&when, &local) ? qint64(local.tm_gmtoff) : 0;
    }

    std::unordered_map<qint64, qint64> m_byDay;
};

// Decoded as DecodeFileName decodes names and case-folded into out (at most capacity code points):
// a byte that is not UTF-8 stands for the escape that carries it, so it matches only itself.
int FoldedCodePoints(const char *text, std::size_t size, char32_t *out, int capacity)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = p + size;
    int count = 0;
    while (p < end && count < capacity) {
        if (*p < 0x80) {
            const char32_t c = *p++;
            out[count++] = c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; // ASCII folds to lower case
            continue;
        }
        char32_t code = 0;
        const int length = DecodeUtf8Sequence(p, end - p, code);
        if (length == 0) {
            out[count++] = EscapedByte + *p++;
            continue;
        }
        p += length;
        out[count++] = QChar::toCaseFolded(code);
    }
    return count;
}

// '*' any run, '?' any one character, the rest itself without regard to case, as the classic file
// system matches.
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
        attributes |= faSysFile; // a fifo or a device: reading it as a photo could block
    if (name[0] == '.')
        attributes |= faHidden;
    if (!(status.st_mode & S_IWUSR))
        attributes |= faReadOnly;
    return attributes;
}

// Looks up one entry; an empty name when it is gone, a broken link or of a kind the caller did not
// ask for. The time stamp is left to the caller, which turns writeSeconds (UTC) into local time.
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

// One look-up thread a core. Measured cold and warm, more threads gain nothing from the disk and
// take the cores from the reading of the folder and from the caller, who takes the entries
// meanwhile.
std::size_t LookUpThreads()
{
    static const std::size_t count =
            std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    return count;
}

constexpr std::size_t EntriesPerBatch = 512;

// A run of matching names in the folder's order, and what their look-ups found.
struct Batch
{
    std::string names; // each followed by its NUL
    std::vector<std::size_t> starts;
    std::vector<TSearchRec> found; // an empty name for an entry left out
    std::vector<qint64> writeSeconds;
    bool lookedUp = false; // under the listing's lock
    bool complete = false; // under the lock: false when its look-up thread failed or was called off
};

} // namespace

// The folder is read on the caller's thread; every full batch of names goes to the look-up
// threads at once, so that the disk answers look-ups while the folder is still being read,
// and the caller takes the entries, batch after batch, while the later ones are looked up.
// A look-up thread hands back its batch complete or not, never an exception: the caller looks
// up again, on its own thread, a batch that came back incomplete. The threads stop between two
// look-ups once their listing's generation is no longer the latest of its search.
class TFileSearch::Listing
{
public:
    Listing(DIR *dir, std::vector<char32_t> wildcard, int excluded,
            const std::atomic<std::uint64_t> &latestGeneration)
        : m_dir(dir),
          m_folder(dirfd(dir)),
          m_wildcard(std::move(wildcard)),
          m_excluded(excluded),
          m_latestGeneration(latestGeneration),
          m_generation(latestGeneration.load())
    {
    }

    ~Listing()
    {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_published.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
        closedir(m_dir);
    }

    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    void ReadFolder()
    {
        auto batch = std::make_unique<Batch>();
        while (const dirent *entry = readdir(m_dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if ((m_excluded & faHidden) && name[0] == '.')
                continue;
            if ((m_excluded & faDirectory) && entry->d_type == DT_DIR)
                continue; // a folder itself, not a link to one: left out without a look-up
            const std::size_t nameSize = std::strlen(name);
            char32_t folded[NameCapacity];
            const int foldedSize = FoldedCodePoints(name, nameSize, folded, NameCapacity);
            if (!WildcardMatch(m_wildcard.data(), int(m_wildcard.size()), folded, foldedSize))
                continue;
            batch->starts.push_back(batch->names.size());
            batch->names.append(name, nameSize + 1);
            if (batch->starts.size() == EntriesPerBatch) {
                Publish(std::move(batch), true);
                batch = std::make_unique<Batch>();
            }
        }
        if (!batch->starts.empty())
            Publish(std::move(batch), false);
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_allPublished = true;
        }
        m_published.notify_all();
    }

    // The next entry in the folder's order; false after the last.
    bool Next(TSearchRec &entry)
    {
        for (;;) {
            while (m_current && m_index < m_current->found.size()) {
                TSearchRec &found = m_current->found[m_index];
                const qint64 seconds = m_current->writeSeconds[m_index++];
                if (found.Name.isEmpty())
                    continue;
                // here, on one thread: the system's local time conversion takes a lock for each
                // call
                found.TimeStamp = LocalTimeStamp(seconds, m_offsets.At(seconds));
                entry = std::move(found);
                return true;
            }
            if (!TakeNextBatch())
                return false;
        }
    }

private:
    // A thread is started for each full batch, up to the most: a folder smaller than one batch
    // is looked up by the caller alone.
    void Publish(std::unique_ptr<Batch> batch, bool full)
    {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_batches.push_back(std::move(batch));
        }
        if (full && m_threads.size() < LookUpThreads())
            m_threads.emplace_back([this] { LookUpBatches(); });
        m_published.notify_one();
    }

    // false when called off before its end
    template<typename StillWanted>
    bool LookUpBatch(Batch &batch, const StillWanted &stillWanted) const
    {
        const std::size_t count = batch.starts.size();
        batch.found.resize(count);
        batch.writeSeconds.resize(count);
        for (std::size_t index = 0; index < count; ++index) {
            if (!stillWanted())
                return false;
            batch.found[index] = LookUp(m_folder, batch.names.data() + batch.starts[index],
                                        m_excluded, batch.writeSeconds[index]);
        }
        return true;
    }

    bool IsLatest() const
    {
        return m_latestGeneration.load(std::memory_order_relaxed) == m_generation;
    }

    // The body of a look-up thread: nothing it meets leaves it but through the batches' results.
    void LookUpBatches()
    {
        try {
            while (Batch *batch = NextToLookUp()) {
                bool complete = false;
                try {
                    complete = LookUpBatch(*batch, [this] { return IsLatest(); });
                } catch (...) {
                    // handed back incomplete: the caller looks it up again on its own thread
                }
                {
                    const std::lock_guard<std::mutex> lock(m_lock);
                    batch->lookedUp = true;
                    batch->complete = complete;
                }
                m_lookedUp.notify_all();
            }
        } catch (...) {
            // std::mutex throws only on a system failure: the thread ends rather than end the
            // process
        }
    }

    // The next batch no one has taken, or nullptr when there is none left or the listing ends.
    Batch *NextToLookUp()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_published.wait(lock, [this] {
            return m_stopping || m_allPublished || m_nextToLookUp < m_batches.size();
        });
        if (m_stopping || !IsLatest() || m_nextToLookUp == m_batches.size())
            return nullptr;
        return m_batches[m_nextToLookUp++].get();
    }

    // Moves on to the next batch, looking it up here if no thread has taken it yet.
    bool TakeNextBatch()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_current) {
            m_batches[m_consumed].reset(); // its entries are taken: its memory goes now
            ++m_consumed;
            m_current = nullptr;
        }
        if (m_consumed == m_batches.size())
            return false;
        Batch *batch = m_batches[m_consumed].get();
        const bool takenByAThread = m_nextToLookUp > m_consumed;
        if (!takenByAThread)
            ++m_nextToLookUp;
        if (takenByAThread)
            m_lookedUp.wait(lock, [&] { return batch->lookedUp; });
        if (!takenByAThread || !batch->complete) {
            lock.unlock();
            LookUpBatch(*batch, [] { return true; });
            lock.lock();
            batch->lookedUp = true;
            batch->complete = true;
        }
        m_current = batch;
        m_index = 0;
        return true;
    }

    DIR *const m_dir;
    const int m_folder;
    const std::vector<char32_t> m_wildcard;
    const int m_excluded;
    const std::atomic<std::uint64_t> &m_latestGeneration;
    const std::uint64_t m_generation;

    std::mutex m_lock;
    std::condition_variable m_published; // a batch to look up, the end of the folder, or a stop
    std::condition_variable m_lookedUp;
    std::vector<std::unique_ptr<Batch>> m_batches; // in the folder's order; a taken one is released
    std::size_t m_nextToLookUp = 0;
    bool m_allPublished = false;
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // only the reading thread starts and joins them

    // the caller's position, on its thread only
    std::size_t m_consumed = 0;
    Batch *m_current = nullptr;
    std::size_t m_index = 0;
    UtcOffsets m_offsets;
};

TFileSearch::TFileSearch() = default;
TFileSearch::~TFileSearch()
{
    FindClose();
}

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
        wildcardBytes = "*"; // the classic "every file", dot or not
    std::vector<char32_t> wildcard(std::size_t(wildcardBytes.size()));
    wildcard.resize(std::size_t(FoldedCodePoints(wildcardBytes.constData(),
                                                 std::size_t(wildcardBytes.size()), wildcard.data(),
                                                 int(wildcard.size()))));
    const int excluded = SpecialBits & ~attributes;

    DIR *dir = opendir(folder.constData());
    if (!dir)
        return false;
    m_listing = std::make_unique<Listing>(dir, std::move(wildcard), excluded, m_latestGeneration);
    m_listing->ReadFolder();
    if (FindNext())
        return true;
    FindClose();
    return false;
}

bool TFileSearch::FindNext()
{
    return m_listing && m_listing->Next(m_entry);
}

void TFileSearch::FindClose()
{
    ++m_latestGeneration; // the listing's threads stop at their next look-up rather than finish
                          // their batch
    m_listing.reset();
}
