// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QTreeView>
#include <QVarLengthArray>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class TListItem;
class TListItems;
class TListModel;
class TListView;

enum TViewStyle { vsList, vsReport };

// The classic list control's comparison: negative, zero or positive; lParam is passed unchanged.
using TLVCompare = int (*)(TListItem *item1, TListItem *item2, qint32 lParam);

// A column of the report view: its header caption and width in pixels.
class TListColumn
{
public:
    TListColumn(TListView &view, int index, const QString &caption);

    QString Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    int Width() const { return m_width; }
    void SetWidth(int width);
    int Index() const { return m_index; }

private:
    friend class TListView;

    TListView &m_view;
    int m_index;
    QString m_caption;
    int m_width = 50;
};

class TListColumns
{
public:
    explicit TListColumns(TListView &view) : m_view(view) { }

    TListColumn *Add(const QString &caption = QString());
    int Count() const { return int(m_columns.size()); }
    TListColumn *operator[](int index) const { return m_columns.at(index).get(); }

private:
    TListView &m_view;
    std::vector<std::unique_ptr<TListColumn>> m_columns;
};

// The texts of a row's columns after the first; a change shows in the view.
class TListSubItems
{
public:
    explicit TListSubItems(TListItem &item) : m_item(item) { }

    int Add(const QString &text);
    void Set(int index, const QString &text);
    void Clear();
    int Count() const { return int(m_strings.size()); }
    const QString &operator[](int index) const { return m_strings.at(index); }

private:
    TListItem &m_item;
    QVarLengthArray<QString, 1>
            m_strings; // a photo row's one sub-item needs no allocation of its own
};

class TListItem
{
public:
    explicit TListItem(TListItems &owner, int index);
    TListItem(const TListItem &) = delete;
    TListItem &operator=(const TListItem &) = delete;

    const QString &Caption() const { return m_caption; }
    void SetCaption(const QString &caption);
    TListSubItems &SubItems() { return m_subItems; }
    const TListSubItems &SubItems() const { return m_subItems; }
    // The row's position in its list, which a sort changes.
    int Index() const { return m_index; }

    // The text shown in a column: the caption, a sub-item, or empty when the row has none.
    const QString &ColumnText(int column) const;

private:
    friend class TListSubItems;
    friend class TListView;
    void Changed();

    TListItems &m_owner;
    int m_index;
    QString m_caption;
    TListSubItems m_subItems;
};

class TListItems
{
public:
    explicit TListItems(TListView &view);
    ~TListItems();
    TListItems(const TListItems &) = delete;
    TListItems &operator=(const TListItems &) = delete;

    TListItem *Add();
    void Clear();
    int Count() const { return int(m_items.size()); }
    TListItem *operator[](int index) const { return m_items.at(index); }

private:
    friend class TListItem;
    friend class TListView;

    // Rows are made in blocks: a listing of a hundred thousand rows asks for a few hundred blocks
    // rather than for each row, and a clear frees the rows in the order they lie in memory.
    struct RowBlock;
    void FreeRows();

    TListView &m_view;
    std::vector<TListItem *> m_items; // in the list's order
    std::vector<std::unique_ptr<RowBlock>> m_blocks;
    std::size_t m_usedInLastBlock = 0;
};

// The report-style list control: rows with a caption and sub-items under column headers,
// one selected row at most, captions editable in place. Rows are cheap: a listing of
// 100,000 files adds them without a signal per row.
class TListView : public QTreeView
{
    Q_OBJECT
public:
    explicit TListView(QWidget *parent = nullptr);
    ~TListView() override;

    TListColumns &Columns() { return m_columns; }
    TListItems &Items() { return m_items; }

    TViewStyle ViewStyle() const { return m_viewStyle; }
    void SetViewStyle(TViewStyle style);
    bool ShowColumnHeaders() const { return m_showColumnHeaders; }
    void SetShowColumnHeaders(bool show);

    // The selected row, or nullptr.
    TListItem *Selected();
    void SetSelected(TListItem *item);

    // Reorders the rows by a stable sort (std::stable_sort) on compare's results; the selected
    // item stays selected. An error from compare leaves the rows in their order before the call.
    bool CustomSort(TLVCompare compare, qint32 lParam);
    // Moves the rows at once: order[i] is the current position of the row that goes to position i.
    // Throws when order is not a permutation of the rows. The selected item stays selected and in
    // view.
    void ReorderRows(const std::vector<int> &order);

    // The header's arrow: the column the rows are sorted by and the direction. Only a sort sets it,
    // a header click alone does not.
    void SetSortIndicator(int column, bool ascending);

    std::function<void(TListView *sender, TListColumn *column)> OnColumnClick;
    // When a row becomes selected (true) or stops being selected (false): the old row first.
    std::function<void(TListView *sender, TListItem *item, bool selected)> OnSelectItem;

    using QTreeView::edit;

protected:
    // Editing a row always edits its caption, whichever column was clicked.
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // A cell whose text is cut shows it whole in a tooltip.
    bool viewportEvent(QEvent *event) override;

private:
    friend class TListColumn;
    friend class TListColumns;
    friend class TListItems;
    friend class TListItem;

    void AnnounceRows();
    void ClearRows();
    void ColumnAdded(TListColumn &column);
    void ColumnChanged(const TListColumn &column);
    void ItemChanged(const TListItem &item);
    void RowsAdded();
    void ApplyViewStyle();
    void HeaderClicked(int section);
    void SelectionChanged();
    bool IsCut(const QModelIndex &cell) const;

    TListColumns m_columns;
    TListItems m_items;
    TListModel *m_model;
    TViewStyle m_viewStyle = vsList;
    bool m_showColumnHeaders = true;
    TListItem *m_selected = nullptr;
    bool m_announceQueued = false;
    // A click on the row already selected edits it once the double-click time has passed.
    QTimer *m_slowClickEdit;
    bool m_pressOnSelectedRow = false;
    int m_sortIndicatorColumn = -1;
    Qt::SortOrder m_sortIndicatorOrder = Qt::AscendingOrder;
    QList<QObject *> m_ownChildren;
};
