// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/Graphics.h"

#include <QMutex>
#include <QSize>

#include <list>
#include <memory>

// Decoded pictures of files, by (path bytes, size, modification time, size drawn at), within
// a byte budget: the least recently used go first. A file's entries go as soon as one of
// its other size or time comes in. Used from the window's thread and the decode worker.
class TPreviewCache
{
public:
    static constexpr qsizetype kDefaultBudget = 64 * 1024 * 1024;

    explicit TPreviewCache(qsizetype budget = kDefaultBudget);
    TPreviewCache(const TPreviewCache &) = delete;
    TPreviewCache &operator=(const TPreviewCache &) = delete;

    // nullptr when absent, or for an invalid stamp.
    std::shared_ptr<const TRendering> Find(const TFileStamp &file, QSize target);
    // A rendering larger than the whole budget is not kept.
    void Insert(const TFileStamp &file, std::shared_ptr<const TRendering> rendering);
    qsizetype Bytes() const;

private:
    struct Entry
    {
        TFileStamp file;
        std::shared_ptr<const TRendering> rendering;
    };

    static qsizetype BytesOf(const TRendering &rendering);

    const qsizetype m_budget;
    mutable QMutex m_mutex;
    // Most recently used first.
    std::list<Entry> m_entries;
    qsizetype m_bytes = 0;
};
