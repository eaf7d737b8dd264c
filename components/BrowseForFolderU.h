#pragma once

#include <QString>

// The modal folder chooser: opened on InitialFolder when it is not empty, offering a
// new-folder button only when MayCreateNewFolder is true. Returns the chosen folder's
// path, or "" when the user cancels.
QString BrowseForFolder(const QString &Title, const QString &InitialFolder, bool MayCreateNewFolder);
