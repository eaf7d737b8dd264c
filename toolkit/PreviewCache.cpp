// SPDX-License-Identifier: MIT
#include "toolkit/PreviewCache.h"

#include <utility>

// Keeps renderings in memory within a byte budget, found again by file stamp and target size, and
// remembers the messages of files that failed. The entries run from most to least recently used:
// Find moves a hit to the front and Insert evicts from the back. m_bytes is the sum of the held
// bitmaps' sizes, so it must change with each entry added or removed. One mutex guards the
// entries, that sum and the failures.
TPreviewCache::TPreviewCache(qsizetype budget) : m_budget(budget) { }

TPreviewCache &TPreviewCache::Shared()
{
    // Never freed: a reader thread left blocked in the kernel may still use it at exit.
    static auto *cache = new TPreviewCache;
    return *cache;
}

qsizetype TPreviewCache::BytesOf(const TRendering &rendering)
{
    return rendering.bitmap.sizeInBytes();
}

// The target must match exactly. The shared pointer keeps the rendering alive for the caller even
// if it is evicted meanwhile.
std::shared_ptr<const TRendering> TPreviewCache::Find(const TFileStamp &file, QSize target)
{
    if (!file.IsValid())
        return nullptr;
    const std::lock_guard lock(m_mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        if (entry->file == file && entry->rendering->target == target) {
            // Splicing relinks the node without copying it, so entry stays valid for the next
            // line.
            m_entries.splice(m_entries.begin(), m_entries, entry);
            return entry->rendering;
        }
    }
    return nullptr;
}

void TPreviewCache::Insert(const TFileStamp &file, std::shared_ptr<const TRendering> rendering)
{
    // A rendering above the whole budget would push out the others and then itself. Since one that
    // passes fits alone, the eviction loop below stops before reaching it.
    if (!file.IsValid() || !rendering || BytesOf(*rendering) > m_budget)
        return;
    const std::lock_guard lock(m_mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        // The same inode with another stamp is the file changed since: its pixels are stale.
        const bool stale = entry->file.device == file.device && entry->file.inode == file.inode
                && (entry->file != file || entry->rendering->target == rendering->target);
        if (stale) {
            m_bytes -= BytesOf(*entry->rendering);
            entry = m_entries.erase(entry);
        } else {
            ++entry;
        }
    }
    // Counted before the pointer is moved into the list.
    m_bytes += BytesOf(*rendering);
    m_entries.push_front({ file, std::move(rendering) });
    while (m_bytes > m_budget) {
        m_bytes -= BytesOf(*m_entries.back().rendering);
        m_entries.pop_back();
    }
}

qsizetype TPreviewCache::Bytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}

QString TPreviewCache::Failure(const TFileStamp &file) const
{
    if (!file.IsValid())
        return QString();
    const std::lock_guard lock(m_mutex);
    for (const FailedFile &failed : m_failures) {
        if (failed.file == file)
            return failed.message;
    }
    return QString();
}

// The first message for a stamp is kept. Past the limit the oldest one goes, however recently it
// was looked up.
void TPreviewCache::RememberFailure(const TFileStamp &file, const QString &message)
{
    if (!file.IsValid())
        return;
    const std::lock_guard lock(m_mutex);
    for (const FailedFile &failed : m_failures) {
        if (failed.file == file)
            return;
    }
    m_failures.push_front({ file, message });
    if (m_failures.size() > kRememberedFailures)
        m_failures.pop_back();
}
