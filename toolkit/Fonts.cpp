// SPDX-License-Identifier: MIT
#include "toolkit/Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QMap>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Font units per strike pixel: a power of two keeps the rasteriser's scaling exact at 1× and 2×.
constexpr int unitsPerPixel = 128;

// Bounds-checked big-endian reads; a read out of range marks the reader failed and gives 0.
class Reader
{
public:
    // Shares the bytes by Qt's copy-on-write, so a reader goes on seeing the old contents after
    // its source array is changed; the OS/2 step further down relies on this.
    explicit Reader(const QByteArray &bytes = {}) : m_bytes(bytes) { }

    // A failure sticks, so callers can make a run of reads and ask once at the end.
    bool ok() const { return m_ok; }
    qsizetype size() const { return m_bytes.size(); }

    quint8 u8(qsizetype at) { return quint8(byteAt(at)); }
    qint8 s8(qsizetype at) { return qint8(byteAt(at)); }
    quint16 u16(qsizetype at) { return quint16(u8(at) << 8 | u8(at + 1)); }
    qint16 s16(qsizetype at) { return qint16(u16(at)); }
    quint32 u32(qsizetype at) { return quint32(u16(at)) << 16 | u16(at + 2); }

    QByteArray slice(qsizetype at, qsizetype length)
    {
        // Written as size minus length so that at + length cannot overflow. A length beyond the
        // size makes the right side negative, which rejects every position.
        if (at < 0 || length < 0 || at > m_bytes.size() - length) {
            m_ok = false;
            return {};
        }
        return m_bytes.mid(at, length);
    }

private:
    char byteAt(qsizetype at)
    {
        if (at < 0 || at >= m_bytes.size()) {
            m_ok = false;
            return 0;
        }
        return m_bytes.at(at);
    }

    QByteArray m_bytes;
    bool m_ok = true;
};

// One glyph of a strike, in pixels: top is the height of its first row above the baseline.
struct StrikeGlyph
{
    // Stays false for a glyph without an image in the strike; its advance is then taken from hmtx.
    bool present = false;
    int advance = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<bool> pixels; // row by row
};

// The members stand in the byte order of the font's metrics record, because smallMetrics fills
// them by position.
struct Metrics
{
    int height = 0;
    int width = 0;
    int left = 0;
    int top = 0;
    int advance = 0;
};

Metrics smallMetrics(Reader &data, qsizetype at)
{
    // left and top are signed: a glyph may start left of its origin or lie wholly below the
    // baseline.
    return { data.u8(at), data.u8(at + 1), data.s8(at + 2), data.s8(at + 3), data.u8(at + 4) };
}

// Big metrics carry the vertical ones too; only the horizontal ones matter here.
Metrics bigMetrics(Reader &data, qsizetype at)
{
    // The first five bytes are laid out as in the small record; readImage steps over all eight.
    return smallMetrics(data, at);
}

void readPixels(Reader &data, qsizetype at, bool byteAligned, StrikeGlyph &glyph)
{
    glyph.pixels.assign(std::size_t(glyph.width) * std::size_t(glyph.height), false);
    // Byte-aligned rows are padded to whole bytes, the others follow one another bit by bit. With
    // a width of 9, rowBytes is 2, and the second row starts at bit 16 when aligned but at bit 9
    // otherwise.
    const qsizetype rowBytes = (glyph.width + 7) / 8;
    qsizetype bit = 0;
    for (int y = 0; y < glyph.height; ++y) {
        if (byteAligned)
            bit = y * rowBytes * 8;
        for (int x = 0; x < glyph.width; ++x, ++bit) {
            // The highest bit is the leftmost pixel: bit 9 is in byte 1 under the mask 0x40.
            const bool set = data.u8(at + bit / 8) & (0x80 >> (bit % 8));
            glyph.pixels[std::size_t(y) * std::size_t(glyph.width) + std::size_t(x)] = set;
        }
    }
}

