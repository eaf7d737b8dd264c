// SPDX-License-Identifier: MIT
#include "toolkit/JpegDc.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

namespace {

// Turns the DC coefficients of a progressive JPEG into a picture at one eighth of its size, one
// pixel for each 8x8 block, and declines what it does not handle. DecodeJpegDc checks its
// arguments and runs a DcDecoder, which walks the file's segments in order and collects tables,
// frame and restart interval as they come. Each DC scan is decoded through a BitReader into one
// grid of values per component, while AC scans are checked and skipped. The frame must come before
// a scan, and the tables a scan uses must come before it too. Pixels are written only after the
// end marker, once each component's DC has its last bit.
constexpr int kMaxComponents = 3;
constexpr int kTables = 4;
constexpr int kCoefficients = 64;
// Codes of up to this many bits are decoded with one lookup in a table of 512 entries; longer ones
// are followed bit by bit.
constexpr int kLookaheadBits = 9;

constexpr int kSof2 = 0xc2;
constexpr int kDht = 0xc4;
constexpr int kSoi = 0xd8;
constexpr int kEoi = 0xd9;
constexpr int kSos = 0xda;
constexpr int kDqt = 0xdb;
constexpr int kDri = 0xdd;
constexpr int kApp0 = 0xe0;
constexpr int kApp14 = 0xee;
constexpr int kApp15 = 0xef;
constexpr int kCom = 0xfe;
constexpr int kRst0 = 0xd0;
constexpr int kRst7 = 0xd7;

// Why a decode stops early; everything but Cancelled is not handled.
enum class Stop { None, Refused, Cancelled };

// A table as its segment gives it: counts[l] is the number of codes of l bits for l from 1 to 16,
// and symbols lists their values in code order. It is kept apart from DecodingTable because a
// segment between two scans may replace it, so the decoding form is built anew for each scan that
// needs it.
struct HuffmanTable
{
    bool defined = false;
    std::uint8_t counts[17] = {};
    std::uint8_t symbols[256] = {};
};

// A table ready for decoding, built as libjpeg builds it when a scan starts, with the same
// checks: libjpeg gives up on any table these refuse.
struct DecodingTable
{
    // maxCode[l] is the largest code of l bits, or -1 where there is none; code + valueOffset[l]
    // is the index of its symbol. With two codes of 2 bits (0 and 1) and one of 3 bits (4),
    // maxCode[3] is 4 and valueOffset[3] is 2 - 4 = -2, so code 4 finds symbol 2.
    int maxCode[18];
    int valueOffset[18];
    std::uint8_t symbols[256];
    // (length << 8) | symbol for the codes of up to kLookaheadBits bits, 0 for longer ones.
    std::uint16_t lookup[1 << kLookaheadBits];
};

bool BuildDecodingTable(const HuffmanTable &table, bool dc, DecodingTable *out)
{
    if (!table.defined)
        return false;
    std::uint8_t lengths[257];
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        const int count = table.counts[l];
        // Tested before the lengths are written, so at most 256 go into the array; its 257th place
        // is for the ending zero.
        if (p + count > 256)
            return false;
        for (int i = 0; i < count; ++i)
            lengths[p++] = std::uint8_t(l);
    }
    // The zero ends the loop that hands out the codes. A table with no codes at all passes through
    // it untouched and is accepted; Decode then finds no code in it.
    lengths[p] = 0;
    const int symbolCount = p;
    unsigned codes[256];
    unsigned code = 0;
    int length = lengths[0];
    p = 0;
    while (lengths[p]) {
        // Codes of one length are consecutive numbers. With two codes of 1 bit, 0 and 1, code ends
        // at 2, which is not below 1 << 1, and the table is refused.
        while (lengths[p] == length)
            codes[p++] = code++;
        // No code may be all ones, so the last of each length still fits its bits.
        if (code >= (1u << length))
            return false;
        // The first code of the next length is the next free one with a zero appended. Lengths
        // without codes pass through here too, doubling the code each time.
        code <<= 1;
        ++length;
    }
    p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (table.counts[l]) {
            out->valueOffset[l] = p - int(codes[p]);
            p += table.counts[l];
            out->maxCode[l] = int(codes[p - 1]);
        } else {
            // No code read is as small as -1, so Decode passes this length by and does not look at
            // valueOffset[l], which stays unset.
            out->maxCode[l] = -1;
        }
    }
    out->valueOffset[17] = 0;
    out->maxCode[17] = 0xfffff;
    std::memcpy(out->symbols, table.symbols, sizeof out->symbols);
    std::fill(std::begin(out->lookup), std::end(out->lookup), std::uint16_t(0));
    p = 0;
    for (int l = 1; l <= kLookaheadBits; ++l) {
        for (int i = 0; i < table.counts[l]; ++i, ++p) {
            // A short code fills the entry of each 9-bit pattern that begins with it. The 3-bit
            // code 100 gives first = 4 << 6 = 256 and fills entries 256 to 319. An entry holds a
            // length of at least 1, so it cannot be mistaken for the 0 of a longer code.
            const unsigned first = codes[p] << (kLookaheadBits - l);
            for (unsigned extra = 0; extra < (1u << (kLookaheadBits - l)); ++extra)
                out->lookup[first + extra] = std::uint16_t((l << 8) | table.symbols[p]);
        }
    }
    // A DC symbol is the number of bits of the difference that follows it. The limit of 15 bounds
    // what DecodeFirst asks of BitReader::Get.
    if (dc) {
        for (int i = 0; i < symbolCount; ++i) {
            if (table.symbols[i] > 15)
                return false;
        }
    }
    return true;
}

