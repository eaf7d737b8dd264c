// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/ComCtrls.h"

#include <QObject>
#include <QtGlobal>

#include <initializer_list>
#include <vector>

// How a column's texts compare; any other byte value compares as text.
enum TSortType : quint8 {
    stText = 0,
    stInteger = 1,
    stFloat = 2,
    stDate = 3,
    stTime = 4,
    stDateTime = 5
};
static_assert(sizeof(TSortType) == 1, "a column kind is stored as one byte");

// Makes a report-style list view sortable by clicking its column headers: the first click on a
// column sorts ascending, the next ones toggle the direction. Owned by the list view.
class TListViewSort : public QObject
{
    Q_OBJECT

    TListView *FListView;
    std::vector<TSortType> FColumnTypes;

public:
    qint32 SortColumn; // -1 until a column is sorted
    bool Ascending;

    TListViewSort(TListView *AListView, std::initializer_list<TSortType> ColumnTypes);
    ~TListViewSort() override;

    TSortType GetColumnType(int Index) const;

    // Bits 0-15 the column, bits 16-31 1 when ascending.
    static qint32 MakeSortParam(int column, bool ascending);

    static qint32 SortByText(TListItem *item1, TListItem *item2, qint32 lParam);
    static qint32 SortByInteger(TListItem *item1, TListItem *item2, qint32 lParam);
    static qint32 SortByFloat(TListItem *item1, TListItem *item2, qint32 lParam);
    static qint32 SortByDate(TListItem *item1, TListItem *item2, qint32 lParam);
    static qint32 SortByTime(TListItem *item1, TListItem *item2, qint32 lParam);
    static qint32 SortByDateTime(TListItem *item1, TListItem *item2, qint32 lParam);
    // The comparison procedure for a kind of column.
    static TLVCompare CompareProc(TSortType Kind);

    // The order of two rows by a column's texts read as Kind; a text that does not convert
    // makes the pair compare as texts. A null item comes first.
    static qint32 CompareItems(TListItem *Item1, TListItem *Item2, int Column, TSortType Kind,
                               bool Ascending);

    void ColumnClick(TListView *Sender, TListColumn *Column);
    // Sorts again by the current column and direction, e.g. after a new listing.
    void Sort();

private:
    // The order CompareProc(Kind) gives, with each row's text converted once instead of at every
    // comparison.
    void SortListView(TSortType Kind, qint32 lParam);
};
