// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A file at path holding bytes, last written at modified (to the millisecond) unless that is
// invalid; the path goes through EncodeFileName, so names that are not UTF-8 can be made.
// A failure fails the running test.
void WriteFile(const QString &path, const QByteArray &bytes = QByteArray(),
               const QDateTime &modified = QDateTime());

// Folders of 200-byte names nested below base for as long as the deepest one's path stays
// under PATH_MAX - room: with room 1, a name of 240 bytes in it makes a full path past PATH_MAX.
void MakeFolderNearPathMax(const QByteArray &base, int room, QByteArray *folder);
// The same as WriteFile, for a file opened relative to its folder: its full path may pass
// PATH_MAX as long as the folder's does not.
void WriteFileIn(const QByteArray &folder, const QByteArray &name, const QByteArray &bytes,
                 const QDateTime &modified = QDateTime());
// Removes such a file, which QTemporaryDir cannot: it removes by whole paths.
void RemoveFileIn(const QByteArray &folder, const QByteArray &name);
