// SPDX-License-Identifier: MIT
#include "toolkit/ComCtrls.h"

#include "toolkit/Forms.h"
#include "toolkit/SysUtils.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QToolTip>

#include <algorithm>
#include <new>
#include <numeric>

// The rows as Qt's view sees them. Rows added since the last announcement stay hidden
// from the view until it next needs them, so that a listing costs one signal, not one per row.
class TListModel : public QAbstractTableModel
{
public:
    // The view is the parent object and the references point at its members, so the model reads
    // the live columns and rows.
    TListModel(TListView &view, TListItems &items)
        : QAbstractTableModel(&view), m_view(view), m_items(items)
    {
    }

    // Gives the announced count, not the number of items: Qt requires the count to change only
    // between a begin and an end call, and rows are added without either.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_announced;
    }

    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // Without columns the captions still show, as in the plain list style.
        return parent.isValid() ? 0 : std::max(1, m_view.Columns().Count());
    }

    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override
    {
        return !parent.isValid() && m_announced > 0;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        if (role == Qt::DisplayRole || (role == Qt::EditRole && index.column() == 0))
            return m_items[index.row()]->ColumnText(index.column());
        return QVariant();
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || index.column() != 0 || role != Qt::EditRole)
            return false;
        // SetCaption reports the change by way of Changed, ItemChanged and RowChanged, which emits
        // dataChanged, so nothing is emitted here.
        m_items[index.row()]->SetCaption(value.toString());
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
        if (index.column() == 0)
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // With no columns added, columnCount still says 1; the section check keeps that lone
        // column from indexing an empty list.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole
            || section >= m_view.Columns().Count())
            return QVariant();
        return m_view.Columns()[section]->Caption();
    }

    // With 5 rows announced and 8 present, rows 5 to 7 are inserted. When nothing is new no signal
    // goes out, so repeated calls do nothing.
    void Announce()
    {
        const int count = m_items.Count();
        if (count <= m_announced)
            return;
        beginInsertRows(QModelIndex(), m_announced, count - 1);
        m_announced = count;
        endInsertRows();
    }

    // Runs change between the two reset signals and then takes the row count afresh, so the view
    // keeps no index to a row that change destroyed.
    template<class Change>
    void Reset(Change change)
    {
        beginResetModel();
        change();
        m_announced = m_items.Count();
        endResetModel();
    }

    void RowChanged(int row)
    {
        // The view does not know an unannounced row yet and will read its current text once
        // Announce inserts it.
        if (row < m_announced)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }

    void ColumnAdded(int column)
    {
        // columnCount never falls below 1, so for the view the first column was already there and
        // only its header text is new.
        if (column == 0) {
            emit headerDataChanged(Qt::Horizontal, 0, 0);
            return;
        }
        beginInsertColumns(QModelIndex(), column, column);
        endInsertColumns();
    }

    void ColumnChanged(int column) { emit headerDataChanged(Qt::Horizontal, column, column); }

    // newRows[r] is the row's position after the move; `move` puts the rows there.
    template<class Move>
    void Reorder(const std::vector<int> &newRows, Move move)
    {
        // On this signal the view turns what it must keep, such as the selection, into persistent
        // indexes, so it has to come before the move.
        emit layoutAboutToBeChanged(QList<QPersistentModelIndex>(), VerticalSortHint);
        move();
        // These still carry the old row numbers although the rows have moved. If row 2 went to the
        // top, newRows[2] is 0 and an index on row 2 becomes one on row 0.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &old : before)
            after.append(index(newRows[std::size_t(old.row())], old.column()));
        changePersistentIndexList(before, after);
        emit layoutChanged(QList<QPersistentModelIndex>(), VerticalSortHint);
    }

private:
    TListView &m_view;
    TListItems &m_items;
    // Rows the view knows of; those from this number to Count() - 1 exist but wait for Announce.
    int m_announced = 0;
};

TListColumn::TListColumn(TListView &view, int index, const QString &caption)
    : m_view(view), m_index(index), m_caption(caption)
{
}

