// SPDX-License-Identifier: MIT
#include "toolkit/Random.h"

// One seed, shared by all callers, advances by a multiply-and-add step; the product's high half
// becomes the result.
quint32 &RandSeed()
{
    static quint32 seed = 0;
    return seed;
}

qint32 Random(qint32 range)
{
    quint32 &seed = RandSeed();
    seed = seed * 134775813u + 1u;
    return static_cast<qint32>((quint64(seed) * quint32(range)) >> 32);
}
