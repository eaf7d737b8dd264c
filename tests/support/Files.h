// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// A file at path holding bytes, last written at modified (to the millisecond) unless that is
// invalid; the path goes through EncodeFileName, so names that are not UTF-8 can be made.
// A failure fails the running test.
void WriteFile(const QString &path, const QByteArray &bytes = QByteArray(), const QDateTime &modified = QDateTime());