// One glyph's image in EBDT; indexMetrics for the formats that keep them in the index.
bool readImage(Reader &ebdt, qsizetype at, int imageFormat, const Metrics &indexMetrics,
               StrikeGlyph &glyph)
{
    // Format 5 keeps these metrics from the index; the other accepted formats replace them with
    // the record in front of the image and move at past it.
    Metrics metrics = indexMetrics;
    bool byteAligned = false;
    switch (imageFormat) {
    case 1:
        metrics = smallMetrics(ebdt, at);
        at += 5;
        byteAligned = true;
        break;
    case 2:
        metrics = smallMetrics(ebdt, at);
        at += 5;
        break;
    case 5:
        break;
    case 6:
        metrics = bigMetrics(ebdt, at);
        at += 8;
        byteAligned = true;
        break;
    case 7:
        metrics = bigMetrics(ebdt, at);
        at += 8;
        break;
    default:
        return false; // composite or unknown images
    }
    glyph.present = true;
    glyph.advance = metrics.advance;
    glyph.left = metrics.left;
    glyph.top = metrics.top;
    glyph.width = metrics.width;
    glyph.height = metrics.height;
    readPixels(ebdt, at, byteAligned, glyph);
    // readPixels reports nothing itself, so an image running past the end of EBDT shows up here.
    return ebdt.ok();
}

// The glyphs of the 1-bit strike whose ascender is characterHeight; empty when there is none.
std::vector<StrikeGlyph> readStrike(Reader eblc, Reader ebdt, int glyphCount, int characterHeight,
                                    int &descent)
{
    const quint32 sizes = eblc.u32(4);
    for (quint32 size = 0; size < sizes && eblc.ok(); ++size) {
        const qsizetype record = 8 + qsizetype(size) * 48;
        // In a 48-byte size record, byte 16 is the ascender of horizontal lines and byte 46 the
        // bit depth. The first strike that fits is used.
        if (eblc.s8(record + 16) != characterHeight || eblc.u8(record + 46) != 1)
            continue;
        // The font stores the descender as a negative height: -3 becomes a descent of 3 pixels.
        descent = -eblc.s8(record + 17);
        // Sized for the whole font with each glyph marked absent, so the result is indexed by
        // glyph number even where the strike has gaps.
        std::vector<StrikeGlyph> glyphs(static_cast<std::size_t>(glyphCount));
        const qsizetype array = eblc.u32(record);
        const quint32 subtables = eblc.u32(record + 8);
        for (quint32 k = 0; k < subtables && eblc.ok(); ++k) {
            const qsizetype entry = array + qsizetype(k) * 8;
            const int first = eblc.u16(entry);
            const int last = eblc.u16(entry + 2);
            // A subtable's offset counts from the start of the subtable array, not from its own
            // entry.
            const qsizetype header = array + eblc.u32(entry + 4);
            const int indexFormat = eblc.u16(header);
            const int imageFormat = eblc.u16(header + 2);
            const qsizetype imageData = eblc.u32(header + 4);
            const auto load = [&](int glyph, qsizetype offset, qsizetype length,
                                  const Metrics &metrics) {
                // Skipping is not a failure: an empty image means that the glyph is absent. The
                // range tests matter for formats 4 and 5, whose glyph numbers are read from the
                // file, and keep the index into glyphs in bounds.
                if (glyph < first || glyph > last || glyph >= glyphCount || length <= 0)
                    return true;
                return readImage(ebdt, imageData + offset, imageFormat, metrics,
                                 glyphs[std::size_t(glyph)]);
            };
            bool ok = true;
            switch (indexFormat) {
            case 1:
            case 3:
                for (int glyph = first; glyph <= last && ok; ++glyph) {
                    const qsizetype position = glyph - first;
                    // Formats 1 and 3 differ only in the offset's width. An image ends where the
                    // next begins, so there is one offset more than glyphs: 0, 12, 12, 30 means 12
                    // bytes, no image, then 18 bytes.
                    const qsizetype offset = indexFormat == 1 ? eblc.u32(header + 8 + position * 4)
                                                              : eblc.u16(header + 8 + position * 2);
                    const qsizetype next = indexFormat == 1 ? eblc.u32(header + 12 + position * 4)
                                                            : eblc.u16(header + 10 + position * 2);
                    ok = load(glyph, offset, next - offset, {});
                }
                break;
            case 2: {
                const qsizetype imageSize = eblc.u32(header + 8);
                // Images of one size share one set of metrics, held in the index itself.
                const Metrics metrics = bigMetrics(eblc, header + 12);
                for (int glyph = first; glyph <= last && ok; ++glyph)
                    ok = load(glyph, (glyph - first) * imageSize, imageSize, metrics);
                break;
            }
            case 4: {
                const quint32 count = eblc.u32(header + 8);
                for (quint32 i = 0; i < count && ok && eblc.ok(); ++i) {
                    // Each pair is a glyph number and an offset, and the next pair's offset, at
                    // pair + 6, ends the image. An extra pair closes the list.
                    const qsizetype pair = header + 12 + qsizetype(i) * 4;
                    ok = load(eblc.u16(pair), eblc.u16(pair + 2),
                              eblc.u16(pair + 6) - eblc.u16(pair + 2), {});
                }
                break;
            }
            case 5: {
                const qsizetype imageSize = eblc.u32(header + 8);
                const Metrics metrics = bigMetrics(eblc, header + 12);
                const quint32 count = eblc.u32(header + 20);
                // Images lie in the order of the glyph list, not by glyph number: the third glyph
                // listed has its image at 2 * imageSize.
                for (quint32 i = 0; i < count && ok && eblc.ok(); ++i)
                    ok = load(eblc.u16(header + 24 + qsizetype(i) * 2), qsizetype(i) * imageSize,
                              imageSize, metrics);
                break;
            }
            default:
                ok = false;
            }
            // One bad subtable or unsupported image gives up the whole strike, so the caller never
            // gets a half-decoded one.
            if (!ok || !eblc.ok())
                return {};
        }
        return glyphs;
    }
    return {};
}