void TListColumn::SetCaption(const QString &caption)
{
    m_caption = caption;
    m_view.ColumnChanged(*this);
}

void TListColumn::SetWidth(int width)
{
    m_width = width;
    m_view.ColumnChanged(*this);
}

TListColumn *TListColumns::Add(const QString &caption)
{
    // The index is counted before the new column joins the list. unique_ptr keeps the column at
    // its address while the vector grows, so the returned pointer stays valid.
    m_columns.push_back(std::make_unique<TListColumn>(m_view, Count(), caption));
    TListColumn &column = *m_columns.back();
    m_view.ColumnAdded(column);
    return &column;
}

int TListSubItems::Add(const QString &text)
{
    m_strings.push_back(text);
    // The change climbs from the sub-items to the item, the view and the model, which signals the
    // row if it is announced.
    m_item.Changed();
    return Count() - 1;
}

void TListSubItems::Set(int index, const QString &text)
{
    // The index must already exist; only Add makes the row longer.
    m_strings[index] = text;
    m_item.Changed();
}

void TListSubItems::Clear()
{
    m_strings.clear();
    m_item.Changed();
}

TListItem::TListItem(TListItems &owner, int index)
    : m_owner(owner), m_index(index), m_subItems(*this)
{
}

void TListItem::SetCaption(const QString &caption)
{
    m_caption = caption;
    Changed();
}

// Column 0 is the caption and column 2 is sub-item 1. The result is a reference, so a missing
// sub-item needs a static empty string that outlives the call.
const QString &TListItem::ColumnText(int column) const
{
    static const QString none;
    if (column == 0)
        return m_caption;
    const int subItem = column - 1;
    return subItem >= 0 && subItem < m_subItems.Count() ? m_subItems[subItem] : none;
}

void TListItem::Changed()
{
    m_owner.m_view.ItemChanged(*this);
}

struct TListItems::RowBlock
{
    static constexpr std::size_t Capacity = 256;
    // Raw bytes with a row's alignment: a new block holds no rows until Add builds them in it, and
    // FreeRows has to destroy them by hand.
    alignas(TListItem) unsigned char storage[Capacity * sizeof(TListItem)];

    void *Place(std::size_t index) { return storage + index * sizeof(TListItem); }
    TListItem *Row(std::size_t index)
    {
        // The rows were built over these bytes by placement new, and launder makes the pointer to
        // the bytes usable as a pointer to the row.
        return std::launder(reinterpret_cast<TListItem *>(Place(index)));
    }
};

TListItems::TListItems(TListView &view) : m_view(view) { }

TListItems::~TListItems()
{
    // The blocks hold plain bytes, so releasing them alone would run no row's destructor.
    FreeRows();
}

TListItem *TListItems::Add()
{
    // The 257th row starts a second block. Blocks are never resized, so a pointer to a row holds
    // until FreeRows.
    if (m_blocks.empty() || m_usedInLastBlock == RowBlock::Capacity) {
        m_blocks.push_back(std::unique_ptr<RowBlock>(
                new RowBlock)); // left uninitialised: rows are built in it
        m_usedInLastBlock = 0;
    }
    auto *item = new (m_blocks.back()->Place(m_usedInLastBlock)) TListItem(*this, Count());
    ++m_usedInLastBlock; // counted at once: FreeRows frees it even if it never reaches the list
    m_items.push_back(item);
    m_view.RowsAdded();
    return item;
}

void TListItems::FreeRows()
{
    m_items.clear();
    for (std::size_t block = 0; block < m_blocks.size(); ++block) {
        // Only the last block can be partly filled: 300 rows are 256 in the first and 44 in the
        // second.
        const std::size_t used =
                block + 1 == m_blocks.size() ? m_usedInLastBlock : RowBlock::Capacity;
        for (std::size_t index = 0; index < used; ++index)
            m_blocks[block]->Row(index)->~TListItem();
    }
    m_blocks.clear();
    m_usedInLastBlock = 0;
}

