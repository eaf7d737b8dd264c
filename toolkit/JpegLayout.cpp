// SPDX-License-Identifier: MIT
#include "toolkit/JpegLayout.h"

#include <algorithm>
#include <cstring>

namespace {

// Walks a JPEG's marker segments once, without decoding, to learn its size, scans, missing data
// and a possible split point. WalkJpegMarkers finds the segments and passes the frame header to
// ReadFrame, which works out the blocks of each component. Each scan header goes to ReadScan,
// which uses those counts and has ReadScanData run over the coded bytes; the position where that
// stops is where the walk resumes. Frame carries the component state from one scan to the next, so
// a frame header has to come before the first scan, otherwise the result is an empty layout.
constexpr int kMaxComponents = 10;

// The byte that follows 0xff. A frame type absent from this list, such as 0xc3, is skipped like an
// ordinary segment, so a scan that relies on it finds no frame and the walk returns an empty
// layout.
enum Marker : unsigned char {
    kSof0 = 0xc0,
    kSof1 = 0xc1,
    kSof2 = 0xc2,
    kSof9 = 0xc9,
    kSof10 = 0xca,
    kRst0 = 0xd0,
    kRst7 = 0xd7,
    kSoi = 0xd8,
    kEoi = 0xd9,
    kSos = 0xda,
    kDri = 0xdd,
    kTem = 0x01,
};

struct Component
{
    int id;
    int horizontal;
    int vertical;
    long long blocksWide;
    // Blocks that cover the component's own samples. Padding blocks that fill out an interleaved
    // MCU are left out, so this is a lower bound on what a scan codes.
    long long blocks;
    // Set by the first scan that codes this component's DC, so later scans don't count its blocks
    // again.
    bool dcSeen;
};

struct Frame
{
    bool found = false;
    int horizontalMax = 1;
    int verticalMax = 1;
    int count = 0;
    Component components[kMaxComponents];
};

// Big-endian, as JPEG stores its lengths and sizes: bytes 0x01 0x40 give 320. The caller makes
// sure both bytes exist.
unsigned Word(const unsigned char *at)
{
    return (unsigned(at[0]) << 8) | at[1];
}

// Rounds up, for a value of zero or more and a positive divisor: 17 by 8 gives 3.
long long CeilDiv(long long value, long long by)
{
    return (value + by - 1) / by;
}

bool IsRestart(int marker)
{
    return marker >= kRst0 && marker <= kRst7;
}

// The segment pointer is at the length field, so the sample precision is byte 2, the height bytes
// 3 and 4, the width bytes 5 and 6. The caller has checked that the whole length lies within the
// file.
bool ReadFrame(const unsigned char *segment, unsigned length, TJpegLayout *layout, Frame *frame)
{
    if (length < 8)
        return false;
    layout->height = int(Word(segment + 3));
    layout->width = int(Word(segment + 5));
    const int count = segment[7];
    // Eight fixed bytes, then three for each component: three components need a length of at least
    // 17. The upper limit also keeps the loops inside the components array.
    if (count < 1 || count > kMaxComponents || length < 8 + 3u * unsigned(count))
        return false;
    frame->count = count;
    for (int c = 0; c < count; ++c) {
        const unsigned char *fields = segment + 8 + 3 * c;
        Component &component = frame->components[c];
        component.id = fields[0];
        component.horizontal = fields[1] >> 4;
        component.vertical = fields[1] & 15;
        // Factors outside 1 to 4 are refused; a zero would later be a divisor in ReadScan.
        if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1
            || component.vertical > 4)
            return false;
        frame->horizontalMax = std::max(frame->horizontalMax, component.horizontal);
        frame->verticalMax = std::max(frame->verticalMax, component.vertical);
    }
    // A second pass, because a component's size depends on the largest factors of the whole frame.
    // With a width of 100 and horizontal factors 2 and 1, the first component has 100 samples and
    // 13 blocks across, the second 50 samples and 7 blocks.
    for (int c = 0; c < count; ++c) {
        Component &component = frame->components[c];
        const long long wide = CeilDiv(
                CeilDiv((long long)layout->width * component.horizontal, frame->horizontalMax), 8);
        const long long high = CeilDiv(
                CeilDiv((long long)layout->height * component.vertical, frame->verticalMax), 8);
        component.blocksWide = wide;
        component.blocks = wide * high;
        component.dcSeen = false;
    }
    layout->components = count;
    frame->found = true;
    return true;
}