// Written in place: appending to a QByteArray copies all of it each time.
void append(QByteArray &bytes, const char *data, qsizetype length)
{
    const qsizetype at = bytes.size();
    // Reserving twice the need keeps the number of reallocations small while glyf grows glyph by
    // glyph.
    if (bytes.capacity() < at + length)
        bytes.reserve(2 * (at + length));
    bytes.resize(at + length);
    std::memcpy(bytes.data() + at, data, std::size_t(length));
}

void append(QByteArray &bytes, const QByteArray &more)
{
    append(bytes, more.constData(), more.size());
}

void put16(QByteArray &bytes, int value)
{
    // Only the low 16 bits are kept, which writes negative values in two's complement: -128
    // becomes the bytes ff 80.
    const char big[2] = { char((value >> 8) & 0xff), char(value & 0xff) };
    append(bytes, big, 2);
}

void put32(QByteArray &bytes, quint32 value)
{
    put16(bytes, int(value >> 16));
    put16(bytes, int(value & 0xffff));
}

void set16(QByteArray &bytes, qsizetype at, int value)
{
    // A field beyond the end is skipped, which lets callers write the later OS/2 fields without
    // asking whether a shorter table has them.
    if (at + 2 <= bytes.size())
        qToBigEndian(quint16(value), bytes.data() + at);
}

quint32 checksum(const QByteArray &bytes)
{
    quint32 sum = 0;
    // Sums big-endian 32-bit words, wrapping on overflow; a last partial word counts as if filled
    // up with zeros.
    for (qsizetype at = 0; at < bytes.size(); at += 4) {
        quint32 word = 0;
        for (qsizetype i = 0; i < 4; ++i)
            word = word << 8 | (at + i < bytes.size() ? quint8(bytes.at(at + i)) : 0u);
        sum += word;
    }
    return sum;
}