void TListItems::Clear()
{
    // Goes through the view, which drops its selection and resets the model around the freeing.
    m_view.ClearRows();
}

TListView::TListView(QWidget *parent)
    : QTreeView(parent),
      m_columns(*this),
      m_items(*this),
      m_model(new TListModel(*this, m_items)),
      m_slowClickEdit(new QTimer(this))
{
    // This also creates the selection model, so the connection to selectionModel() further down
    // has to come after it.
    setModel(m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setSortingEnabled(false);
    // As in the desktop's list control: F2, or a slow second click; a double-click never edits.
    setEditTriggers(EditKeyPressed);
    m_slowClickEdit->setSingleShot(true);
    connect(m_slowClickEdit, &QTimer::timeout, this, [this] {
        // The selection may be gone by the time the timer fires.
        if (m_selected)
            edit(m_model->index(m_selected->Index(), 0));
    });

    header()->setSectionsClickable(true);
    header()->setSectionsMovable(false);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(header(), &QHeaderView::sectionClicked, this, &TListView::HeaderClicked);
    // The header flips its arrow on every click; only a sort may move it.
    connect(header(), &QHeaderView::sortIndicatorChanged, this, [this] {
        // Setting the arrow back raises this signal again; the comparison then finds nothing to
        // correct and ends the exchange.
        if (header()->sortIndicatorSection() != m_sortIndicatorColumn
            || header()->sortIndicatorOrder() != m_sortIndicatorOrder)
            header()->setSortIndicator(m_sortIndicatorColumn, m_sortIndicatorOrder);
    });
    connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // Only widths of the report style are kept: the plain list stretches its last section, and
        // a section being hidden reports size 0.
        if (m_viewStyle == vsReport && size > 0 && section < m_columns.Count())
            m_columns[section]->m_width = size;
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TListView::SelectionChanged);
    ApplyViewStyle();

    // Taken last, so that the destructor can tell the children made here from components added
    // later.
    m_ownChildren = children();
}

TListView::~TListView()
{
    // Components given to this list view go first, while it is whole: their destructors may use it.
    QList<QPointer<QObject>> components;
    // A copy, since deleting children changes the live list. A QPointer turns null if one
    // component's destructor deletes another, and deleting null does nothing.
    const QObjectList children = this->children();
    for (QObject *child : children) {
        if (!child->isWidgetType() && !m_ownChildren.contains(child) && child != selectionModel()
            && child != itemDelegate())
            components.append(child);
    }
    for (const QPointer<QObject> &component : std::as_const(components))
        delete component.data();

    OnColumnClick = nullptr;
    OnSelectItem = nullptr;
    // Taking the model away below must not call back into this class.
    disconnect(header(), nullptr, this, nullptr);
    disconnect(selectionModel(), nullptr, this, nullptr);
    // The model reads the rows, which go before Qt's part of the view.
    setModel(nullptr);
    // As a mere child, the model would live on until the QObject base is destroyed, after m_items.
    // Deleting it here also discards an announcement still queued on it.
    delete m_model;
}

void TListView::SetViewStyle(TViewStyle style)
{
    m_viewStyle = style;
    ApplyViewStyle();
}

void TListView::SetShowColumnHeaders(bool show)
{
    m_showColumnHeaders = show;
    ApplyViewStyle();
}

void TListView::ApplyViewStyle()
{
    const bool report = m_viewStyle == vsReport;
    setHeaderHidden(!report || !m_showColumnHeaders);
    // The plain list shows the captions alone, across the whole width.
    header()->setStretchLastSection(!report);
    // Starts at 1 because the caption column shows in both styles.
    for (int column = 1; column < m_model->columnCount(); ++column)
        header()->setSectionHidden(column, !report);
    if (report) {
        for (int column = 0; column < m_columns.Count(); ++column)
            header()->resizeSection(column, m_columns[column]->Width());
    }
}

TListItem *TListView::Selected()
{
    return m_selected;
}

