// SPDX-License-Identifier: MIT
#include "toolkit/RenderThread.h"

#include "toolkit/PreviewCache.h"

#include <QMutexLocker>

#include <malloc.h>
#include <utility>

// Runs a single low-priority worker that sleeps until a picture is asked for or file names wait to
// be read ahead. Callers leave work in fields guarded by m_mutex and raise m_cancelled; run()
// takes one job per turn, the requested picture before any file name, and works on it with the
// mutex released. Sound results go into the shared cache, and only requested pictures are also
// emitted. The thread starts with the first job and ends when the destructor sets m_abort.
TRenderThread::TRenderThread(std::shared_ptr<TPreviewCache> cache, QObject *parent)
    : QThread(parent), m_cache(std::move(cache))
{
    qRegisterMetaType<std::shared_ptr<const TRendering>>();
}

TRenderThread::~TRenderThread()
{
    {
        // Setting m_abort under the mutex keeps the wake-up from falling between the worker's test
        // and its wait.
        const QMutexLocker lock(&m_mutex);
        m_abort = true;
        m_cancelled = true;
        m_wake.wakeOne();
    }
    // Done with the mutex released: run() has to lock it to see m_abort, so waiting inside the
    // block would deadlock.
    wait();
}

void TRenderThread::Render(quint64 generation, std::shared_ptr<const TGraphic> graphic,
                           const TRenderSize &size, const TFileStamp &source)
{
    const QMutexLocker lock(&m_mutex);
    m_request = {generation, std::move(graphic), size, source};
    m_prefetch.clear();
    m_cancelled = true;
    StartIfIdle();
}

void TRenderThread::Prefetch(const QStringList &fileNames, SizeForPicture sizeFor)
{
    const QMutexLocker lock(&m_mutex);
    m_prefetch = fileNames;
    m_sizeFor = std::move(sizeFor);
    StartIfIdle();
}

void TRenderThread::Cancel()
{
    const QMutexLocker lock(&m_mutex);
    m_request = Request();
    m_prefetch.clear();
    m_cancelled = true;
}

void TRenderThread::StartIfIdle()
{
    if (isRunning())
        m_wake.wakeOne();
    else
        start(QThread::LowPriority);
}

void TRenderThread::run()
{
    bool trimOwed = false;
    for (;;) {
        Request request;
        QString readAhead;
        SizeForPicture sizeFor;
        {
            QMutexLocker lock(&m_mutex);
            while (!m_abort && !m_request.graphic && m_prefetch.isEmpty())
                m_wake.wait(&m_mutex);
            if (m_abort)
                return;
            // Cleared under the mutex that Render() and Cancel() hold when they raise it: an
            // earlier cancellation does not touch the job taken now, a later one does.
            m_cancelled = false;
            if (m_request.graphic) {
                request = std::exchange(m_request, Request());
            } else {
                readAhead = m_prefetch.takeFirst();
                sizeFor = m_sizeFor;
            }
        }
        // Nothing may leave a thread's run. A file read ahead that fails is left out, silently;
        // a request that fails this way is not delivered.
        try {
            if (request.graphic)
                Perform(std::move(request));
            else
                ReadAhead(readAhead, sizeFor);
        } catch (...) {
        }
        // An abandoned decode's memory goes back to the system at once, unless a wanted picture
        // waits: that one is decoded first, as trimming a large heap takes a while.
        trimOwed = trimOwed || m_cancelled;
        if (trimOwed && !RequestWaiting()) {
            malloc_trim(0);
            trimOwed = false;
        }
    }
}

bool TRenderThread::RequestWaiting()
{
    const QMutexLocker lock(&m_mutex);
    return m_request.graphic != nullptr;
}

void TRenderThread::Perform(Request request)
{
    std::shared_ptr<const TRendering> rendering =
        request.graphic->Render(request.size, m_cancelled, TRenderPurpose::Show);
    request.graphic.reset();
    if (!rendering)
        return;
    // A rendering with an error is still delivered, but never cached.
    if (rendering->error == 0)
        m_cache->Insert(request.source, rendering);
    emit Rendered(request.generation, std::move(rendering));
}

void TRenderThread::ReadAhead(const QString &fileName, const SizeForPicture &sizeFor)
{
    const TFileStamp source = TFileStamp::Of(fileName);
    if (!source.IsValid())
        return;
    const std::unique_ptr<TGraphic> graphic = TPicture::LoadGraphic(fileName);
    const TRenderSize size = sizeFor(QSize(graphic->Width(), graphic->Height()));
    if (size.area.isEmpty())
        return;
    // An entry of the same target size may still not cover the area wanted; the file is then
    // decoded again.
    const std::shared_ptr<const TRendering> cached = m_cache->Find(source, size.target);
    if (cached && cached->Covers(size))
        return;
    std::shared_ptr<const TRendering> rendering =
        graphic->Render(size, m_cancelled, TRenderPurpose::ReadAhead);
    if (rendering && rendering->error == 0)
        m_cache->Insert(source, std::move(rendering));
}
