// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/PhotoFile.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

// Stands in for the picture pipeline's file layer while it lives: reads of the files named
// "held" wait until released (for ever, like a hung network mount, if never released);
// every other read goes to the disk at once. Notes which files were opened and which had
// their content read.
class TPhotoFileDouble
{
public:
    TPhotoFileDouble();
    ~TPhotoFileDouble();
    TPhotoFileDouble(const TPhotoFileDouble &) = delete;
    TPhotoFileDouble &operator=(const TPhotoFileDouble &) = delete;

    void Hold(const QString &fileName);
    void Release(const QString &fileName);
    // Whether a read of the file is waiting to be released.
    bool Waiting(const QString &fileName) const;
    QStringList Opened() const;
    QStringList ContentRead() const;

private:
    struct State
    {
        mutable std::mutex mutex;
        std::condition_variable released;
        QStringList held;
        QStringList waiting;
        QStringList opened;
        QStringList contentRead;
    };
    // Shared with the reads left waiting after this double is gone.
    std::shared_ptr<State> m_state;
};
