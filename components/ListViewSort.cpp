// SPDX-License-Identifier: MIT
#include "components/ListViewSort.h"

#include "toolkit/DateTime.h"
#include "toolkit/SysUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

struct SortParam
{
    int column;
    bool ascending;
};

SortParam unpackSortParam(qint32 lParam)
{
    const auto bits = quint32(lParam);
    return { int(bits & 0xFFFFu), (bits >> 16) != 0 };
}

bool isConverted(TSortType kind)
{
    return kind >= stInteger && kind <= stDateTime;
}

// Ordinal and case-sensitive: UTF-16 code units compared as unsigned numbers.
int compareTexts(QStringView text1, QStringView text2)
{
    const int order = text1.compare(text2, Qt::CaseSensitive);
    return (order > 0) - (order < 0);
}

// Integers compare without the wrapping difference, which would put 2147483647 before -1.
int compareValues(TSortType kind, double value1, double value2)
{
    if (kind == stInteger)
        return (value1 > value2) - (value1 < value2);
    const double difference = value1 - value2;
    return difference > 0 ? 1 : difference < 0 ? -1 : 0;
}

// Throws EConvertError when the text is not of the kind.
double convert(TSortType kind, const QString &text)
{
    switch (kind) {
    case stInteger:
        return StrToInt(text);
    case stFloat:
        return StrToFloat(text);
    case stDate:
        return StrToDate(text);
    case stTime:
        return StrToTime(text);
    case stDateTime:
        return StrToDateTime(text);
    default:
        return 0;
    }
}

// The same without an exception for the texts that do not convert, which a sort meets often.
bool tryConvert(TSortType kind, QStringView text, double &value, const TFormatSettings &settings)
{
    if (kind == stInteger) {
        qint32 number = 0;
        if (!TryStrToInt(text, number))
            return false;
        value = number;
        return true;
    }
    if (kind == stDateTime)
        return TryStrToDateTime(text, value, settings);
    try {
        switch (kind) {
        case stFloat:
            value = StrToFloat(text, settings);
            return true;
        case stDate:
            value = StrToDate(text, settings);
            return true;
        case stTime:
            value = StrToTime(text, settings);
            return true;
        default:
            return false;
        }
    } catch (const EConvertError &) {
        return false;
    }
}

// The rows lie scattered over the heap: each pass over them asks for a row's memory this many rows
// ahead.
constexpr std::size_t prefetchDistance = 16;

// A row's column as the fast sort compares it: small, so that the sort moves little memory.
struct SortKey
{
    double value;
    // 8 code units after the prefix common to the column, zero-padded: most pairs differ there.
    quint64 head[2];
    int row;
    bool converted;
};

// How many code units text begins with that reference begins with too, up to limit.
qsizetype sharedBeginning(QStringView reference, QStringView text, qsizetype limit)
{
    limit = std::min(limit, text.size());
    qsizetype same = 0;
    while (same < limit && reference[same] == text[same])
        ++same;
    return same;
}

void packHead(QStringView text, qsizetype from, quint64 (&head)[2])
{
    const char16_t *units = text.utf16();
    for (int word = 0; word < 2; ++word) {
        quint64 packed = 0;
        for (int unit = 0; unit < 4; ++unit) {
            const qsizetype at = from + word * 4 + unit;
            packed = (packed << 16) | (at < text.size() ? units[at] : 0u);
        }
        head[word] = packed;
    }
}

// The same order as compareTexts: the heads hold the first differing unit unless they are equal.
int compareKeyTexts(const SortKey &key1, const SortKey &key2, const std::vector<QStringView> &texts)
{
    for (int word = 0; word < 2; ++word) {
        if (key1.head[word] != key2.head[word])
            return key1.head[word] < key2.head[word] ? -1 : 1;
    }
    return compareTexts(texts[std::size_t(key1.row)], texts[std::size_t(key2.row)]);
}

// The positions of the values in their order, equal values keeping theirs: a stable radix sort
// on bits that order like the values. Without comparisons, it is the order CompareItems gives
// when every row converts, since the values are then finite and compare by their difference.
std::vector<int> valueOrder(const std::vector<SortKey> &keys, bool ascending)
{
    constexpr quint64 signBit = quint64(1) << 63;
    std::vector<std::pair<quint64, int>> sorted(keys.size());
    for (std::size_t row = 0; row < keys.size(); ++row) {
        const double value = keys[row].value + 0.0; // -0 and 0 are equal
        quint64 bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        bits = (bits & signBit) ? ~bits : bits | signBit;
        sorted[row] = { ascending ? bits : ~bits, int(row) };
    }
    std::vector<std::pair<quint64, int>> buffer(sorted.size());
    for (int shift = 0; shift < 64; shift += 8) {
        std::array<std::size_t, 257> starts {};
        for (const auto &entry : sorted)
            ++starts[((entry.first >> shift) & 0xFF) + 1];
        if (std::find(starts.begin(), starts.end(), sorted.size()) != starts.end())
            continue; // every value has the same byte here
        for (std::size_t digit = 0; digit < 256; ++digit)
            starts[digit + 1] += starts[digit];
        for (const auto &entry : sorted)
            buffer[starts[(entry.first >> shift) & 0xFF]++] = entry;
        sorted.swap(buffer);
    }
    std::vector<int> order(sorted.size());
    for (std::size_t position = 0; position < sorted.size(); ++position)
        order[position] = sorted[position].second;
    return order;
}

