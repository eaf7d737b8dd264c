// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// The platform's pseudo-random generator: never seeded, so every run draws the same sequence.
quint32 &RandSeed();

// A whole number from 0 to range - 1.
qint32 Random(qint32 range);
