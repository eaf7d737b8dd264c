// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/Graphics.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

// The whole content of a photo file and its identity as fstat gave it once opened.
struct TPhotoFile
{
    TFileStamp stamp;
    QByteArray bytes;
};

// How one read of a photo goes.
struct TPhotoRead
{
    // A larger file is refused with the size error before anything is read.
    qint64 maxSize = MaxPictureFileSize;
    // Set from another thread: the read gives up, raising EAbort, between two chunks.
    const std::atomic<bool> *cancelled = nullptr;
    // Asked once the file is open: false leaves its content unread (the bytes stay empty).
    std::function<bool(const TFileStamp &)> wantsContent;
};

// Reads a photo on the calling thread: opens its folder, then the file relative to it (a full
// path may pass PATH_MAX where its folder's does not), checks its size, then reads it in chunks
// of at most 1 MiB into a buffer reused from one photo to the next, so that its pages are not
// faulted in and cleared again for every photo. A Qt resource (":/...") is read whole and has
// no stamp. Raises EInOutError in French naming the file.
TPhotoFile ReadPhotoFile(const QString &fileName, const TPhotoRead &read);

// The file layer of the picture pipeline: ReadPhotoFile, or a test double put in its place.
using TPhotoFileReader = std::function<TPhotoFile(const QString &fileName, const TPhotoRead &read)>;
// nullptr puts ReadPhotoFile back.
void SetPhotoFileReader(TPhotoFileReader reader);
TPhotoFileReader PhotoFileReader();