// m_selected is not set here: the selection model's signal reaches SelectionChanged, which updates
// it and calls OnSelectItem.
void TListView::SetSelected(TListItem *item)
{
    if (!item) {
        selectionModel()->clearSelection();
        return;
    }
    // An unannounced row has no valid index in the model, so a row just added could not be
    // selected without this.
    AnnounceRows();
    selectionModel()->setCurrentIndex(m_model->index(item->Index(), 0),
                                      QItemSelectionModel::ClearAndSelect
                                              | QItemSelectionModel::Rows);
}

bool TListView::CustomSort(TLVCompare compare, qint32 lParam)
{
    // Sorts positions, not the rows themselves, so the list is untouched while compare runs.
    // Captions C, A, B give the order 1, 2, 0. As std::stable_sort requires, compare must order
    // the items consistently.
    const auto &items = m_items.m_items;
    std::vector<int> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return compare(items[std::size_t(a)], items[std::size_t(b)], lParam) < 0;
    });
    ReorderRows(order);
    return true;
}

void TListView::ReorderRows(const std::vector<int> &order)
{
    auto &items = m_items.m_items;
    // The inverse of order: 1, 2, 0 gives 2, 0, 1. A row still at -1 has not been placed, which is
    // how a repeated row is caught.
    std::vector<int> newRows(items.size(), -1);
    if (order.size() != items.size())
        throw Exception(QStringLiteral("Index de liste hors limites (%1)").arg(order.size()));
    // Equal sizes, rows in range and no repeats together prove a permutation. All of it is checked
    // before the first change, so a throw leaves the rows as they were.
    for (std::size_t position = 0; position < order.size(); ++position) {
        const int row = order[position];
        if (row < 0 || std::size_t(row) >= items.size() || newRows[std::size_t(row)] >= 0)
            throw Exception(QStringLiteral("Index de liste hors limites (%1)").arg(row));
        newRows[std::size_t(row)] = int(position);
    }
    // Reorder makes indexes for the new positions, and the model has valid ones only for announced
    // rows.
    AnnounceRows();
    std::vector<TListItem *> sorted;
    // Reserved beforehand, so that filling it cannot run out of memory between the two layout
    // signals.
    sorted.reserve(items.size());
    m_model->Reorder(newRows, [&] {
        for (int row : order)
            sorted.push_back(items[std::size_t(row)]);
        // Only the pointers trade places and m_index is renumbered; the rows stay where they are
        // in memory, so m_selected still points at the same item.
        items.swap(sorted);
        constexpr std::size_t rowDistance = 16; // once sorted, they lie in no order in memory
        for (std::size_t position = 0; position < items.size(); ++position) {
            if (position + rowDistance < items.size())
                __builtin_prefetch(items[position + rowDistance], 1);
            items[position]->m_index = int(position);
        }
    });
    if (m_selected)
        scrollTo(m_model->index(m_selected->Index(), 0));
}

void TListView::SetSortIndicator(int column, bool ascending)
{
    // Stored before the header is told, because the handler of its signal compares against these
    // two and would put the old arrow back.
    m_sortIndicatorColumn = column;
    m_sortIndicatorOrder = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
    header()->setSortIndicator(m_sortIndicatorColumn, m_sortIndicatorOrder);
}

void TListView::AnnounceRows()
{
    m_model->Announce();
}

void TListView::ClearRows()
{
    // Done while the rows still exist, so that OnSelectItem gets a live item for the row being
    // unselected.
    SetSelected(nullptr);
    m_model->Reset([this] { m_items.FreeRows(); });
    // That handler may have selected a row again, and a model reset clears the selection without
    // selectionChanged, so the pointer is dropped here.
    m_selected = nullptr;
}

void TListView::RowsAdded()
{
    if (m_announceQueued)
        return;
    m_announceQueued = true;
    // Runs once control is back in the event loop; rows added until then find the flag set and
    // share this call. An earlier AnnounceRows leaves it nothing to do.
    QMetaObject::invokeMethod(
            m_model,
            [this] {
                // Cleared before announcing, so that rows added from then on queue a call of their
                // own.
                m_announceQueued = false;
                AnnounceRows();
            },
            Qt::QueuedConnection);
}

