// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The process's resident memory now, in KiB.
long ResidentKiB();

// A folder of count empty .jpg files with random dates over twenty years, made once and kept
// between runs (the same seed gives the same dates).
void MakeDatedPhotoFolder(const QString &folder, int count);
