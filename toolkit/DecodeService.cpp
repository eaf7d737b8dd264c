// SPDX-License-Identifier: MIT
#include "toolkit/DecodeService.h"

#include "toolkit/JPEG.h"
#include "toolkit/PhotoFile.h"
#include "toolkit/PreviewCache.h"

#include <algorithm>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Workers and readers yield to the window's thread: at nice 5 a worker gets about a third
// of what the window's thread gets of a processor they share, and the window's thread wins
// each wake-up. Read-ahead reads run only when a processor would otherwise be idle.
constexpr int kWorkerNice = 5;
// An idle reader thread ends after this; a new one starts when needed.
constexpr auto kReaderIdleTime = std::chrono::seconds(30);

void NameThread(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}

void LowerPriority()
{
    setpriority(PRIO_PROCESS, id_t(gettid()), kWorkerNice);
}

void IdleScheduling()
{
    const sched_param parameters {};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &parameters);
}

QString OutOfMemoryText()
{
    return QStringLiteral("Mémoire insuffisante");
}

struct Job
{
    std::shared_ptr<TRequest> request;
    std::function<void()> run;
    // The photo a read opens; empty for a decode.
    QString file;
};

// Keeps what a decode of damaged data could show: the file is not decoded again to find the
// same damage.
bool Keeps(const TRendering &rendering)
{
    return rendering.error == 0 || !rendering.bitmap.isNull();
}

} // namespace

// Everything the workers and readers touch: readers blocked in the kernel may outlive the
// service, so they hold this, never the service.
struct TDecodeService::Shared
{
    TPreviewCache &cache = TPreviewCache::Shared();

    std::mutex mutex;
    bool stopping = false;

    std::condition_variable workWaiting;
    // Halves of banded decodes come first, then requests, newest first, then read-ahead.
    std::deque<std::function<void()>> alongside;
    std::deque<Job> requests;
    std::deque<Job> readAheads;
    std::vector<std::shared_ptr<TRequest>> runningReadAheads;
    std::vector<std::shared_ptr<TRequest>> running;
    int idleWorkers = 0;

    std::condition_variable readWaiting;
    std::condition_variable readAheadReadWaiting;
    std::deque<Job> reads;
    std::deque<Job> readAheadReads;
    // Files whose read has not come back: on a hung mount a second open of one waits in the
    // kernel where no signal reaches it, and the process could never end.
    std::vector<QString> filesBeingRead;
    int idleReaders = 0;
    int idleReadAheadReaders = 0;

    void SubmitDecode(Job job, bool readAhead);
    void SubmitRead(const std::shared_ptr<Shared> &self, Job job, bool readAhead);
    void RunWorker();
    void RunReader(bool readAhead);
    std::deque<Job>::iterator NextRead(std::deque<Job> &queue, bool newestFirst);
    void RunAlongside(const std::function<void()> &other, const std::function<void()> &own);
};

void TDecodeService::Shared::SubmitDecode(Job job, bool readAhead)
{
    const std::lock_guard lock(mutex);
    if (stopping)
        return;
    if (readAhead) {
        readAheads.push_back(std::move(job));
    } else {
        requests.push_back(std::move(job));
        // A picture asked for does not wait for a guess.
        if (idleWorkers == 0 && !runningReadAheads.empty())
            runningReadAheads.front()->cancelled = true;
    }
    workWaiting.notify_one();
}

void TDecodeService::Shared::SubmitRead(const std::shared_ptr<Shared> &self, Job job,
                                        bool readAhead)
{
    const std::lock_guard lock(mutex);
    if (stopping)
        return;
    (readAhead ? readAheadReads : reads).push_back(std::move(job));
    int &idle = readAhead ? idleReadAheadReaders : idleReaders;
    if (idle > 0) {
        (readAhead ? readAheadReadWaiting : readWaiting).notify_one();
        return;
    }
    // Every reader is busy, maybe for ever in the kernel (a hung network mount): a new one
    // takes the read. Nobody joins it; it holds only this shared state.
    try {
        std::thread(&Shared::RunReader, self, readAhead).detach();
        ++idle;
    } catch (const std::system_error &) {
        // No thread to be had: the read waits for a reader to come free.
    }
}