void TListView::ColumnAdded(TListColumn &column)
{
    m_model->ColumnAdded(column.Index());
    header()->resizeSection(column.Index(), column.Width());
    ApplyViewStyle();
}

void TListView::ColumnChanged(const TListColumn &column)
{
    m_model->ColumnChanged(column.Index());
    header()->resizeSection(column.Index(), column.Width());
}

void TListView::ItemChanged(const TListItem &item)
{
    m_model->RowChanged(item.Index());
}

void TListView::HeaderClicked(int section)
{
    // The single section shown when there are no columns has no TListColumn to pass on.
    if (section >= m_columns.Count() || !OnColumnClick)
        return;
    // A copy: the handler may replace the event while it runs.
    const auto handler = OnColumnClick;
    TApplication::Guard([&] { handler(this, m_columns[section]); });
}

void TListView::SelectionChanged()
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    TListItem *now = selected.isEmpty() ? nullptr : m_items[selected.first().row()];
    TListItem *before = m_selected;
    if (now == before)
        return;
    // Updated before either handler runs, so Selected() gives the new row even in the call about
    // the old one.
    m_selected = now;
    const auto handler = OnSelectItem;
    if (handler && before)
        TApplication::Guard([&] { handler(this, before, false); });
    if (handler && now)
        TApplication::Guard([&] { handler(this, now, true); });
}

bool TListView::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event)
{
    return QTreeView::edit(index.sibling(index.row(), 0), trigger, event);
}

void TListView::mousePressEvent(QMouseEvent *event)
{
    m_slowClickEdit->stop();
    const QModelIndex pressed = indexAt(event->position().toPoint());
    // Judged before Qt handles the press, which may select the row: only a row that was selected
    // beforehand can start a slow click.
    m_pressOnSelectedRow = event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier
            && pressed.isValid() && m_selected && m_selected->Index() == pressed.row();
    // A click beside every row unselects, as in the desktop's list control.
    if (!pressed.isValid())
        selectionModel()->clearSelection();
    QTreeView::mousePressEvent(event);
}

void TListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex released = indexAt(event->position().toPoint());
    const bool slowClick = m_pressOnSelectedRow && released.isValid() && m_selected
            && m_selected->Index() == released.row();
    m_pressOnSelectedRow = false;
    QTreeView::mouseReleaseEvent(event);
    // Waits out the double-click time; a second press within it stops the timer.
    if (slowClick)
        m_slowClickEdit->start(QApplication::doubleClickInterval());
}

void TListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    m_slowClickEdit->stop();
    // Keeps the release that ends the double-click from starting an edit.
    m_pressOnSelectedRow = false;
    QTreeView::mouseDoubleClickEvent(event);
}

void TListView::keyPressEvent(QKeyEvent *event)
{
    // Right after a listing the cursor rests on the first row unselected: the first Down or Home
    // selects it.
    const bool down = event->key() == Qt::Key_Down || event->key() == Qt::Key_Home;
    if (down && event->modifiers() == Qt::NoModifier && !m_selected && m_items.Count() > 0) {
        SetSelected(m_items[0]);
        scrollTo(m_model->index(0, 0));
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

bool TListView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QTreeView::viewportEvent(event);
    const auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex cell = indexAt(help->pos());
    const QString text = cell.isValid() ? cell.data().toString() : QString();
    if (text.isEmpty() || !IsCut(cell)) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(), text, viewport(), visualRect(cell));
    return true;
}

bool TListView::IsCut(const QModelIndex &cell) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(cell);
    // Compares the width the delegate asks for with the cell's: text needing 120 pixels in a cell
    // of 90 is cut.
    return itemDelegateForIndex(cell)->sizeHint(option, cell).width() > option.rect.width();
}