int ComponentIndex(const Frame &frame, int id)
{
    for (int c = 0; c < frame.count; ++c) {
        if (frame.components[c].id == id)
            return c;
    }
    return -1;
}

struct ScanData
{
    long long bytes = 0;
    // Offset of the 0xff before the marker that ended the data, or the file size when none did.
    std::size_t end = 0;
    bool endsAtMarker = false;
};

// The entropy-coded data from `at` to the next marker other than a restart: its bytes
// without stuffing and restart markers. With a restart interval, notes the marker nearest
// the middle of the rest of the file that begins a row of MCUs.
ScanData ReadScanData(const unsigned char *data, std::size_t size, std::size_t at,
                      long long restartInterval, long long mcusPerRow, int mcuRows,
                      TJpegLayout *split)
{
    ScanData scan;
    const std::size_t middle = at + (size - at) / 2;
    // Larger than a real distance within the file, so the first usable restart marker is taken.
    std::size_t bestDistance = size;
    long long markers = 0;
    for (;;) {
        const void *found = std::memchr(data + at, 0xff, size - at);
        if (!found) {
            scan.bytes += (long long)(size - at);
            scan.end = size;
            return scan;
        }
        const std::size_t ff = std::size_t(static_cast<const unsigned char *>(found) - data);
        scan.bytes += (long long)(ff - at);
        if (ff + 1 >= size) {
            scan.end = size;
            return scan;
        }
        const int next = data[ff + 1];
        // A 0xff data byte is written as 0xff 0x00: the pair counts as one byte.
        if (next == 0) {
            ++scan.bytes;
            at = ff + 2;
        } else if (next == 0xff) {
            // Only one byte is stepped over, since the second 0xff may itself introduce the
            // marker.
            at = ff + 1;
        } else if (IsRestart(next)) {
            ++markers;
            at = ff + 2;
            // Markers times interval is the number of MCUs coded so far. With 40 MCUs a row and an
            // interval of 20, the first marker falls mid-row and the second, at 40, begins row 1.
            // A null split is tested first, which keeps a zero mcusPerRow out of the modulo.
            if (split && restartInterval > 0 && markers * restartInterval % mcusPerRow == 0) {
                const std::size_t distance = at > middle ? at - middle : middle - at;
                const long long row = markers * restartInterval / mcusPerRow;
                // Both sides of the split must hold at least one row of MCUs, so a marker after
                // the last row is ignored. On equal distances the earlier marker stays.
                if (distance < bestDistance && row > 0 && row < mcuRows) {
                    bestDistance = distance;
                    split->splitDataAt = at;
                    split->splitRows = int(row);
                    split->splitMarkers = int(markers);
                }
            }
        } else {
            // Left on the 0xff so that the walk reads this marker again as a segment.
            scan.end = ff;
            scan.endsAtMarker = true;
            return scan;
        }
    }
}

// A scan header: counts the blocks whose first DC coefficient it codes, then reads its data.
bool ReadScan(const unsigned char *data, std::size_t size, std::size_t segment, unsigned length,
              long long restartInterval, TJpegLayout *layout, Frame *frame, std::size_t *end)
{
    const unsigned char *header = data + segment;
    const int count = header[2];
    if (count < 1 || count > frame->count || length < 6 + 2u * unsigned(count))
        return false;
    const unsigned char *tail = header + 3 + 2 * count;
    const int spectralStart = tail[0];
    const int approximationHigh = tail[2] >> 4;
    // A sequential scan carries the DC whole. In a progressive file only a scan starting at
    // coefficient 0 with a zero high approximation nibble codes it first: 0x01 in the last byte is
    // a first pass, 0x10 a refinement.
    const bool codesFirstDc =
            !layout->progressive || (spectralStart == 0 && approximationHigh == 0);
    long long blocks = 0;
    int first = -1;
    for (int i = 0; i < count; ++i) {
        const int c = ComponentIndex(*frame, header[3 + 2 * i]);
        if (c < 0)
            return false;
        first = i == 0 ? c : first;
        Component &component = frame->components[c];
        if (codesFirstDc && !component.dcSeen) {
            component.dcSeen = true;
            blocks += component.blocks;
        }
    }

    // WalkJpegMarkers increments the scan count before the call, so the first scan sees 1.
    const bool firstScan = layout->scans == 1;
    TJpegLayout *split = nullptr;
    long long mcusPerRow = 1;
    int mcuRows = 0;
    if (firstScan) {
        layout->firstScanDataAt = segment + length;
        layout->firstScanInterleavesAll = count == frame->count;
        split = layout;
        // One component alone is coded block by block; several, MCU by MCU.
        const int mcuHeight = count == 1
                ? 8 * frame->verticalMax / frame->components[first].vertical
                : 8 * frame->verticalMax;
        mcusPerRow = count == 1 ? frame->components[first].blocksWide
                                : CeilDiv(layout->width, 8LL * frame->horizontalMax);
        mcuRows = int(CeilDiv(layout->height, mcuHeight));
        // A zero width leaves no MCU in a row, so no split is sought and nothing is divided by
        // zero.
        if (mcusPerRow <= 0)
            split = nullptr;
    }
    const ScanData scan =
            ReadScanData(data, size, segment + length, restartInterval, mcusPerRow, mcuRows, split);
    // ReadScanData left a count of MCU rows here; it becomes picture rows, 5 rows of 16 giving 80.
    // Split is null after the first scan, so this happens once.
    if (split && layout->splitDataAt != 0) {
        const int mcuHeight = count == 1
                ? 8 * frame->verticalMax / frame->components[first].vertical
                : 8 * frame->verticalMax;
        layout->splitRows *= mcuHeight;
    }
    // For 4800 blocks, 599 bytes are too short and 600 are enough. The first shortfall found
    // decides shortDataEndsAtMarker; later ones leave it alone.
    if (blocks > 0 && scan.bytes * 8 < blocks && !layout->dcIncomplete) {
        layout->dcIncomplete = true;
        layout->shortDataEndsAtMarker = scan.endsAtMarker;
    }
    *end = scan.end;
    return true;
}

} // namespace