// Drops the reads no longer wanted, then finds the next one to run: none while every read
// left is of a file whose read has not come back.
std::deque<Job>::iterator TDecodeService::Shared::NextRead(std::deque<Job> &queue, bool newestFirst)
{
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [](const Job &job) { return job.request->cancelled.load(); }),
                queue.end());
    const auto notBeingRead = [this](const Job &job) {
        return std::find(filesBeingRead.begin(), filesBeingRead.end(), job.file)
                == filesBeingRead.end();
    };
    if (!newestFirst)
        return std::find_if(queue.begin(), queue.end(), notBeingRead);
    const auto newest = std::find_if(queue.rbegin(), queue.rend(), notBeingRead);
    return newest == queue.rend() ? queue.end() : std::prev(newest.base());
}

void TDecodeService::Shared::RunReader(bool readAhead)
{
    NameThread("cliches-read");
    if (readAhead)
        IdleScheduling();
    else
        LowerPriority();
    std::deque<Job> &queue = readAhead ? readAheadReads : reads;
    std::condition_variable &waiting = readAhead ? readAheadReadWaiting : readWaiting;
    int &idle = readAhead ? idleReadAheadReaders : idleReaders;
    std::unique_lock lock(mutex);
    for (;;) {
        // The newest read first: an older one of the same control is abandoned anyway.
        auto next = queue.end();
        const auto ready = [&] {
            if (stopping)
                return true;
            // Apart from the comparison: the end must be taken after NextRead has erased.
            next = NextRead(queue, !readAhead);
            return next != queue.end();
        };
        if (!waiting.wait_for(lock, kReaderIdleTime, ready) || stopping) {
            --idle;
            return;
        }
        --idle;
        Job job = std::move(*next);
        queue.erase(next);
        const QString file = job.file;
        filesBeingRead.push_back(file);
        lock.unlock();
        if (!job.request->cancelled)
            job.run();
        job = Job();
        lock.lock();
        filesBeingRead.erase(std::find(filesBeingRead.begin(), filesBeingRead.end(), file));
        // A read of the same file may wait in either queue.
        readWaiting.notify_all();
        readAheadReadWaiting.notify_all();
        ++idle;
    }
}

void TDecodeService::Shared::RunWorker()
{
    NameThread("cliches-decode");
    LowerPriority();
    bool trimOwed = false;
    std::unique_lock lock(mutex);
    for (;;) {
        ++idleWorkers;
        workWaiting.wait(lock, [this] {
            return stopping || !alongside.empty() || !requests.empty() || !readAheads.empty();
        });
        --idleWorkers;
        if (stopping)
            return;
        if (!alongside.empty()) {
            std::function<void()> half = std::move(alongside.front());
            alongside.pop_front();
            lock.unlock();
            half();
            lock.lock();
            continue;
        }
        const bool readAhead = requests.empty();
        Job job = readAhead ? std::move(readAheads.front()) : std::move(requests.back());
        readAhead ? readAheads.pop_front() : requests.pop_back();
        const std::shared_ptr<TRequest> request = job.request;
        (readAhead ? runningReadAheads : running).push_back(request);
        lock.unlock();
        if (!request->cancelled)
            job.run();
        job = Job();
        lock.lock();
        std::vector<std::shared_ptr<TRequest>> &list = readAhead ? runningReadAheads : running;
        list.erase(std::find(list.begin(), list.end(), request));
        // An abandoned decode's memory goes back to the system at once, unless a wanted
        // picture waits: that one is decoded first, as trimming a large heap takes a while.
        trimOwed = trimOwed || request->cancelled;
        if (trimOwed && requests.empty()) {
            lock.unlock();
            malloc_trim(0);
            lock.lock();
            trimOwed = false;
        }
    }
}