// The entropy-coded bits of a scan, most significant first, with 0xff 0x00 standing for
// 0xff; stops at a marker or the end of the data, which it never reads into.
struct BitReader
{
    // The bytes are borrowed. `at` is the next byte to load, which is ahead of the next bit to
    // decode: the low `count` bits of buffer are loaded and unread, and what lies above them is
    // old and must be masked off.
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at;
    std::uint64_t buffer;
    int count;
    // The reader stands before a marker (at is its first 0xff) or the end of the data.
    bool stopped;

    void Fill()
    {
        // With at most 56 bits held, one more byte still fits the 64 of the buffer.
        while (count <= 56 && !stopped) {
            if (at >= size) {
                stopped = true;
                break;
            }
            std::uint8_t byte = data[at];
            if (byte == 0xff) {
                // Any run of 0xff counts as one: if a zero follows, it is a data byte of 0xff;
                // otherwise a marker follows, and `at` is left on the first 0xff for TakeMarker or
                // ReadFile to find.
                std::size_t next = at + 1;
                while (next < size && data[next] == 0xff)
                    ++next;
                if (next >= size || data[next] != 0) {
                    stopped = true;
                    break;
                }
                // Steps over the stuffed zero; byte is still 0xff and goes into the buffer as
                // data.
                at = next + 1;
            } else {
                ++at;
            }
            buffer = (buffer << 8) | byte;
            count += 8;
        }
    }

    bool Get(int bits, int *value)
    {
        // On failure nothing is consumed and *value is not set. Callers ask for at least one bit:
        // with a full buffer, a request for none would shift by 64, which is undefined.
        if (count < bits) {
            Fill();
            if (count < bits)
                return false;
        }
        count -= bits;
        *value = int((buffer >> count) & ((1u << bits) - 1));
        return true;
    }

    // -1 when the data ends first or the bits make no code of the table.
    int Decode(const DecodingTable &table)
    {
        if (count < kLookaheadBits)
            Fill();
        // Near the end of a scan fewer than nine bits may be left though a whole short code is
        // among them; the loop below then decodes it.
        if (count >= kLookaheadBits) {
            const unsigned peek =
                    unsigned(buffer >> (count - kLookaheadBits)) & ((1u << kLookaheadBits) - 1);
            const unsigned entry = table.lookup[peek];
            if (entry) {
                // Only the bits of the code itself are consumed, not the nine looked at: an entry
                // of (3 << 8) | 5 takes 3 bits and returns 5.
                count -= int(entry >> 8);
                return int(entry & 0xff);
            }
        }
        // Starts again from the first bit, as the lookup consumed nothing. Codes of a length are
        // numbered upwards from below, so the beginning of a longer code is larger than maxCode of
        // the current length and the loop goes on.
        int code = 0;
        for (int l = 1; l <= 16; ++l) {
            int bit;
            if (!Get(1, &bit))
                return -1;
            code = (code << 1) | bit;
            if (code <= table.maxCode[l])
                return table.symbols[(code + table.valueOffset[l]) & 0xff];
        }
        return -1;
    }

    // The padding bits of the byte begun are dropped; a whole byte left unread would be
    // counted by libjpeg as extraneous data, so it is refused here.
    bool EndAtMarker()
    {
        // Bytes are loaded whole, so count % 8 is what is left of the byte begun. With 19 bits
        // held, 3 are dropped and the 16 left, two whole bytes, make this fail.
        count -= count % 8;
        // An empty buffer does not tell whether data go on; trying to load more sets `stopped` at
        // a marker, or loads a byte and so makes the test below fail.
        if (count == 0)
            Fill();
        return count == 0 && stopped && at < size;
    }

    // The marker the reader stopped at: its code, and `at` moved past it.
    int TakeMarker()
    {
        // Call only after EndAtMarker has succeeded: `at` must be on the marker's first 0xff.
        // Emptying the buffer and clearing `stopped` lets decoding go on at the byte after the
        // marker.
        std::size_t next = at + 1;
        while (next < size && data[next] == 0xff)
            ++next;
        if (next >= size)
            return -1;
        at = next + 1;
        stopped = false;
        buffer = 0;
        count = 0;
        return data[next];
    }
};

