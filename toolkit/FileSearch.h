// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/DateTime.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <memory>

enum : int {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F
};

struct TSearchRec
{
    QString Name;
    int Attr = 0;
    TDateTime TimeStamp = 0; // last write, local time, to the even second below
    qint64 Size = 0;
};

// Lists a folder's entries matching "folder/wildcard"; the wildcard matches without regard to case.
// Names come through DecodeFileName and the folder goes to the system through EncodeFileName,
// so that a name that is not UTF-8 keeps its bytes. FindFirst reads the whole folder, and its
// entries are looked up on a few threads meanwhile: a folder not read recently waits on the disk
// for each one, and the disk answers several requests at a time. The entries come in the folder's
// order.
class TFileSearch
{
public:
    TFileSearch();
    ~TFileSearch();
    TFileSearch(const TFileSearch &) = delete;
    TFileSearch &operator=(const TFileSearch &) = delete;

    // false: nothing found, or the folder cannot be searched (missing, not a folder, no access);
    // never throws for that
    bool FindFirst(const QString &pattern, int attributes);
    bool FindNext(); // false when there are no more
    void FindClose();
    const TSearchRec &Entry() const { return m_entry; }

private:
    class Listing;
    // The listing's generation; any other is called off. The look-up threads read it at every
    // entry: on a cache line of its own, away from m_entry, which the caller writes at every entry.
    alignas(64) std::atomic<std::uint64_t> m_latestGeneration { 0 };
    alignas(64) std::unique_ptr<Listing> m_listing;
    TSearchRec m_entry;
};