struct Box
{
    int xMin = 0;
    int yMin = 0;
    int xMax = 0;
    int yMax = 0;
};

// A simple TrueType glyph: one clockwise rectangle per horizontal run of set pixels.
QByteArray outlineGlyph(const StrikeGlyph &glyph, Box &box, int &points, int &contours)
{
    std::vector<Box> runs;
    for (int y = 0; y < glyph.height; ++y) {
        for (int x = 0; x < glyph.width;) {
            const auto pixel = [&](int at) {
                return glyph.pixels[std::size_t(y) * std::size_t(glyph.width) + std::size_t(at)];
            };
            if (!pixel(x)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < glyph.width && pixel(x))
                ++x;
            // Row 0 has its upper edge at glyph.top and rows go down from there. With top 7 and
            // left 0, pixels 1 and 2 of row 0 give x from 128 to 384 and y from 768 to 896.
            const int top = glyph.top - y;
            runs.push_back({ (glyph.left + start) * unitsPerPixel, (top - 1) * unitsPerPixel,
                             (glyph.left + x) * unitsPerPixel, top * unitsPerPixel });
        }
    }
    contours = int(runs.size());
    points = contours * 4;
    // A blank glyph such as a space has no data at all, and box keeps the caller's zeros.
    if (runs.empty())
        return {};
    box = runs.front();
    for (const Box &run : runs)
        box = { std::min(box.xMin, run.xMin), std::min(box.yMin, run.yMin),
                std::max(box.xMax, run.xMax), std::max(box.yMax, run.yMax) };

    QByteArray bytes;
    // Ten bytes of header and two of instruction length, two per contour for its last point, five
    // per point for a flag and two 16-bit differences, and up to three of padding.
    bytes.reserve(12 + contours * 2 + points * 5 + 3);
    put16(bytes, contours);
    put16(bytes, box.xMin);
    put16(bytes, box.yMin);
    put16(bytes, box.xMax);
    put16(bytes, box.yMax);
    for (int contour = 0; contour < contours; ++contour)
        put16(bytes, contour * 4 + 3);
    put16(bytes, 0); // no instructions
    append(bytes, QByteArray(points, char(0x01))); // on-curve, 16-bit deltas
    std::vector<std::pair<int, int>> corners;
    for (const Box &run : runs) {
        corners.insert(corners.end(),
                       { { run.xMin, run.yMax },
                         { run.xMax, run.yMax },
                         { run.xMax, run.yMin },
                         { run.xMin, run.yMin } });
    }
    // Coordinates are stored as differences from the previous point, across contours too. For a
    // first run from 128 to 384 the x values are 128, 256, 0, -256. All x differences precede the
    // y ones, for which previous starts again at 0.
    int previous = 0;
    for (const auto &corner : corners) {
        put16(bytes, corner.first - previous);
        previous = corner.first;
    }
    previous = 0;
    for (const auto &corner : corners) {
        put16(bytes, corner.second - previous);
        previous = corner.second;
    }
    // Pads to a multiple of four: a size of 13 gets three zeros, 16 gets none.
    append(bytes, QByteArray(3 - (bytes.size() + 3) % 4, '\0'));
    return bytes;
}