// libjpeg's post-IDCT range limit table (jdmaster.c), indexed by value & 1023: values just
// out of range saturate, values far out wrap as libjpeg's do.
struct RangeLimit
{
    std::uint8_t table[1024];

    RangeLimit()
    {
        // The table also adds the 128 that centres the samples: 0 gives 128 and 200 gives 255.
        // Negative values come in through the mask: -5 & 1023 is 1019, which gives 1019 - 896 =
        // 123, and -200 becomes 824, which gives 0.
        for (int i = 0; i < 1024; ++i) {
            if (i < 128)
                table[i] = std::uint8_t(i + 128);
            else if (i < 512)
                table[i] = 255;
            else if (i < 896)
                table[i] = 0;
            else
                table[i] = std::uint8_t(i - 896);
        }
    }
};

const RangeLimit kRangeLimit;

// libjpeg's YCbCr to RGB tables (jdcolor.c), 16 fractional bits.
struct ColourTables
{
    int crRed[256];
    int cbBlue[256];
    long crGreen[256];
    long cbGreen[256];

    ColourTables()
    {
        constexpr int kScaleBits = 16;
        constexpr long kHalf = 1L << (kScaleBits - 1);
        const auto fix = [](double x) { return long(x * (1L << kScaleBits) + 0.5); };
        // Red and blue depend on one chroma value each and are rounded here: for a Cr of 255, x is
        // 127 and crRed is 178. Green needs both, so its two parts keep their fraction until Draw
        // has added them; the rounding half is in cbGreen only, so that it counts once.
        for (int i = 0; i < 256; ++i) {
            const long x = i - 128;
            crRed[i] = int((fix(1.40200) * x + kHalf) >> kScaleBits);
            cbBlue[i] = int((fix(1.77200) * x + kHalf) >> kScaleBits);
            crGreen[i] = -fix(0.71414) * x;
            cbGreen[i] = -fix(0.34414) * x + kHalf;
        }
    }
};

const ColourTables kColours;

std::uint8_t Clamp(int value)
{
    return std::uint8_t(std::clamp(value, 0, 255));
}

struct Component
{
    int id;
    int horizontal;
    int vertical;
    // The number of a quantisation table, while `quant` below is the DC step taken from that
    // table.
    int quantTable;
    // Latched when the component's first scan starts, as libjpeg does.
    bool quantLatched;
    int quant;
    // The blocks that cover the picture itself. A scan of this component alone holds just these,
    // and chroma is continued from their edges, not from the padding.
    int blocksWide;
    int blocksHigh;
    // The grid of blocks, padded to whole MCUs.
    int gridWide;
    int gridHigh;
    // Points into DcDecoder::m_blocks, which owns the memory; rows are gridWide apart.
    std::int16_t *dc;
    // libjpeg's coef_bits: -1 before any scan, else the Al of the last scan.
    int bits[kCoefficients];
};

struct Frame
{
    int width = 0;
    int height = 0;
    int count = 0;
    int maxHorizontal = 1;
    int maxVertical = 1;
    Component components[kMaxComponents] = {};
};

// Two bytes, high one first: 0x01 0x2c gives 300. The caller makes sure that both are there.
int Word(const std::uint8_t *at)
{
    return (at[0] << 8) | at[1];
}

// Rounds up, for values of 0 or more: 17 by 8 gives 3.
int CeilDiv(long long value, long long by)
{
    return int((value + by - 1) / by);
}

// Decodes one file, once: the frame, tables and blocks are members filled along the way and not
// reset. ReadFile drives the parsing, ReadScan checks a scan against what has been collected so
// far and DecodeDcScan fills the blocks that Draw reads.
class DcDecoder
{
public:
    DcDecoder(const std::uint8_t *data, std::size_t size, const std::atomic<bool> *cancelled)
        : m_data(data), m_size(size), m_cancelled(cancelled)
    {
    }

