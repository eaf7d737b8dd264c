// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/Graphics.h"

#include <QSize>
#include <QString>

#include <list>
#include <memory>
#include <mutex>

// Decoded pictures of files, by the file's identity and the size drawn at, within a byte
// budget: the least recently used go first; a file's entries go as soon as it comes in changed
// (same inode, another stamp). Also remembers the files that could not be
// loaded, by identity, so that they are not read and decoded again. One for the program,
// used from every thread.
class TPreviewCache
{
public:
    static constexpr qsizetype kDefaultBudget = 64 * 1024 * 1024;
    // Failures remembered; the oldest is forgotten first.
    static constexpr size_t kRememberedFailures = 256;

    explicit TPreviewCache(qsizetype budget = kDefaultBudget);
    TPreviewCache(const TPreviewCache &) = delete;
    TPreviewCache &operator=(const TPreviewCache &) = delete;

    // The program's cache.
    static TPreviewCache &Shared();

    // nullptr when absent, or for an invalid stamp.
    std::shared_ptr<const TRendering> Find(const TFileStamp &file, QSize target);
    // A rendering larger than the whole budget is not kept.
    void Insert(const TFileStamp &file, std::shared_ptr<const TRendering> rendering);
    qsizetype Bytes() const;

    // The error text of a file that failed to load, or a null string.
    QString Failure(const TFileStamp &file) const;
    void RememberFailure(const TFileStamp &file, const QString &message);

private:
    struct Entry
    {
        TFileStamp file;
        std::shared_ptr<const TRendering> rendering;
    };
    struct FailedFile
    {
        TFileStamp file;
        QString message;
    };

    static qsizetype BytesOf(const TRendering &rendering);

    const qsizetype m_budget;
    mutable std::mutex m_mutex;
    // Most recently used first.
    std::list<Entry> m_entries;
    qsizetype m_bytes = 0;
    std::list<FailedFile> m_failures;
};
