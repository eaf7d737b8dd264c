// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// File names are bytes to the system, and not always UTF-8 (a Latin-1 "caf\xe9.jpg" from
// an old archive). Every name or path the program takes from the system goes through
// DecodeFileName, and every one it gives back through EncodeFileName, so the bytes
// survive the round trip: Qt's own conversions would turn them into U+FFFD for good.

// UTF-8 is decoded as usual; each byte of an invalid sequence becomes the lone
// surrogate U+DC80 to U+DCFF carrying it.
QString DecodeFileName(QByteArrayView bytes);

// The inverse: lone surrogates U+DC80 to U+DCFF give back their bytes, the rest is UTF-8.
QByteArray EncodeFileName(const QString &name);

// The length of the valid UTF-8 sequence at the start of bytes (at least one available), with
// its code point; 0 when it is not one (overlong forms, surrogates, past U+10FFFF, cut short).
// The one UTF-8 rule for names: whatever reads them as text uses it.
int DecodeUtf8Sequence(const unsigned char *bytes, qsizetype available, char32_t &codePoint);

// The absolute path that a path typed by the user names: a relative one is taken from `base`,
// a leading "~" or "~/" from the home folder; ".", "..", doubled and trailing slashes are removed
// as text, without asking the file system, and the root stays "/". "" for "".
QString ResolveTypedPath(const QString &typed, const QString &base);