// A malformed structure returns an empty layout, while a file that merely stops early leaves the
// loop and keeps what was found so far.
TJpegLayout WalkJpegMarkers(const unsigned char *data, std::size_t size)
{
    TJpegLayout layout;
    if (size < 2 || data[0] != 0xff || data[1] != kSoi)
        return layout;
    Frame frame;
    long long restartInterval = 0;
    bool endOfImage = false;
    std::size_t at = 2;
    while (layout.scans <= kMaxJpegScans) {
        // As libjpeg does: bytes other than a marker are skipped, fill bytes too.
        while (at < size && data[at] != 0xff)
            ++at;
        while (at < size && data[at] == 0xff)
            ++at;
        if (at >= size)
            break;
        const int marker = data[at++];
        // These stand alone with no length field, so the two bytes after them must not be read as
        // one.
        if (marker == 0 || marker == kTem || marker == kSoi || IsRestart(marker))
            continue;
        if (marker == kEoi) {
            endOfImage = true;
            break;
        }
        if (at + 2 > size)
            break;
        const unsigned length = Word(data + at);
        // The length counts its own two bytes, so a smaller value is malformed.
        if (length < 2)
            return TJpegLayout();
        if (at + length > size)
            break;
        const std::size_t segment = at - 2;
        const unsigned char *body = data + at;
        switch (marker) {
        case kSof0:
        case kSof1:
        case kSof2:
        case kSof9:
        case kSof10:
            if (frame.found)
                return TJpegLayout();
            layout.progressive = marker == kSof2 || marker == kSof10;
            layout.arithmetic = marker == kSof9 || marker == kSof10;
            // Past the two length bytes and the precision byte.
            layout.frameHeightAt = at + 3;
            if (!ReadFrame(body, length, &layout, &frame))
                return TJpegLayout();
            break;
        case kDri:
            // The interval holds for the scans that follow until another such segment changes it;
            // zero means no restarts.
            if (length >= 4)
                restartInterval = Word(body + 2);
            break;
        case kSos: {
            if (!frame.found)
                return TJpegLayout();
            ++layout.scans;
            std::size_t end = 0;
            if (!ReadScan(data, size, segment + 2, length, restartInterval, &layout, &frame, &end))
                return TJpegLayout();
            // Already past the header and its data, so the length must not be added again.
            at = end;
            continue;
        }
        default:
            break;
        }
        at += length;
    }
    layout.framed = frame.found && layout.scans > 0;
    if (!layout.framed)
        return layout;
    // Catches components that no scan gave a DC, as when the file stops between scans. An earlier
    // shortfall keeps its own cause.
    for (int c = 0; c < frame.count; ++c) {
        if (!frame.components[c].dcSeen && !layout.dcIncomplete) {
            layout.dcIncomplete = true;
            layout.shortDataEndsAtMarker = endOfImage;
        }
    }
    return layout;
}
