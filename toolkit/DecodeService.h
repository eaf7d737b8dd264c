// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/Graphics.h"
#include "toolkit/ResultPort.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One request of a control. A newer request of the same control sets cancelled on the older
// one: its read stops between chunks, its decode between rows or scans, and its result, if
// any, carries an old generation, which the control drops.
struct TRequest
{
    explicit TRequest(quint64 requestGeneration) : generation(requestGeneration) { }
    const quint64 generation;
    std::atomic<bool> cancelled { false };
};

// A file read and its header read: the graphic, or the French text of the error.
struct TLoadedPicture
{
    std::shared_ptr<const TGraphic> graphic;
    TFileStamp source;
    QString fileName;
    // The size its pixels are being decoded at for the control, and those pixels when the
    // cache had them.
    TRenderSize size;
    std::shared_ptr<const TRendering> rendering;
    QString error;
};

// The program's one decode service: reads photo files on reader threads and decodes them on
// one pool of one worker per processor, newest request first, read-ahead last, all of them at
// a lower priority than the window's thread. The decoded pixels go to the program's one
// cache. Made at first use; ends (cancelling and joining its workers) when the program does.
class TDecodeService
{
public:
    // The size a picture of the given size is drawn at.
    using SizeForPicture = std::function<TRenderSize(QSize picture)>;
    using LoadedHandler = std::function<void(const TLoadedPicture &loaded)>;
    using RenderedHandler = std::function<void(std::shared_ptr<const TRendering> rendering)>;

    static TDecodeService &Instance();
    ~TDecodeService();
    TDecodeService(const TDecodeService &) = delete;
    TDecodeService &operator=(const TDecodeService &) = delete;

    // Reads the file into graphic (made empty for its format) and its header; the result
    // reaches onLoaded through the port. Unless the cache had the pixels, they are then
    // decoded at the size sizeFor gives and reach onRendered. A cancelled request delivers
    // nothing; a file that failed to load before is not read again.
    void Load(const QString &fileName, std::unique_ptr<TGraphic> graphic, SizeForPicture sizeFor,
              std::shared_ptr<TRequest> request, std::shared_ptr<TResultPort> port,
              LoadedHandler onLoaded, RenderedHandler onRendered);
    // Finds or decodes the graphic's pixels at this size; they reach onRendered.
    void Render(std::shared_ptr<const TGraphic> graphic, const TFileStamp &source,
                const TRenderSize &size, std::shared_ptr<TRequest> request,
                std::shared_ptr<TResultPort> port, RenderedHandler onRendered);
    // Reads and decodes the file into the cache only, after every request; silent on failure.
    // Skips files over 64 MiB and pictures whose decode needs much memory.
    void ReadAhead(const QString &fileName, std::unique_ptr<TGraphic> graphic,
                   SizeForPicture sizeFor, std::shared_ptr<TRequest> request);

    // The number of workers in the pool.
    int Workers() const;

    struct Shared;

private:
    TDecodeService();

    std::shared_ptr<Shared> m_shared;
    std::vector<std::thread> m_workers;
};

// The largest file read ahead: a guess must not hold the disk and the memory for long.
constexpr qint64 MaxReadAheadFileSize = qint64(64) * 1024 * 1024;