    TJpegDcResult Run(TJpegDcColours colours, const TJpegDcBitmap &bitmap, std::size_t maxMemory)
    {
        const Stop stop = ReadFile(colours, bitmap, maxMemory);
        if (stop == Stop::Cancelled)
            return TJpegDcResult::Cancelled;
        if (stop != Stop::None)
            return TJpegDcResult::NotHandled;
        // Reached only when ReadFile has seen the end marker with the DC complete, so a refused or
        // cancelled decode leaves the bitmap untouched.
        Draw(bitmap);
        return TJpegDcResult::Decoded;
    }

private:
    Stop ReadFile(TJpegDcColours colours, const TJpegDcBitmap &bitmap, std::size_t maxMemory)
    {
        if (m_size < 4 || m_data[0] != 0xff || m_data[1] != kSoi)
            return Stop::Refused;
        std::size_t at = 2;
        bool framed = false;
        bool scanned = false;
        for (;;) {
            // A segment must begin exactly where the last one or the scan data ended; stray bytes
            // between them are not skipped.
            if (at >= m_size || m_data[at] != 0xff)
                return Stop::Refused;
            while (at < m_size && m_data[at] == 0xff)
                ++at;
            if (at >= m_size)
                return Stop::Refused;
            const int marker = m_data[at++];
            // What follows the end marker is not looked at. An end marker before any scan, or with
            // DC bits still to come, refuses the file.
            if (marker == kEoi)
                return scanned && Complete() ? Stop::None : Stop::Refused;
            if (at + 2 > m_size)
                return Stop::Refused;
            // The length counts its own two bytes, so 2 is the least it can be and the content is
            // two bytes shorter.
            const int length = Word(m_data + at);
            if (length < 2 || at + std::size_t(length) > m_size)
                return Stop::Refused;
            const std::uint8_t *segment = m_data + at + 2;
            const int content = length - 2;
            // Moved on before the segment is read: for a scan, `at` is then the start of its
            // entropy-coded data, and ReadScan moves it on to the marker after them.
            at += std::size_t(length);
            // Stays false for a marker no branch takes, such as a second frame header, another
            // kind of frame or a scan before the frame, and the file is refused.
            bool read = false;
            if (marker == kSof2 && !framed) {
                read = ReadFrame(segment, content, colours, bitmap, maxMemory);
                framed = read;
            } else if (marker == kDht) {
                read = ReadHuffmanTables(segment, content);
            } else if (marker == kDqt) {
                read = ReadQuantTables(segment, content);
            } else if (marker == kDri) {
                read = content == 2;
                // Holds for the scans that follow, until the next such segment; 0 means no
                // restarts.
                m_restartInterval = read ? Word(segment) : 0;
            } else if ((marker >= kApp0 && marker <= kApp15) || marker == kCom) {
                // libjpeg looks into JFIF and Adobe segments wherever they are.
                read = !(scanned && (marker == kApp0 || marker == kApp14));
            } else if (marker == kSos && framed) {
                const Stop stop = ReadScan(segment, content, &at);
                if (stop != Stop::None)
                    return stop;
                scanned = true;
                read = true;
            }
            if (!read)
                return Stop::Refused;
        }
    }