QByteArray assemble(const QMap<QByteArray, QByteArray> &tables)
{
    const int count = int(tables.size());
    // The header wants the largest power of two not above the table count, to help a binary
    // search. Ten tables give a power of 8 and log2 of 3, so the fields are 128, 3 and 32.
    int power = 1;
    int log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    QByteArray font;
    put32(font, 0x00010000);
    put16(font, count);
    put16(font, power * 16);
    put16(font, log2);
    put16(font, count * 16 - power * 16);
    // Table offsets count from the start of the file, so the 12-byte header and the whole
    // directory, 16 bytes a table, come first.
    qsizetype offset = 12 + qsizetype(count) * 16;
    qsizetype bodySize = 0;
    for (const QByteArray &table : tables)
        bodySize += (table.size() + 3) / 4 * 4;
    QByteArray body;
    body.reserve(bodySize);
    qsizetype headAt = -1;
    // QMap iterates in ascending key order, which is the order the directory must have for its
    // tags.
    for (auto table = tables.constBegin(); table != tables.constEnd(); ++table) {
        font.append(table.key());
        put32(font, checksum(table.value()));
        put32(font, quint32(offset + body.size()));
        // The directory gives the length without the padding that follows the table in the body.
        put32(font, quint32(table.value().size()));
        if (table.key() == "head")
            headAt = offset + body.size();
        append(body, table.value());
        append(body, QByteArray(3 - (body.size() + 3) % 4, '\0'));
    }
    append(font, body);
    // The adjustment makes the whole file sum to 0xB1B0AFBA. It has to come last, over the
    // finished bytes, and with the field itself still zero.
    if (headAt >= 0)
        qToBigEndian(quint32(0xB1B0AFBAu - checksum(font)), font.data() + headAt + 8);
    return font;
}

} // namespace