// work(half, firstRow, lastRow) over every row, in two halves at once when the rows are many:
// reading each row's text from wherever it lies in memory, and converting it, add up over a long
// list. The second thread only says whether its half is done; if not, this thread does that half
// again (a row done twice comes out the same), so an exception is only ever thrown on this thread.
template<typename Work>
void forRowsInTwoHalves(std::size_t count, const Work &work)
{
    constexpr std::size_t rowsWorthAThread = 16384;
    if (count < rowsWorthAThread) {
        work(0, std::size_t(0), count);
        return;
    }
    const std::size_t middle = count / 2;
    bool secondDone = false;
    std::thread second;
    try {
        second = std::thread([&] {
            try {
                work(1, middle, count);
                secondDone = true;
            } catch (...) {
                // left undone: redone below
            }
        });
    } catch (const std::system_error &) {
        work(0, std::size_t(0), count); // no thread to be had: all of it here
        return;
    }
    try {
        work(0, std::size_t(0), middle);
    } catch (...) {
        second.join();
        throw;
    }
    second.join();
    if (!secondDone)
        work(1, middle, count);
}

template<TSortType Kind>
qint32 sortBy(TListItem *item1, TListItem *item2, qint32 lParam)
{
    const SortParam param = unpackSortParam(lParam);
    return TListViewSort::CompareItems(item1, item2, param.column, Kind, param.ascending);
}

} // namespace

TListViewSort::TListViewSort(TListView *AListView, std::initializer_list<TSortType> ColumnTypes)
    : QObject(AListView),
      FListView(AListView),
      FColumnTypes(ColumnTypes),
      SortColumn(-1),
      Ascending(true)
{
    if (FListView)
        FListView->OnColumnClick = [this](TListView *sender, TListColumn *column) {
            ColumnClick(sender, column);
        };
}

TListViewSort::~TListViewSort()
{
    if (FListView)
        FListView->OnColumnClick = nullptr;
}

TSortType TListViewSort::GetColumnType(int Index) const
{
    if (Index >= 0 && std::size_t(Index) < FColumnTypes.size())
        return FColumnTypes[std::size_t(Index)];
    return stText;
}

qint32 TListViewSort::MakeSortParam(int column, bool ascending)
{
    return qint32((quint32(column) & 0xFFFFu) | (ascending ? 0x10000u : 0u));
}

qint32 TListViewSort::SortByText(TListItem *item1, TListItem *item2, qint32 lParam)
{
    return sortBy<stText>(item1, item2, lParam);
}

qint32 TListViewSort::SortByInteger(TListItem *item1, TListItem *item2, qint32 lParam)
{
    return sortBy<stInteger>(item1, item2, lParam);
}

qint32 TListViewSort::SortByFloat(TListItem *item1, TListItem *item2, qint32 lParam)
{
    return sortBy<stFloat>(item1, item2, lParam);
}

qint32 TListViewSort::SortByDate(TListItem *item1, TListItem *item2, qint32 lParam)
{
    return sortBy<stDate>(item1, item2, lParam);
}

qint32 TListViewSort::SortByTime(TListItem *item1, TListItem *item2, qint32 lParam)
{
    return sortBy<stTime>(item1, item2, lParam);
}

qint32 TListViewSort::SortByDateTime(TListItem *item1, TListItem *item2, qint32 lParam)
{
    return sortBy<stDateTime>(item1, item2, lParam);
}

TLVCompare TListViewSort::CompareProc(TSortType Kind)
{
    switch (Kind) {
    case stInteger:
        return SortByInteger;
    case stFloat:
        return SortByFloat;
    case stDate:
        return SortByDate;
    case stTime:
        return SortByTime;
    case stDateTime:
        return SortByDateTime;
    default:
        return SortByText;
    }
}

