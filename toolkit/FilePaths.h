// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QUrl;

// Paths as the user gives them (command line, drops), kept as DecodeFileName text so that
// names which are not UTF-8 survive.

// Path made absolute from the current folder, without "." or ".." parts or a trailing "/";
// "" gives the current folder.
QString ExpandFileName(const QString &path);

// True when path names something other than a folder (a file, a pipe...).
bool FileExists(const QString &path);

// The folder part of path, "/" for a name at the root.
QString ExtractFileDir(const QString &path);
// The part after the last "/".
QString ExtractFileName(const QString &path);

// The path of a local file:// address, its percent-encoded bytes kept as they are;
// a null string for any other address.
QString LocalFileName(const QUrl &url);
// The same for an address typed as text (a command-line argument); bytes written raw instead
// of percent-encoded are kept too.
QString LocalFileName(const QString &address);

// True for text that begins as an address does: a scheme (a letter, then letters, digits,
// "+", "-" or "."), then "://".
bool LooksLikeAddress(const QString &text);