void TDecodeService::Shared::RunAlongside(const std::function<void()> &other,
                                          const std::function<void()> &own)
{
    struct Half
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool taken = false;
        bool done = false;

        bool Take()
        {
            const std::lock_guard lock(mutex);
            return !std::exchange(taken, true);
        }
    };
    const auto half = std::make_shared<Half>();
    {
        const std::lock_guard lock(mutex);
        if (!stopping && idleWorkers > 0) {
            // other is only run while this call waits for it.
            alongside.push_back([half, &other] {
                if (!half->Take())
                    return;
                other();
                const std::lock_guard halfLock(half->mutex);
                half->done = true;
                half->finished.notify_all();
            });
            workWaiting.notify_one();
        }
    }
    own();
    if (half->Take()) {
        other();
        return;
    }
    std::unique_lock lock(half->mutex);
    half->finished.wait(lock, [&] { return half->done; });
}

TDecodeService &TDecodeService::Instance()
{
    static TDecodeService service;
    return service;
}

TDecodeService::TDecodeService() : m_shared(std::make_shared<Shared>())
{
    qRegisterMetaType<std::shared_ptr<const TRendering>>();
    const unsigned processors = std::max(1U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < processors; ++i)
        m_workers.emplace_back(&Shared::RunWorker, m_shared.get());
    SetJPEGBandRunner([shared = m_shared](const std::function<void()> &other,
                                          const std::function<void()> &own) {
        shared->RunAlongside(other, own);
    });
}

TDecodeService::~TDecodeService()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        for (const std::deque<Job> *queue : { &m_shared->requests, &m_shared->readAheads }) {
            for (const Job &job : *queue)
                job.request->cancelled = true;
        }
        for (const auto *list : { &m_shared->running, &m_shared->runningReadAheads }) {
            for (const std::shared_ptr<TRequest> &request : *list)
                request->cancelled = true;
        }
        m_shared->workWaiting.notify_all();
        m_shared->readWaiting.notify_all();
        m_shared->readAheadReadWaiting.notify_all();
    }
    for (std::thread &worker : m_workers)
        worker.join();
    SetJPEGBandRunner(nullptr);
}

int TDecodeService::Workers() const
{
    return int(m_workers.size());
}

void TDecodeService::Render(std::shared_ptr<const TGraphic> graphic, const TFileStamp &source,
                            const TRenderSize &size, std::shared_ptr<TRequest> request,
                            std::shared_ptr<TResultPort> port, RenderedHandler onRendered)
{
    Shared *shared = m_shared.get();
    auto run = [shared, graphic = std::move(graphic), source, size, request, port,
                onRendered = std::move(onRendered)] {
        std::shared_ptr<const TRendering> rendering = shared->cache.Find(source, size.target);
        if (!rendering || !rendering->Covers(size)) {
            try {
                rendering = graphic->Render(size, request->cancelled, TRenderPurpose::Show);
            } catch (...) {
                rendering = nullptr;
            }
            if (!rendering)
                return;
            if (Keeps(*rendering))
                shared->cache.Insert(source, rendering);
        }
        if (!request->cancelled)
            port->Post([onRendered, rendering] { onRendered(rendering); });
    };
    m_shared->SubmitDecode(Job { std::move(request), std::move(run), QString() }, false);
}