    bool ReadFrame(const std::uint8_t *segment, int content, TJpegDcColours colours,
                   const TJpegDcBitmap &bitmap, std::size_t maxMemory)
    {
        if (content < 6 || segment[0] != 8)
            return false;
        m_frame.height = Word(segment + 1);
        m_frame.width = Word(segment + 3);
        m_frame.count = segment[5];
        // The caller says which colours the picture has, and a frame with another number of
        // components is refused.
        const int expected = colours == TJpegDcColours::Grey ? 1 : 3;
        if (m_frame.count != expected || content != 6 + 3 * m_frame.count || m_frame.width == 0
            || m_frame.height == 0)
            return false;
        for (int c = 0; c < m_frame.count; ++c) {
            Component &component = m_frame.components[c];
            const std::uint8_t *fields = segment + 6 + 3 * c;
            component.id = fields[0];
            component.horizontal = fields[1] >> 4;
            component.vertical = fields[1] & 15;
            component.quantTable = fields[2];
            if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1
                || component.vertical > 4 || component.quantTable >= kTables)
                return false;
            // Ids must differ because ReadScan finds the components of a scan by id.
            for (int other = 0; other < c; ++other) {
                if (m_frame.components[other].id == component.id)
                    return false;
            }
            std::fill(std::begin(component.bits), std::end(component.bits), -1);
            m_frame.maxHorizontal = std::max(m_frame.maxHorizontal, component.horizontal);
            m_frame.maxVertical = std::max(m_frame.maxVertical, component.vertical);
        }
        if (m_frame.count == 3 && !SupportedSampling())
            return false;
        // Draw takes one block for each pixel without checking bounds, so the bitmap must have
        // exactly the rounded-up size: 125x94 for a picture of 1000x750.
        if (bitmap.width != CeilDiv(m_frame.width, 8)
            || bitmap.height != CeilDiv(m_frame.height, 8))
            return false;
        return AllocateBlocks(maxMemory);
    }

    // Luma at 1 or 2 in each direction over chroma at 1: 4:4:4, 4:2:2, 4:4:0 and 4:2:0.
    bool SupportedSampling() const
    {
        const Component *c = m_frame.components;
        return c[1].horizontal == 1 && c[1].vertical == 1 && c[2].horizontal == 1
                && c[2].vertical == 1 && c[0].horizontal <= 2 && c[0].vertical <= 2;
    }

    bool AllocateBlocks(std::size_t maxMemory)
    {
        const int mcusWide = CeilDiv(m_frame.width, 8LL * m_frame.maxHorizontal);
        const int mcusHigh = CeilDiv(m_frame.height, 8LL * m_frame.maxVertical);
        std::size_t total = 0;
        for (int c = 0; c < m_frame.count; ++c) {
            Component &component = m_frame.components[c];
            // For a picture 17 wide with luma at 2 and chroma at 1, luma has CeilDiv(34, 16) = 3
            // blocks across, but two MCUs make its grid 4 wide; chroma has 2 of each.
            component.blocksWide = CeilDiv((long long)m_frame.width * component.horizontal,
                                           8LL * m_frame.maxHorizontal);
            component.blocksHigh = CeilDiv((long long)m_frame.height * component.vertical,
                                           8LL * m_frame.maxVertical);
            component.gridWide = mcusWide * component.horizontal;
            component.gridHigh = mcusHigh * component.vertical;
            total += std::size_t(component.gridWide) * std::size_t(component.gridHigh);
        }
        // Dividing the limit, not multiplying the total, keeps the comparison from overflowing. A
        // 4000x3000 picture in 4:2:0 needs 500x376 + 2 x 250x188 = 282000 values, or 564000 bytes.
        if (total > maxMemory / sizeof(std::int16_t))
            return false;
        // Zeroed because padding blocks are not written by a scan of a single component, yet a
        // later interleaved refinement reads them. Failing to get the memory refuses the file
        // instead of throwing.
        m_blocks.reset(new (std::nothrow) std::int16_t[total]());
        if (!m_blocks)
            return false;
        std::int16_t *next = m_blocks.get();
        for (int c = 0; c < m_frame.count; ++c) {
            Component &component = m_frame.components[c];
            component.dc = next;
            next += std::size_t(component.gridWide) * std::size_t(component.gridHigh);
        }
        return true;
    }

    bool ReadHuffmanTables(const std::uint8_t *segment, int content)
    {
        int at = 0;
        // One segment may hold several tables, each a byte naming it, 16 counts and the symbols.
        // Fewer than 17 bytes left over end the loop and fail the last test.
        while (content - at > 16) {
            const int index = segment[at];
            const bool ac = index & 0x10;
            // Bit 0x10 picks the AC tables; with it masked off, one test refuses both a wrong
            // class and a wrong number: 0x11 is AC table 1, while 0x04 and 0x20 are refused.
            if ((index & ~0x10) >= kTables)
                return false;
            HuffmanTable &table = ac ? m_acTables[index & 15] : m_dcTables[index];
            int count = 0;
            for (int l = 1; l <= 16; ++l) {
                table.counts[l] = segment[at + l];
                count += table.counts[l];
            }
            at += 17;
            // Checked before copying: the symbols must fit the array and be in the segment. The
            // table may be half replaced by now, which does no harm as the whole file is refused.
            if (count > 256 || count > content - at)
                return false;
            std::memset(table.symbols, 0, sizeof table.symbols);
            std::memcpy(table.symbols, segment + at, std::size_t(count));
            table.defined = true;
            at += count;
        }
        return at == content;
    }

    bool ReadQuantTables(const std::uint8_t *segment, int content)
    {
        int at = 0;
        while (at < content) {
            const int precision = segment[at] >> 4;
            const int index = segment[at] & 15;
            const int bytes = precision ? 2 * kCoefficients : kCoefficients;
            if (precision > 1 || index >= kTables || content - at - 1 < bytes)
                return false;
            // Only the first entry, the step of the DC coefficient, is kept; the other 63 are
            // stepped over. They are bytes, or two-byte words when precision is 1.
            m_quantDefined[index] = true;
            m_quantDc[index] = precision ? Word(segment + at + 1) : segment[at + 1];
            at += 1 + bytes;
        }
        return true;
    }

    Stop ReadScan(const std::uint8_t *segment, int content, std::size_t *at)
    {
        const int count = content > 0 ? segment[0] : 0;
        // One byte for the count, two for each component and three at the end: a scan of three
        // components has 10.
        if (count < 1 || count > m_frame.count || content != 2 * count + 4)
            return Stop::Refused;
        Component *components[kMaxComponents];
        int tables[kMaxComponents];
        int previous = -1;
        for (int i = 0; i < count; ++i) {
            const int id = segment[1 + 2 * i];
            // The search goes on after the last match, so a component named twice is refused along
            // with a wrong order.
            int index = previous + 1;
            while (index < m_frame.count && m_frame.components[index].id != id)
                ++index;
            // libjpeg-turbo refuses some scans whose components are out of frame order.
            if (index >= m_frame.count)
                return Stop::Refused;
            previous = index;
            components[i] = &m_frame.components[index];
            tables[i] = segment[2 + 2 * i];
        }
        const int ss = segment[1 + 2 * count];
        const int se = segment[2 + 2 * count];
        const int ah = segment[3 + 2 * count] >> 4;
        const int al = segment[3 + 2 * count] & 15;
        const bool dc = ss == 0;
        // A DC scan holds coefficient 0 alone, an AC scan a range of one component. A refinement
        // adds exactly one bit: with ah at 2, al must be 1.
        if ((dc && se != 0) || (!dc && (ss > se || se >= kCoefficients || count != 1))
            || (ah != 0 && al != ah - 1) || al > 13)
            return Stop::Refused;
        for (int i = 0; i < count; ++i) {
            Component &component = *components[i];
            // Once a component's DC is whole, libjpeg's decode at 1/8 reads no further DC.
            if ((!dc && component.bits[0] < 0) || (dc && component.bits[0] == 0))
                return Stop::Refused;
            for (int k = ss; k <= se; ++k) {
                // A scan must go on from where the last one for this coefficient stopped. DC sent
                // with ah 0, al 1 sets bits[0] to 1; the refinement then needs ah 1, al 0 and sets
                // it to 0, which is what Complete looks for.
                if (ah != std::max(component.bits[k], 0))
                    return Stop::Refused;
                component.bits[k] = al;
            }
            if (!component.quantLatched) {
                if (!m_quantDefined[component.quantTable])
                    return Stop::Refused;
                // The value is copied, so a quantisation table redefined between scans does not
                // change a component already begun.
                component.quant = m_quantDc[component.quantTable];
                component.quantLatched = true;
            }
        }
        if (!dc) {
            // The table is built for its checks alone, as the scan's data are skipped and not
            // decoded. Its number is in the low four bits, a DC table's in the high four.
            if ((tables[0] & 15) >= kTables
                || !BuildDecodingTable(m_acTables[tables[0] & 15], false, &m_decoding[0]))
                return Stop::Refused;
            return SkipScanData(at);
        }
        // Only a first DC scan uses Huffman codes; a refinement is plain bits, so with ah set the
        // loop does not run and no table is needed.
        for (int i = 0; i < count && ah == 0; ++i) {
            if ((tables[i] >> 4) >= kTables
                || !BuildDecodingTable(m_dcTables[tables[i] >> 4], true, &m_decoding[i]))
                return Stop::Refused;
        }
        return DecodeDcScan(components, count, ah, al, at);
    }

    // An AC scan carries nothing a 1/8 decode reads: its data end at the first marker that is
    // neither stuffing nor a restart, and its restart markers count up as they should.
    Stop SkipScanData(std::size_t *at)
    {
        int restart = 0;
        std::size_t i = *at;
        for (;;) {
            // If no marker comes before the end of the data, the scan is cut short and the file is
            // refused.
            const void *found = std::memchr(m_data + i, 0xff, m_size - i);
            if (!found)
                return Stop::Refused;
            i = std::size_t(static_cast<const std::uint8_t *>(found) - m_data);
            std::size_t next = i + 1;
            while (next < m_size && m_data[next] == 0xff)
                ++next;
            if (next >= m_size)
                return Stop::Refused;
            const int marker = m_data[next];
            if (marker >= kRst0 && marker <= kRst7) {
                if (marker != kRst0 + restart)
                    return Stop::Refused;
                // Restart markers are numbered 0 to 7 and then from 0 again.
                restart = (restart + 1) & 7;
            } else if (marker != 0) {
                *at = i;
                return Stop::None;
            }
            i = next + 1;
        }
    }

    Stop DecodeDcScan(Component *const *components, int count, int ah, int al, std::size_t *at)
    {
        BitReader reader { m_data, m_size, *at, 0, 0, false };
        int mcusWide;
        int mcusHigh;
        // A scan of one component goes block by block over the picture and leaves out the padding;
        // one of several goes by MCUs, padding included. Using the wrong count would put the
        // reader out of step with the data.
        if (count == 1) {
            mcusWide = components[0]->blocksWide;
            mcusHigh = components[0]->blocksHigh;
        } else {
            mcusWide = CeilDiv(m_frame.width, 8LL * m_frame.maxHorizontal);
            mcusHigh = CeilDiv(m_frame.height, 8LL * m_frame.maxVertical);
        }
        const int interval = m_restartInterval;
        int restartsToGo = interval;
        int nextRestart = 0;
        // Wider than int so that DecodeFirst can see a sum that leaves the int range.
        long long predictors[kMaxComponents] = {};
        for (int my = 0; my < mcusHigh; ++my) {
            // Looked at once for each row of MCUs; relaxed order is enough because no other data
            // are passed through the flag.
            if (m_cancelled && m_cancelled->load(std::memory_order_relaxed))
                return Stop::Cancelled;
            for (int mx = 0; mx < mcusWide; ++mx) {
                if (interval) {
                    // The marker is taken before the next MCU, not after the last of an interval,
                    // so none is expected at the end of the scan. With an interval of 4 and 8
                    // MCUs, one is read, before the fifth.
                    if (restartsToGo == 0) {
                        if (!reader.EndAtMarker() || reader.TakeMarker() != kRst0 + nextRestart)
                            return Stop::Refused;
                        nextRestart = (nextRestart + 1) & 7;
                        std::fill(std::begin(predictors), std::end(predictors), 0LL);
                        restartsToGo = interval;
                    }
                    --restartsToGo;
                }
                for (int i = 0; i < count; ++i) {
                    Component &component = *components[i];
                    const int wide = count == 1 ? 1 : component.horizontal;
                    const int high = count == 1 ? 1 : component.vertical;
                    for (int by = 0; by < high; ++by) {
                        std::int16_t *row = component.dc
                                + std::size_t(my * high + by) * std::size_t(component.gridWide);
                        for (int bx = 0; bx < wide; ++bx) {
                            // In an interleaved scan an MCU holds wide x high neighbouring blocks.
                            // For luma at 2x2, mx 3 with bx 1 is column 7, and my 2 with by 1 is
                            // row 5.
                            std::int16_t &block = row[mx * wide + bx];
                            if (ah == 0) {
                                if (!DecodeFirst(&reader, m_decoding[i], al, &predictors[i],
                                                 &block))
                                    return Stop::Refused;
                            } else {
                                int bit;
                                if (!reader.Get(1, &bit))
                                    return Stop::Refused;
                                // The first scan stored the value shifted left, so the bit at al
                                // is still zero and can be set: 3 sent with al 1 is stored as 6,
                                // and a 1 bit at al 0 makes it 7. It works for negative values in
                                // two's complement too: -6 becomes -5.
                                if (bit)
                                    block = std::int16_t(block | (1 << al));
                            }
                        }
                    }
                }
            }
        }
        // The scan must use up its data exactly; `at` then stands on the first 0xff of the next
        // marker, where ReadFile goes on.
        if (!reader.EndAtMarker())
            return Stop::Refused;
        *at = reader.at;
        return Stop::None;
    }

    static bool DecodeFirst(BitReader *reader, const DecodingTable &table, int al,
                            long long *predictor, std::int16_t *block)
    {
        const int size = reader->Decode(table);
        if (size < 0)
            return false;
        int difference = 0;
        if (size) {
            int bits;
            if (!reader->Get(size, &bits))
                return false;
            // The lower half of the range stands for negative differences. With a size of 3, bits
            // 4 to 7 mean themselves and 0 to 3 mean -7 to -4: 2 gives 2 - 8 + 1 = -5.
            difference = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
        }
        // libjpeg stops with an error where the sum leaves an int.
        const long long value = *predictor + difference;
        // The predictor is kept unshifted and only the stored block is scaled: predictor 10 and
        // difference -5 with al 1 leave a predictor of 5 and a block of 10. The shift is done
        // unsigned, and the block keeps the low 16 bits.
        if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
            return false;
        *predictor = value;
        *block = std::int16_t(std::uint32_t(value) << al);
        return true;
    }

    // bits[0] is -1 for a component without a DC scan and above 0 while low bits are still to
    // come; either one refuses the file.
    bool Complete() const
    {
        for (int c = 0; c < m_frame.count; ++c) {
            if (m_frame.components[c].bits[0] != 0)
                return false;
        }
        return true;
    }

    // libjpeg's 1x1 inverse DCT (jidctred.c). Its SIMD build keeps the step in 16 signed
    // bits, which changes the product by a multiple of 65536: nothing, once masked.
    static std::uint8_t Sample(const Component &component, int x, int y)
    {
        // A 16-bit value times a 16-bit step still fits an int. A DC of 50 with a step of 16 gives
        // 800, then 804 >> 3 = 100, and the table returns 228.
        const int value =
                component.dc[std::size_t(y) * std::size_t(component.gridWide) + std::size_t(x)]
                * component.quant;
        return kRangeLimit.table[((value + 4) >> 3) & 1023];
    }

    void Draw(const TJpegDcBitmap &bitmap) const
    {
        const Component &luma = m_frame.components[0];
        for (int y = 0; y < bitmap.height; ++y) {
            unsigned char *line = bitmap.bits + std::ptrdiff_t(y) * bitmap.stride;
            // Takes the first component alone, so a colour file gives its luma and its chroma is
            // not read.
            if (bitmap.pixels == TJpegDcPixels::Luma8) {
                for (int x = 0; x < bitmap.width; ++x)
                    line[x] = Sample(luma, x, y);
                continue;
            }
            auto *pixels = reinterpret_cast<std::uint32_t *>(line);
            for (int x = 0; x < bitmap.width; ++x) {
                const int grey = Sample(luma, x, y);
                if (m_frame.count == 1) {
                    pixels[x] = 0xff000000u | (unsigned(grey) << 16) | (unsigned(grey) << 8)
                            | unsigned(grey);
                    continue;
                }
                const int cb = Chroma(m_frame.components[1], x, y);
                const int cr = Chroma(m_frame.components[2], x, y);
                const int red = Clamp(grey + kColours.crRed[cr]);
                // The two parts are added before the shift, so green is rounded once.
                const int green =
                        Clamp(grey + int((kColours.cbGreen[cb] + kColours.crGreen[cr]) >> 16));
                const int blue = Clamp(grey + kColours.cbBlue[cb]);
                pixels[x] = 0xff000000u | (unsigned(red) << 16) | (unsigned(green) << 8)
                        | unsigned(blue);
            }
        }
    }

    // libjpeg at 1/8 repeats chroma sampled half in one direction only; sampled half in both,
    // it runs a 2x2 inverse DCT whose AC part is guessed here from the neighbouring blocks.
    int Chroma(const Component &chroma, int x, int y) const
    {
        // SupportedSampling leaves chroma at 1 and luma at 1 or 2, so a maximum of 2 means that
        // chroma is halved in that direction.
        const bool halfWide = m_frame.maxHorizontal == 2;
        const bool halfHigh = m_frame.maxVertical == 2;
        if (!(halfWide && halfHigh))
            return Sample(chroma, halfWide ? x / 2 : x, halfHigh ? y / 2 : y);
        const int nearX = x / 2;
        // The neighbour on the side the pixel lies in its chroma block: x 5 is in block 2 and
        // leans to 3, x 4 leans to 1. At x 0 this is -1, which Extended accepts.
        const int farX = x % 2 ? nearX + 1 : nearX - 1;
        const int nearY = y / 2;
        const int farY = y % 2 ? nearY + 1 : nearY - 1;
        const int nearRow = 3 * Extended(chroma, nearX, nearY) + Extended(chroma, farX, nearY);
        const int farRow = 3 * Extended(chroma, nearX, farY) + Extended(chroma, farX, farY);
        // The weights are 9, 3, 3 and 1 of 16, and 8 rounds. With the nearest block at 100 and the
        // others at 120, the rows are 420 and 480, and 1748 >> 4 gives 109. Clamping is needed
        // because continued values can leave 0 to 255.
        return Clamp((3 * nearRow + farRow + 8) >> 4);
    }

    // A block's chroma, continued linearly one block past the edges: the 2x2 inverse DCT of
    // an edge block keeps its slope there.
    static int Extended(const Component &chroma, int x, int y)
    {
        const int lastX = chroma.blocksWide - 1;
        const int lastY = chroma.blocksHigh - 1;
        // Columns are settled first, by calls with x inside the picture, and rows after that, so a
        // corner is continued both ways. With 100 and 110 in the first two columns, column -1
        // gives 90; with a single column, both terms use it and its value is repeated.
        if (x < 0)
            return 2 * Extended(chroma, 0, y) - Extended(chroma, std::min(1, lastX), y);
        if (x > lastX)
            return 2 * Extended(chroma, lastX, y) - Extended(chroma, std::max(lastX - 1, 0), y);
        if (y < 0)
            return 2 * Sample(chroma, x, 0) - Sample(chroma, x, std::min(1, lastY));
        if (y > lastY)
            return 2 * Sample(chroma, x, lastY) - Sample(chroma, x, std::max(lastY - 1, 0));
        return Sample(chroma, x, y);
    }

    // Borrowed from the caller, as is the cancel flag; both must outlive the decoder.
    const std::uint8_t *m_data;
    std::size_t m_size;
    const std::atomic<bool> *m_cancelled;
    Frame m_frame;
    std::unique_ptr<std::int16_t[]> m_blocks;
    HuffmanTable m_dcTables[kTables];
    HuffmanTable m_acTables[kTables];
    // Indexed by a component's place in the scan, not in the frame, and rebuilt for each scan that
    // uses Huffman codes.
    DecodingTable m_decoding[kMaxComponents];
    bool m_quantDefined[kTables] = {};
    int m_quantDc[kTables] = {};
    int m_restartInterval = 0;
};

} // namespace

TJpegDcResult DecodeJpegDc(const unsigned char *data, std::size_t size, TJpegDcColours colours,
                           const TJpegDcBitmap &bitmap, std::size_t maxMemory,
                           const std::atomic<bool> *cancelled) noexcept
{
    // The checks in ReadFrame and the loops in Draw rely on a bitmap with memory and a positive
    // size. `cancelled` may be null, for a decode that cannot be stopped.
    if (!data || !bitmap.bits || bitmap.width <= 0 || bitmap.height <= 0)
        return TJpegDcResult::NotHandled;
    DcDecoder decoder(data, size, cancelled);
    return decoder.Run(colours, bitmap, maxMemory);
}