// Builds a TrueType font whose outlines redraw one bitmap strike pixel by pixel. The source is
// split into tables, readStrike decodes the strike with this characterHeight, and outlineGlyph
// turns each glyph into rectangles for glyf while loca and hmtx grow beside it. The tables holding
// measures are then rewritten for the new em, and assemble joins everything. A missing table, no
// such strike, an unsupported format or a coordinate out of range gives an empty array, on which
// loadOnce registers the file itself.
QByteArray OutlineFromBitmapStrike(const QByteArray &bitmapFont, int characterHeight)
{
    // an em of at most 16384 units
    if (characterHeight < 1 || characterHeight > 16384 / unitsPerPixel)
        return {};
    Reader font(bitmapFont);
    QMap<QByteArray, QByteArray> source;
    const int tableCount = font.u16(4);
    for (int table = 0; table < tableCount && font.ok(); ++table) {
        const qsizetype record = 12 + qsizetype(table) * 16;
        source.insert(font.slice(record, 4),
                      font.slice(font.u32(record + 8), font.u32(record + 12)));
    }
    for (const char *required :
         { "head", "hhea", "hmtx", "maxp", "cmap", "name", "OS/2", "post", "EBLC", "EBDT" }) {
        if (!source.contains(required))
            return {};
    }
    Reader head(source.value("head"));
    Reader hhea(source.value("hhea"));
    Reader hmtx(source.value("hmtx"));
    Reader maxp(source.value("maxp"));
    const int sourceUnits = head.u16(18);
    const int glyphCount = maxp.u16(4);
    // The number of full entries in hmtx. Glyphs past it share the last entry's advance, so zero
    // is refused below: there would be no last entry.
    const int sourceMetrics = hhea.u16(34);
    if (!font.ok() || !head.ok() || !hhea.ok() || !maxp.ok() || sourceUnits == 0 || glyphCount == 0
        || sourceMetrics == 0)
        return {};

    int descent = 0;
    std::vector<StrikeGlyph> glyphs =
            readStrike(Reader(source.value("EBLC")), Reader(source.value("EBDT")), glyphCount,
                       characterHeight, descent);
    if (glyphs.empty())
        return {};
    // The strike's full pixel size is ascent plus descent, while the new em spans the ascent only.
    const int ppem = characterHeight + descent;
    const int units = characterHeight * unitsPerPixel;
    // Maps one source em to one new em, truncating: with a height of 13 the new em is 1664 units,
    // so 1024 of 2048 becomes 832.
    const auto scaled = [&](int sourceValue) { return sourceValue * units / sourceUnits; };

    QByteArray glyf;
    QByteArray loca;
    QByteArray metrics;
    Box fontBox;
    bool anyOutline = false;
    int maxPoints = 0;
    int maxContours = 0;
    int maxAdvance = 0;
    int minLeft = 0;
    int minRight = 0;
    int maxExtent = 0;
    for (int index = 0; index < glyphCount; ++index) {
        StrikeGlyph &glyph = glyphs[std::size_t(index)];
        if (!glyph.present) {
            // drawn by nothing in the strike: keep its advance, rounded to whole pixels
            const int metric = std::min(index, sourceMetrics - 1);
            // Adding half the divisor rounds to the nearest pixel: 1100 of 2048 units at a ppem of
            // 16 is 8.59 pixels and gives 9.
            glyph.advance = (hmtx.u16(metric * 4) * ppem + sourceUnits / 2) / sourceUnits;
        }
        // Taken before the glyph is added, so this is where it starts. A blank glyph adds nothing,
        // and its start equals the next one's, which marks it as empty.
        put32(loca, quint32(glyf.size()));
        Box box;
        int points = 0;
        int contours = 0;
        append(glyf, outlineGlyph(glyph, box, points, contours));
        // the glyph's points and the differences between them are 16-bit numbers
        if (std::min(box.xMin, box.yMin) < -16384 || std::max(box.xMax, box.yMax) > 16383)
            return {};
        const int advance = glyph.advance * unitsPerPixel;
        // Each glyph gets a full entry of advance and left bearing, even where the source shared
        // advances; hhea's count is set to glyphCount to match.
        put16(metrics, advance);
        put16(metrics, box.xMin);
        maxAdvance = std::max(maxAdvance, advance);
        if (contours > 0) {
            // The first outline replaces the zeros instead of being merged with them; otherwise
            // the box would always reach to the origin.
            fontBox = anyOutline
                    ? Box { std::min(fontBox.xMin, box.xMin), std::min(fontBox.yMin, box.yMin),
                            std::max(fontBox.xMax, box.xMax), std::max(fontBox.yMax, box.yMax) }
                    : box;
            minLeft = anyOutline ? std::min(minLeft, box.xMin) : box.xMin;
            minRight = anyOutline ? std::min(minRight, advance - box.xMax) : advance - box.xMax;
            maxExtent = std::max(maxExtent, box.xMax);
            anyOutline = true;
        }
        maxPoints = std::max(maxPoints, points);
        maxContours = std::max(maxContours, contours);
    }
    // One entry beyond the last glyph, so that its length can be told as well.
    put32(loca, quint32(glyf.size()));
    // Checked only now because hmtx is read just for glyphs that the strike lacks.
    if (!hmtx.ok())
        return {};

    QByteArray newHead = source.value("head").left(54);
    // assemble sums the file with this field counted as zero before filling it in.
    qToBigEndian(quint32(0), newHead.data() + 8);
    set16(newHead, 16, head.u16(16) & ~0x0008); // the em need not be a whole number of pixels
    set16(newHead, 18, units);
    set16(newHead, 36, fontBox.xMin);
    set16(newHead, 38, fontBox.yMin);
    set16(newHead, 40, fontBox.xMax);
    set16(newHead, 42, fontBox.yMax);
    set16(newHead, 50, 1); // long loca offsets
    set16(newHead, 52, 0);

    QByteArray newHhea = source.value("hhea").left(36);
    // Ascent equals the em and the descent comes on top: at the design size, a strike of 13 and 3
    // gives lines of 16 pixels.
    set16(newHhea, 4, characterHeight * unitsPerPixel);
    set16(newHhea, 6, -descent * unitsPerPixel);
    set16(newHhea, 8, 0);
    set16(newHhea, 10, maxAdvance);
    set16(newHhea, 12, minLeft);
    set16(newHhea, 14, minRight);
    set16(newHhea, 16, maxExtent);
    set16(newHhea, 18, 1);
    set16(newHhea, 20, 0);
    set16(newHhea, 22, 0);
    set16(newHhea, 34, glyphCount);

    QByteArray newMaxp;
    put32(newMaxp, 0x00010000);
    put16(newMaxp, glyphCount);
    put16(newMaxp, maxPoints);
    put16(newMaxp, maxContours);
    put16(newMaxp, 0); // composite points
    put16(newMaxp, 0); // composite contours
    put16(newMaxp, 2); // zones
    append(newMaxp, QByteArray(18, '\0'));

    // OS/2: the same character ranges, weights and names; its lengths in the new units
    QByteArray newOs2 = source.value("OS/2");
    // Keeps the source values while newOs2 is overwritten. Its failure flag is not consulted: a
    // field missing from a short table reads as 0 and set16 skips it.
    Reader os2(newOs2);
    for (const qsizetype at : { 2, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 86, 88 })
        set16(newOs2, at, scaled(os2.s16(at)));
    set16(newOs2, 68, characterHeight * unitsPerPixel);
    set16(newOs2, 70, -descent * unitsPerPixel);
    set16(newOs2, 72, 0);
    set16(newOs2, 74, characterHeight * unitsPerPixel);
    // Unlike the descender at 70, this one is stored as a positive distance.
    set16(newOs2, 76, descent * unitsPerPixel);

    // post 3.0: no glyph names, the same underline in the new units
    Reader post(source.value("post"));
    // The first 32 bytes are the fixed part; cutting there drops the glyph names that version 3.0
    // does without.
    QByteArray newPost = source.value("post").left(32);
    if (newPost.size() < 32)
        return {};
    qToBigEndian(quint32(0x00030000), newPost.data());
    set16(newPost, 8, scaled(post.s16(8)));
    set16(newPost, 10, scaled(post.s16(10)));

    QMap<QByteArray, QByteArray> tables;
    tables.insert("head", newHead);
    tables.insert("hhea", newHhea);
    tables.insert("maxp", newMaxp);
    tables.insert("OS/2", newOs2);
    tables.insert("post", newPost);
    tables.insert("hmtx", metrics);
    tables.insert("loca", loca);
    tables.insert("glyf", glyf);
    // The loop above leaves each glyph at its old number, so the character map still points at the
    // right ones. Tables not listed, the bitmaps among them, are left behind.
    for (const char *kept : { "cmap", "name", "GDEF", "GSUB", "GPOS" }) {
        if (source.contains(kept))
            tables.insert(kept, source.value(kept));
    }
    return assemble(tables);
}

