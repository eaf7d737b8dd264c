// SPDX-License-Identifier: MIT
#include "support/PhotoFileDouble.h"

// Puts a reader in place of the program's own that notes each read, can block it, then passes it
// to ReadPhotoFile. The reader holds its own reference to the state, so a read still blocked when
// the double goes keeps its mutex and condition. One mutex guards the lists, which the readers'
// threads and the test share.
TPhotoFileDouble::TPhotoFileDouble() : m_state(std::make_shared<State>())
{
    SetPhotoFileReader([state = m_state](const QString &fileName, const TPhotoRead &read) {
        {
            std::unique_lock lock(state->mutex);
            state->opened << fileName;
            state->waiting << fileName;
            // The wait gives up the mutex, so Hold, Release and the queries work meanwhile; a file
            // not held passes at once.
            state->released.wait(lock, [&] { return !state->held.contains(fileName); });
            state->waiting.removeOne(fileName);
        }
        TPhotoRead noted = read;
        noted.wantsContent = [&](const TFileStamp &stamp) {
            // An absent wantsContent counts as yes.
            const bool wanted = !read.wantsContent || read.wantsContent(stamp);
            if (wanted) {
                const std::lock_guard lock(state->mutex);
                state->contentRead << fileName;
            }
            return wanted;
        };
        return ReadPhotoFile(fileName, noted);
    });
}

TPhotoFileDouble::~TPhotoFileDouble()
{
    SetPhotoFileReader(nullptr);
}

void TPhotoFileDouble::Hold(const QString &fileName)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->held << fileName;
}

void TPhotoFileDouble::Release(const QString &fileName)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->held.removeAll(fileName);
    // Reads of different files share this condition: all wake, and each checks its own name again.
    m_state->released.notify_all();
}

bool TPhotoFileDouble::Waiting(const QString &fileName) const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->waiting.contains(fileName);
}

QStringList TPhotoFileDouble::Opened() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->opened;
}

QStringList TPhotoFileDouble::ContentRead() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->contentRead;
}