void TDecodeService::Load(const QString &fileName, std::unique_ptr<TGraphic> graphic,
                          SizeForPicture sizeFor, std::shared_ptr<TRequest> request,
                          std::shared_ptr<TResultPort> port, LoadedHandler onLoaded,
                          RenderedHandler onRendered)
{
    const std::shared_ptr<Shared> shared = m_shared;
    std::shared_ptr<TGraphic> loading(std::move(graphic));
    auto run = [shared, fileName, loading, sizeFor = std::move(sizeFor), request, port,
                onLoaded = std::move(onLoaded), onRendered = std::move(onRendered)] {
        TLoadedPicture loaded;
        loaded.fileName = fileName;
        try {
            QString failure;
            TPhotoRead read;
            read.cancelled = &request->cancelled;
            read.wantsContent = [&](const TFileStamp &stamp) {
                failure = shared->cache.Failure(stamp);
                return failure.isNull();
            };
            const TPhotoFile file = PhotoFileReader()(fileName, read);
            loaded.source = file.stamp;
            if (!failure.isNull()) {
                loaded.error = failure;
            } else {
                try {
                    loading->LoadFromData(file.bytes);
                } catch (const Exception &error) {
                    shared->cache.RememberFailure(file.stamp, error.Message());
                    throw;
                }
                loaded.graphic = loading;
                loaded.size = sizeFor(QSize(loading->Width(), loading->Height()));
                std::shared_ptr<const TRendering> cached =
                        shared->cache.Find(file.stamp, loaded.size.target);
                if (cached && cached->Covers(loaded.size))
                    loaded.rendering = std::move(cached);
            }
        } catch (const EAbort &) {
            return;
        } catch (const Exception &error) {
            loaded.error = error.Message();
        } catch (...) {
            loaded.error = OutOfMemoryText();
        }
        if (request->cancelled)
            return;
        port->Post([onLoaded, loaded] { onLoaded(loaded); });
        if (!loaded.graphic || loaded.rendering || loaded.size.area.isEmpty())
            return;
        Shared *decoder = shared.get();
        auto decode = [decoder, graphic = loaded.graphic, source = loaded.source,
                       size = loaded.size, request, port, onRendered] {
            std::shared_ptr<const TRendering> rendering;
            try {
                rendering = graphic->Render(size, request->cancelled, TRenderPurpose::Show);
            } catch (...) {
                return;
            }
            if (!rendering)
                return;
            if (Keeps(*rendering))
                decoder->cache.Insert(source, rendering);
            if (!request->cancelled)
                port->Post([onRendered, rendering] { onRendered(rendering); });
        };
        shared->SubmitDecode(Job { request, std::move(decode), QString() }, false);
    };
    m_shared->SubmitRead(m_shared, Job { std::move(request), std::move(run), fileName }, false);
}

void TDecodeService::ReadAhead(const QString &fileName, std::unique_ptr<TGraphic> graphic,
                               SizeForPicture sizeFor, std::shared_ptr<TRequest> request)
{
    const std::shared_ptr<Shared> shared = m_shared;
    std::shared_ptr<TGraphic> loading(std::move(graphic));
    auto run = [shared, fileName, loading, sizeFor = std::move(sizeFor), request] {
        try {
            bool failedBefore = false;
            TPhotoRead read;
            read.maxSize = MaxReadAheadFileSize;
            read.cancelled = &request->cancelled;
            read.wantsContent = [&](const TFileStamp &stamp) {
                failedBefore = !shared->cache.Failure(stamp).isNull();
                return !failedBefore;
            };
            const TPhotoFile file = PhotoFileReader()(fileName, read);
            if (failedBefore || !file.stamp.IsValid())
                return;
            try {
                loading->LoadFromData(file.bytes);
            } catch (const Exception &error) {
                shared->cache.RememberFailure(file.stamp, error.Message());
                return;
            }
            const TRenderSize size = sizeFor(QSize(loading->Width(), loading->Height()));
            if (size.area.isEmpty())
                return;
            const std::shared_ptr<const TRendering> cached =
                    shared->cache.Find(file.stamp, size.target);
            if (cached && cached->Covers(size))
                return;
            Shared *decoder = shared.get();
            auto decode = [decoder, graphic = std::shared_ptr<const TGraphic>(loading),
                           source = file.stamp, size, request] {
                std::shared_ptr<const TRendering> rendering;
                try {
                    rendering =
                            graphic->Render(size, request->cancelled, TRenderPurpose::ReadAhead);
                } catch (...) {
                    return;
                }
                // A guess that failed, or gave up for memory, leaves nothing behind.
                if (rendering && rendering->error == 0)
                    decoder->cache.Insert(source, std::move(rendering));
            };
            shared->SubmitDecode(Job { request, std::move(decode), QString() }, true);
        } catch (...) {
            // A file read ahead that fails is left out, silently.
        }
    };
    m_shared->SubmitRead(m_shared, Job { std::move(request), std::move(run), fileName }, true);
}