qint32 TListViewSort::CompareItems(TListItem *Item1, TListItem *Item2, int Column, TSortType Kind,
                                   bool Ascending)
{
    qint32 order;
    if (!Item1) {
        order = -1;
    } else if (!Item2) {
        order = 1;
    } else {
        const QString &text1 = Item1->ColumnText(Column);
        const QString &text2 = Item2->ColumnText(Column);
        if (!isConverted(Kind)) {
            order = compareTexts(text1, text2);
        } else {
            try {
                const double value1 = convert(Kind, text1);
                const double value2 = convert(Kind, text2);
                order = compareValues(Kind, value1, value2);
            } catch (const EConvertError &) {
                order = compareTexts(text1, text2);
            }
        }
    }
    return Ascending ? order : -order;
}

void TListViewSort::ColumnClick(TListView *Sender, TListColumn *Column)
{
    Q_UNUSED(Sender);
    if (!FListView || !Column)
        return;
    const int index = Column->Index();
    const TSortType kind = GetColumnType(index);
    Ascending = index == SortColumn ? !Ascending : true;
    try {
        SortListView(kind, MakeSortParam(index, Ascending));
    } catch (...) {
        SortColumn = index;
        FListView->SetSortIndicator(SortColumn, Ascending);
        throw;
    }
    SortColumn = index;
    FListView->SetSortIndicator(SortColumn, Ascending);
}

void TListViewSort::Sort()
{
    if (!FListView || SortColumn < 0 || SortColumn >= FListView->Columns().Count())
        return;
    SortListView(GetColumnType(SortColumn), MakeSortParam(SortColumn, Ascending));
    FListView->SetSortIndicator(SortColumn, Ascending);
}

void TListViewSort::SortListView(TSortType Kind, qint32 lParam)
{
    const SortParam param = unpackSortParam(lParam);
    const bool converted = isConverted(Kind);
    const TFormatSettings &settings = FormatSettings();
    const TListItems &items = FListView->Items();
    const std::size_t count = std::size_t(items.Count());
    // Most texts of a column begin alike (a folder's names, a year): the keys hold what follows.
    const QStringView firstText =
            count > 0 ? QStringView(items[0]->ColumnText(param.column)) : QStringView();
    std::array<qsizetype, 2> commonInHalves { firstText.size(), firstText.size() };
    std::vector<QStringView> texts(count);
    forRowsInTwoHalves(count, [&](int half, std::size_t firstRow, std::size_t lastRow) {
        qsizetype &common = commonInHalves[std::size_t(half)];
        for (std::size_t row = firstRow; row < lastRow; ++row) {
            if (row + prefetchDistance < lastRow)
                __builtin_prefetch(items[int(row + prefetchDistance)]);
            texts[row] = items[int(row)]->ColumnText(param.column);
            common = sharedBeginning(firstText, texts[row], common);
        }
    });
    const qsizetype common = std::min(commonInHalves[0], commonInHalves[1]);

    std::vector<SortKey> keys(count);
    forRowsInTwoHalves(count, [&](int, std::size_t firstRow, std::size_t lastRow) {
        for (std::size_t row = firstRow; row < lastRow; ++row) {
            if (row + prefetchDistance < lastRow)
                __builtin_prefetch(texts[row + prefetchDistance].data());
            SortKey &key = keys[row];
            key.row = int(row);
            key.value = 0;
            key.converted = converted && tryConvert(Kind, texts[row], key.value, settings);
        }
    });
    const bool allConverted = std::all_of(keys.begin(), keys.end(), [](const SortKey &key) {
        return key.converted && std::isfinite(key.value);
    });
    if (allConverted) {
        FListView->ReorderRows(valueOrder(keys, param.ascending));
        return;
    }
    // Texts are compared: their heads first.
    forRowsInTwoHalves(count, [&](int, std::size_t firstRow, std::size_t lastRow) {
        for (std::size_t row = firstRow; row < lastRow; ++row) {
            if (row + prefetchDistance < lastRow)
                __builtin_prefetch(texts[row + prefetchDistance].data());
            packHead(texts[row], common, keys[row].head);
        }
    });
    // std::stable_sort makes the same comparisons for the same results whatever it moves,
    // so this is the order CustomSort(CompareProc(Kind), lParam) gives, even where rows that
    // convert and rows that do not make the comparisons disagree with one another.
    std::stable_sort(keys.begin(), keys.end(), [&](const SortKey &key1, const SortKey &key2) {
        const int order = key1.converted && key2.converted
                ? compareValues(Kind, key1.value, key2.value)
                : compareKeyTexts(key1, key2, texts);
        return (param.ascending ? order : -order) < 0;
    });
    std::vector<int> order(count);
    for (std::size_t position = 0; position < count; ++position)
        order[position] = keys[position].row;
    FListView->ReorderRows(order);
}
