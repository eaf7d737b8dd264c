// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// What the markers of a JPEG file tell without decoding: whether its data can hold the
// picture its frame declares, how many scans it has, and where a second decoder could
// start on a restart marker.
struct TJpegLayout
{
    // A frame header and at least one scan were found; nothing else is meaningful without.
    bool framed = false;
    bool arithmetic = false;
    bool progressive = false;
    int width = 0;
    int height = 0;
    int components = 0;
    // Scans before the end of image, counted up to one past the most a decode accepts.
    int scans = 0;

    // Some component has no DC scan, or its first DC scan has fewer bytes than an eighth of
    // its blocks: Huffman coding spends at least one bit on each block's DC, so the data
    // ends before the picture does.
    bool dcIncomplete = false;
    // What ended the data found short: a marker (true) or the end of the file.
    bool shortDataEndsAtMarker = false;

    // The first scan codes every component of the frame in one pass.
    bool firstScanInterleavesAll = false;
    // Where the frame's height field lies.
    std::size_t frameHeightAt = 0;
    // Where the first scan's entropy-coded data begins.
    std::size_t firstScanDataAt = 0;
    // Just past the restart marker of the first scan nearest its middle that begins a row
    // of MCUs; 0 when there is none.
    std::size_t splitDataAt = 0;
    // The picture rows above that marker.
    int splitRows = 0;
    // How many restart markers precede the data at splitDataAt: the next one is numbered
    // from there, modulo 8.
    int splitMarkers = 0;
};

// The most scans a decode accepts: a larger count only serves to make decoding slow.
constexpr int kMaxJpegScans = 500;

// Walks the markers and the entropy-coded data once, as libjpeg would read them.
TJpegLayout WalkJpegMarkers(const unsigned char *data, std::size_t size);