namespace {

// Loaded once per file for the whole run: the font database keeps every copy it is given.
bool loadOnce(const QString &fontFile, int pixelSize)
{
    // Keyed by the file alone: the pixelSize of the first call decides the outline for the run.
    // Failures are remembered as well, so a bad file is not read again.
    static QHash<QString, bool> loaded;
    const auto known = loaded.constFind(fontFile);
    if (known != loaded.constEnd())
        return *known;
    QFile file(fontFile);
    const QByteArray outline = file.open(QIODevice::ReadOnly)
            ? OutlineFromBitmapStrike(file.readAll(), pixelSize)
            : QByteArray();
    // Without an outline the file is registered as it is; the font database answers -1 when it
    // accepts nothing.
    const bool ok = (outline.isEmpty() ? QFontDatabase::addApplicationFont(fontFile)
                                       : QFontDatabase::addApplicationFontFromData(outline))
            >= 0;
    loaded.insert(fontFile, ok);
    return ok;
}

} // namespace

QFont DesignedFont(const QString &family, int pixelSize, const QString &fontFile)
{
    if (!QFontDatabase::hasFamily(family))
        loadOnce(fontFile, pixelSize);
    QFont font(family);
    // The em is characterHeight strike pixels, so an outline built for this size is drawn at one
    // strike pixel per pixel.
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::SansSerif);
    // Asked again because loading may have failed or the file may hold another family; the
    // system's general font then stands in at the same pixel size.
    if (!QFontDatabase::hasFamily(family))
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    return font;
}
