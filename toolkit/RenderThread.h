// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/Graphics.h"

#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class TPreviewCache;

// Decodes pictures off the window's thread, one at a time. A new request drops whatever was
// asked before: the decode running stops at its next row or scan and is never delivered.
// Files to read ahead wait until nothing else is asked, and land in the cache only.
class TRenderThread : public QThread
{
    Q_OBJECT

public:
    // The size a picture of the given size is drawn at.
    using SizeForPicture = std::function<TRenderSize(QSize picture)>;

    explicit TRenderThread(std::shared_ptr<TPreviewCache> cache, QObject *parent = nullptr);
    // Stops the decode running and waits for the thread's end.
    ~TRenderThread() override;

    // The result comes through Rendered with the same generation. A graphic read from a file
    // (source valid) is kept in the cache too, unless its data is damaged.
    void Render(quint64 generation, std::shared_ptr<const TGraphic> graphic, const TRenderSize &size,
                const TFileStamp &source);
    // Replaces the files waiting to be read ahead; those already cached are left alone, those
    // that fail are left out, silently.
    void Prefetch(const QStringList &fileNames, SizeForPicture sizeFor);
    // Drops everything asked, the decode running included.
    void Cancel();

signals:
    void Rendered(quint64 generation, std::shared_ptr<const TRendering> rendering);

protected:
    void run() override;

private:
    struct Request
    {
        quint64 generation = 0;
        std::shared_ptr<const TGraphic> graphic;
        TRenderSize size;
        TFileStamp source;
    };

    void Perform(Request request);
    void ReadAhead(const QString &fileName, const SizeForPicture &sizeFor);
    void StartIfIdle();
    bool RequestWaiting();

    const std::shared_ptr<TPreviewCache> m_cache;
    QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_abort = false;
    Request m_request;
    QStringList m_prefetch;
    SizeForPicture m_sizeFor;
    std::atomic<bool> m_cancelled{false};
};
