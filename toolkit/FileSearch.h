#pragma once

#include "toolkit/DateTime.h"

#include <QString>
#include <QtGlobal>

#include <vector>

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
    TDateTime TimeStamp = 0;   // last write, local time, to the even second below
    qint64 Size = 0;
};

// Lists a folder's entries matching "folder/wildcard"; the wildcard matches without regard to case.
class TFileSearch
{
public:
    TFileSearch() = default;
    ~TFileSearch();
    TFileSearch(const TFileSearch &) = delete;
    TFileSearch &operator=(const TFileSearch &) = delete;

    // false: nothing found, or the folder cannot be searched (missing, not a folder, no access); never throws for that
    bool FindFirst(const QString &pattern, int attributes);
    bool FindNext();   // false when there are no more
    void FindClose();
    const TSearchRec &Entry() const { return m_entry; }

private:
    void *m_dir = nullptr;   // the DIR stream
    std::vector<char32_t> m_wildcard;   // case-folded code points
    int m_excluded = 0;      // the hidden, system and directory bits the caller did not ask for
    TSearchRec m_entry;
};
