// SPDX-License-Identifier: MIT
#include "toolkit/PreviewCache.h"

#include <QMutexLocker>

#include <utility>

TPreviewCache::TPreviewCache(qsizetype budget) : m_budget(budget) { }

qsizetype TPreviewCache::BytesOf(const TRendering &rendering)
{
    return rendering.bitmap.sizeInBytes();
}

std::shared_ptr<const TRendering> TPreviewCache::Find(const TFileStamp &file, QSize target)
{
    if (!file.IsValid())
        return nullptr;
    const QMutexLocker lock(&m_mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        if (entry->file == file && entry->rendering->target == target) {
            m_entries.splice(m_entries.begin(), m_entries, entry);
            return entry->rendering;
        }
    }
    return nullptr;
}

void TPreviewCache::Insert(const TFileStamp &file, std::shared_ptr<const TRendering> rendering)
{
    if (!file.IsValid() || !rendering || BytesOf(*rendering) > m_budget)
        return;
    const QMutexLocker lock(&m_mutex);
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        const bool stale = entry->file.path == file.path
            && (!(entry->file == file) || entry->rendering->target == rendering->target);
        if (stale) {
            m_bytes -= BytesOf(*entry->rendering);
            entry = m_entries.erase(entry);
        } else {
            ++entry;
        }
    }
    m_bytes += BytesOf(*rendering);
    m_entries.push_front({file, std::move(rendering)});
    while (m_bytes > m_budget) {
        m_bytes -= BytesOf(*m_entries.back().rendering);
        m_entries.pop_back();
    }
}

qsizetype TPreviewCache::Bytes() const
{
    const QMutexLocker lock(&m_mutex);
    return m_bytes;
}
