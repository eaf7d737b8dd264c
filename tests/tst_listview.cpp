// SPDX-License-Identifier: MIT
#include "toolkit/ComCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/SysUtils.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <climits>
#include <memory>

namespace {

// One OnSelectItem call reduced to plain values. The caption is copied as text and no item pointer
// is kept, so a recorded event can still be compared whatever happens to the item later.
struct SelectEvent
{
    QString caption;
    bool selected;
    bool operator==(const SelectEvent &other) const
    {
        return caption == other.caption && selected == other.selected;
    }
};

// QCOMPARE finds this overload by argument-dependent lookup and prints its text on a mismatch, so
// { "b.jpg", false } reads b.jpg:off. The string is heap-allocated and the test library frees it.
char *toString(const SelectEvent &event)
{
    return QTest::toString(event.caption
                           + (event.selected ? QLatin1String(":on") : QLatin1String(":off")));
}

// A report view with two columns, shown, with one row per caption; "|" separates the sub-items.
std::unique_ptr<TListView> makeList(const QStringList &rows)
{
    auto list = std::make_unique<TListView>();
    list->SetViewStyle(vsReport);
    list->Columns().Add(QStringLiteral("Nom du Cliché"));
    list->Columns().Add(QStringLiteral("Date"));
    // Two columns of 125 take 250 of the 300 pixels set below, so both can be clicked without
    // scrolling. viewStyleAndHeaders also expects the 125 again after a change of style.
    list->Columns()[0]->SetWidth(125);
    list->Columns()[1]->SetWidth(125);
    for (const QString &row : rows) {
        // Empty parts are kept: "a.jpg|1" gives a caption and one sub-item, "|1" an empty caption.
        // Even an empty row splits into one empty text, so first() has something to return.
        const QStringList texts = row.split(QLatin1Char('|'));
        TListItem *item = list->Items().Add();
        item->SetCaption(texts.first());
        for (const QString &text : texts.mid(1))
            item->SubItems().Add(text);
    }
    list->resize(300, 300);
    list->show();
    return list;
}

// Reads the item objects, not the model. Tests that also look at model()->index() thereby check
// the two sides separately.
QStringList captions(TListView &list)
{
    QStringList result;
    for (int row = 0; row < list.Items().Count(); ++row)
        result.append(list.Items()[row]->Caption());
    return result;
}

// The point is in viewport coordinates, so events that use it must go to list.viewport(), not to
// the list itself.
QPoint rowCenter(TListView &list, int row, int column = 0)
{
    return list.visualRect(list.model()->index(row, column)).center();
}

// Also in viewport coordinates, for header.viewport(). With two sections 125 wide and no
// scrolling, section 1 gives x = 125 + 62 = 187.
QPoint sectionCenter(const QHeaderView &header, int section)
{
    return { header.sectionViewportPosition(section) + header.sectionSize(section) / 2,
             header.height() / 2 };
}

// Only a negative lParam reverses the order; zero and positive values both sort ascending. Equal
// captions give 0 in either direction, which leaves their order to the sort.
int byCaption(TListItem *item1, TListItem *item2, qint32 lParam)
{
    const int order = QString::compare(item1->Caption(), item2->Caption());
    return lParam < 0 ? -order : order;
}

// Captions that share a first letter count as equal, so "a39" and "a36" give 0 and only a stable
// sort keeps them in place. The caption must not be empty, because at(0) needs a character.
int byFirstLetter(TListItem *item1, TListItem *item2, qint32)
{
    return item1->Caption().at(0).unicode() - item2->Caption().at(0).unicode();
}

// Filled by recordingParam. It lives outside the test because the comparison's signature has no
// room for a list to write to, and it keeps its content between data rows, so a test must clear it
// first.
QList<qint32> receivedParams;

// Hands 0 to byCaption instead of lParam, so the order stays ascending even when the recorded
// parameter is negative.
int recordingParam(TListItem *item1, TListItem *item2, qint32 lParam)
{
    receivedParams.append(lParam);
    return byCaption(item1, item2, 0);
}

// The number of comparisons that failingComparison still lets through. A test sets it just before
// sorting; left at 0, the first comparison throws.
int comparisonsBeforeError = 0;

int failingComparison(TListItem *item1, TListItem *item2, qint32)
{
    // The count drops before the check: starting from 10, ten calls succeed and the eleventh
    // reaches -1 and throws.
    if (--comparisonsBeforeError < 0)
        throw EConvertError(QStringLiteral("'x' n'est pas une date correcte"));
    // The successful calls ask for descending order, which differs from the rows' starting order,
    // so moves made before the error would show up in the test.
    return -byCaption(item1, item2, 0);
}

// Records, from its destructor, what the list view that owns it still holds.
class Watcher : public QObject
{
public:
    // The list becomes the QObject parent and therefore owns the watcher. The int behind rowsSeen
    // must outlive the list, because it is written during the list's destruction.
    Watcher(TListView *list, int *rowsSeen) : QObject(list), m_list(list), m_rowsSeen(rowsSeen) { }
    // Calls into the list while the list is being destroyed. That works only if the list deletes
    // its children while its rows and columns still exist; the child cleanup in QObject's own
    // destructor would come after they are gone.
    ~Watcher() override { *m_rowsSeen = m_list->Items().Count() + m_list->Columns().Count(); }

private:
    TListView *m_list;
    int *m_rowsSeen;
};

} // namespace

// Qt Test runs the private slots in the order of declaration, and a slot with a matching _data
// function once per data row. Most tests build a list with makeList, drive it through its API or
// simulated input, then compare the items, the model and the recorded events. A failing QCOMPARE
// or QVERIFY returns from the function it stands in, so the later lines of that function are
// skipped.
class TestListView : public QObject
{
    Q_OBJECT

private slots:
    void columnsShowCaptionsAndWidths();
    void cellsShowCaptionAndSubItems_data();
    void cellsShowCaptionAndSubItems();
    void viewStyleAndHeaders_data();
    void viewStyleAndHeaders();
    void addAndClear();
    void listingAnnouncesRowsOnce();
    void itemChangesReachTheView();
    void selectionEvents();
    void editingChangesTheCaptionOnly_data();
    void editingChangesTheCaptionOnly();
    void doubleClickNeverEdits_data();
    void doubleClickNeverEdits();
    void firstKeyAfterAListingSelectsTheFirstRow_data();
    void firstKeyAfterAListingSelectsTheFirstRow();
    void cutCellsShowTheirTextInATooltip_data();
    void cutCellsShowTheirTextInATooltip();
    void onlyTheCaptionIsEditable();
    void headerClickNamesTheColumn_data();
    void headerClickNamesTheColumn();
    void assigningAnEventReplacesTheHandler();
    void handlerErrorsEndInTheErrorBox_data();
    void handlerErrorsEndInTheErrorBox();
    void customSortOrdersStably_data();
    void customSortOrdersStably();
    void customSortPassesTheParameter_data();
    void customSortPassesTheParameter();
    void customSortKeepsTheSelection();
    void sortScrollsTheSelectionIntoView_data();
    void sortScrollsTheSelectionIntoView();
    void failingComparisonLeavesRowsWhole();
    void reorderRowsTakesOnlyAPermutation_data();
    void reorderRowsTakesOnlyAPermutation();
    void componentsGoFirstOnDestruction();
};

// The list is never shown and no events are processed, so captions and widths must reach the model
// and the header within the setters themselves.
void TestListView::columnsShowCaptionsAndWidths()
{
    TListView list;
    list.SetViewStyle(vsReport);
    TListColumn *name = list.Columns().Add(QStringLiteral("Nom du Cliché"));
    TListColumn *date = list.Columns().Add(QStringLiteral("Date"));
    name->SetWidth(125);
    date->SetWidth(80);

    QCOMPARE(list.Columns().Count(), 2);
    QCOMPARE(list.Columns()[1], date);
    QCOMPARE(date->Index(), 1);
    QCOMPARE(list.model()->columnCount(), 2);
    QCOMPARE(list.model()->headerData(0, Qt::Horizontal).toString(),
             QStringLiteral("Nom du Cliché"));
    QCOMPARE(list.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Date"));
    QCOMPARE(list.header()->sectionSize(0), 125);
    QCOMPARE(list.header()->sectionSize(1), 80);

    date->SetCaption(QStringLiteral("Prise le"));
    QCOMPARE(list.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Prise le"));
    // The opposite direction: a size changed on the header, as when a user drags a section edge,
    // must come back through Width().
    list.header()->resizeSection(1, 140);
    QCOMPARE(date->Width(), 140);
}

// The cells column holds three texts because the test adds a third column to the two from
// makeList. Missing sub-items are expected as empty text, and a sub-item beyond the last column is
// not shown.
void TestListView::cellsShowCaptionAndSubItems_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("cells");

    QTest::newRow("caption only") << "a.jpg" << QStringList { "a.jpg", "", "" };
    QTest::newRow("first sub-item only")
            << "a.jpg|12/03/2021" << QStringList { "a.jpg", "12/03/2021", "" };
    QTest::newRow("every sub-item")
            << "a.jpg|12/03/2021|x" << QStringList { "a.jpg", "12/03/2021", "x" };
    QTest::newRow("more sub-items than columns")
            << "a.jpg|1|2|3" << QStringList { "a.jpg", "1", "2" };
    QTest::newRow("empty caption") << "|1" << QStringList { "", "1", "" };
}

void TestListView::cellsShowCaptionAndSubItems()
{
    QFETCH(QString, row);
    QFETCH(QStringList, cells);

    auto list = makeList({ row });
    // The column is added after the row exists, so cells of a column that came later are covered
    // too.
    list->Columns().Add(QStringLiteral("Note"));
    QCoreApplication::processEvents();

    QCOMPARE(list->model()->rowCount(), 1);
    for (int column = 0; column < cells.size(); ++column)
        QCOMPARE(list->model()->index(0, column).data().toString(), cells[column]);
}

void TestListView::viewStyleAndHeaders_data()
{
    QTest::addColumn<TViewStyle>("style");
    QTest::addColumn<bool>("showHeaders");
    QTest::addColumn<bool>("headerVisible");
    QTest::addColumn<bool>("secondColumnVisible");

    QTest::newRow("report with headers") << vsReport << true << true << true;
    QTest::newRow("report without headers") << vsReport << false << false << true;
    // The style outranks the flag: in vsList the header stays hidden although showHeaders is true.
    QTest::newRow("list") << vsList << true << false << false;
}

void TestListView::viewStyleAndHeaders()
{
    QFETCH(TViewStyle, style);
    QFETCH(bool, showHeaders);
    QFETCH(bool, headerVisible);
    QFETCH(bool, secondColumnVisible);

    auto list = makeList({ "a.jpg|12/03/2021" });
    list->SetViewStyle(style);
    list->SetShowColumnHeaders(showHeaders);

    QCOMPARE(list->header()->isVisible(), headerVisible);
    QCOMPARE(!list->header()->isSectionHidden(1), secondColumnVisible);

    // Back in report style, the hidden section must regain its former width. QHeaderView reports 0
    // for a hidden section, so 125 shows both that it is visible and that the width was kept.
    list->SetViewStyle(vsReport);
    list->SetShowColumnHeaders(true);
    QVERIFY(list->header()->isVisible());
    QCOMPARE(list->header()->sectionSize(1), 125);
}

void TestListView::addAndClear()
{
    auto list = makeList({});
    for (int row = 0; row < 5; ++row)
        list->Items().Add()->SetCaption(QString::number(row));

    // The item side is right at once, while the model's row count is read only after events have
    // run, because new rows are announced later in one batch.
    QCOMPARE(list->Items().Count(), 5);
    QCOMPARE(list->Items()[3]->Caption(), QStringLiteral("3"));
    QCOMPARE(list->Items()[3]->Index(), 3);
    QCoreApplication::processEvents();
    QCOMPARE(list->model()->rowCount(), 5);

    // Clearing, unlike adding, must show in the model immediately: no events are processed before
    // the row count is read.
    list->Items().Clear();
    QCOMPARE(list->Items().Count(), 0);
    QCOMPARE(list->model()->rowCount(), 0);

    // Adding after a Clear() must schedule a fresh announcement, otherwise the model would stay at
    // zero rows.
    list->Items().Add()->SetCaption(QStringLiteral("après"));
    QCoreApplication::processEvents();
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("après"));
}

void TestListView::listingAnnouncesRowsOnce()
{
    auto list = makeList({});
    // The spies start after makeList, so nothing from building the columns is counted.
    QSignalSpy inserted(list->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);

    for (int row = 0; row < 1000; ++row) {
        TListItem *item = list->Items().Add();
        item->SetCaption(QStringLiteral("IMG_%1.jpg").arg(row));
        item->SubItems().Add(QStringLiteral("12/03/2021"));
    }
    // The loop above never returns to the event loop, so the thousand additions are still pending
    // here and this call delivers them together.
    QCoreApplication::processEvents();

    // One signal covers the whole listing. Its arguments are the parent, the first row and the
    // last row inclusive, hence 0 and 999 for 1000 rows.
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    QCOMPARE(inserted.first().at(2).toInt(), 999);
    // Captions and sub-items set before the rows are announced must not raise dataChanged, since
    // the view does not know those rows yet.
    QCOMPARE(changed.size(), 0);
    QCOMPARE(list->model()->index(999, 0).data().toString(), QStringLiteral("IMG_999.jpg"));
}

void TestListView::itemChangesReachTheView()
{
    auto list = makeList({ "a.jpg|1", "b.jpg" });
    // The rows have to be announced first. Changes to rows still pending raise no dataChanged, and
    // the count of four below would not be reached.
    QCoreApplication::processEvents();
    QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
    TListItem *item = list->Items()[1];

    item->SetCaption(QStringLiteral("c.jpg"));
    item->SubItems().Add(QStringLiteral("2"));
    QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("c.jpg"));
    QCOMPARE(list->model()->index(1, 1).data().toString(), QStringLiteral("2"));

    item->SubItems().Set(0, QStringLiteral("3"));
    QCOMPARE(item->SubItems()[0], QStringLiteral("3"));
    QCOMPARE(list->model()->index(1, 1).data().toString(), QStringLiteral("3"));

    item->SubItems().Clear();
    QCOMPARE(list->model()->index(1, 1).data().toString(), QString());
    // One signal for each of the four changes: the caption, the added sub-item, the replaced
    // sub-item and the cleared sub-items.
    QCOMPARE(changed.size(), 4);
    for (const QList<QVariant> &signal : std::as_const(changed))
        QCOMPARE(signal.at(0).toModelIndex().row(), 1);
}

void TestListView::selectionEvents()
{
    auto list = makeList({ "a.jpg", "b.jpg", "c.jpg" });
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    QList<SelectEvent> events;
    // The QCOMPARE inside the lambda returns from the lambda only. A wrong sender is still
    // recorded as a failure, but the test body goes on.
    list->OnSelectItem = [&](TListView *sender, TListItem *item, bool selected) {
        QCOMPARE(sender, list.get());
        events.append({ item->Caption(), selected });
    };

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCenter(*list, 0));
    QCOMPARE(events, (QList<SelectEvent> { { "a.jpg", true } }));
    QCOMPARE(list->Selected(), list->Items()[0]);

    events.clear();
    // The click lands in the second column and must still select the whole row. The old row's off
    // event comes before the new row's on event.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCenter(*list, 2, 1));
    QCOMPARE(events, (QList<SelectEvent> { { "a.jpg", false }, { "c.jpg", true } }));
    QCOMPARE(list->Selected(), list->Items()[2]);

    events.clear();
    // Three rows do not fill the 300 pixel high list, so a point 5 pixels above the bottom hits no
    // row and clears the selection.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(10, list->viewport()->height() - 5));
    QCOMPARE(events, (QList<SelectEvent> { { "c.jpg", false } }));
    QCOMPARE(list->Selected(), nullptr);

    events.clear();
    // A selection made from code must raise the same event as a click.
    list->SetSelected(list->Items()[1]);
    QCOMPARE(events, (QList<SelectEvent> { { "b.jpg", true } }));
    events.clear();
    // Clearing the rows must report the selected one as deselected while its item is still alive,
    // because the handler reads its caption.
    list->Items().Clear();
    QCOMPARE(events, (QList<SelectEvent> { { "b.jpg", false } }));
    QCOMPARE(list->Selected(), nullptr);
}

// Editing may start from either column, but it is the caption that must open and change in these
// four cases.
void TestListView::editingChangesTheCaptionOnly_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<int>("column");

    QTest::newRow("F2 on the caption") << true << 0;
    QTest::newRow("F2 with the date column current") << true << 1;
    QTest::newRow("second click on the selected caption") << false << 0;
    QTest::newRow("second click on the selected date") << false << 1;
}

void TestListView::editingChangesTheCaptionOnly()
{
    QFETCH(bool, byKey);
    QFETCH(int, column);

    auto list = makeList({ "a.jpg|01/02/2020", "b.jpg|03/04/2021" });
    list->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(list.get()));
    list->setFocus();
    const QModelIndex cell = list->model()->index(1, column);
    if (byKey) {
        list->setCurrentIndex(cell);
        QTest::keyClick(list.get(), Qt::Key_F2);
    } else {
        // The second click comes after the double-click time, as a user's slow click does.
        const QPoint center = list->visualRect(cell).center();
        // The first click only selects the row; it is a later click on the selected row that opens
        // the editor.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, center);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, center,
                          QApplication::doubleClickInterval() + 50);
    }
    // The macro keeps polling, because Qt starts an edit by click only after the double-click time
    // has passed without a second press.
    QTRY_VERIFY2(list->viewport()->findChild<QLineEdit *>(), "no editor opened");
    auto *editor = list->viewport()->findChild<QLineEdit *>();
    // Even when the date cell was current or clicked, the editor must hold the caption.
    QCOMPARE(editor->text(), QStringLiteral("b.jpg"));
    // With the old text selected, the first typed character replaces it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("vacances.jpg"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Polled again because the editor widget is removed through the event loop, not within the key
    // press.
    QTRY_VERIFY(!list->viewport()->findChild<QLineEdit *>());

    QCOMPARE(captions(*list), (QStringList { "a.jpg", "vacances.jpg" }));
    QCOMPARE(list->Items()[1]->SubItems()[0], QStringLiteral("03/04/2021"));
    QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("vacances.jpg"));
}

// The selected rows are the delicate cases: there, the first click of the double click is by
// itself one that would start an edit.
void TestListView::doubleClickNeverEdits_data()
{
    QTest::addColumn<bool>("alreadySelected");
    QTest::addColumn<int>("column");

    QTest::newRow("row not selected, caption") << false << 0;
    QTest::newRow("row not selected, date") << false << 1;
    QTest::newRow("selected row, caption") << true << 0;
    QTest::newRow("selected row, date") << true << 1;
}

void TestListView::doubleClickNeverEdits()
{
    QFETCH(bool, alreadySelected);
    QFETCH(int, column);

    auto list = makeList({ "a.jpg|01/02/2020", "b.jpg|03/04/2021" });
    list->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(list.get()));
    const QPoint center = rowCenter(*list, 1, column);
    if (alreadySelected) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, center);
        // Waits past the double-click time, so the next click begins a new double click instead of
        // completing one with this click.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
    }
    // A double click is a click followed by the double-click event.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, center);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, center);
    // A delayed edit started by the first click would have opened by the end of this wait, so
    // finding no editor afterwards means something.
    QTest::qWait(QApplication::doubleClickInterval() + 100);

    QVERIFY(!list->viewport()->findChild<QLineEdit *>());
    QCOMPARE(list->Selected(), list->Items()[1]);
    QCOMPARE(captions(*list), (QStringList { "a.jpg", "b.jpg" }));
}

void TestListView::firstKeyAfterAListingSelectsTheFirstRow_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Down") << int(Qt::Key_Down);
    QTest::newRow("Home") << int(Qt::Key_Home);
}

void TestListView::firstKeyAfterAListingSelectsTheFirstRow()
{
    QFETCH(int, key);

    auto list = makeList({ "a.jpg", "b.jpg", "c.jpg" });
    list->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(list.get()));
    list->setFocus();
    QCoreApplication::processEvents();
    // Listing rows must not select one of them.
    QCOMPARE(list->Selected(), nullptr);

    QTest::keyClick(list.get(), Qt::Key(key));
    // Down must land on row 0 as Home does. If the first row silently counted as current, Down
    // would move on to row 1.
    QCOMPARE(list->Selected(), list->Items()[0]);
    QTest::keyClick(list.get(), Qt::Key_Down);
    QCOMPARE(list->Selected(), list->Items()[1]);

    // The same after the rows are listed again.
    list->Items().Clear();
    for (const char *caption : { "d.jpg", "e.jpg" })
        list->Items().Add()->SetCaption(QString::fromLatin1(caption));
    // Lets the new rows be announced, so the key press meets a list that shows them.
    QCoreApplication::processEvents();
    QCOMPARE(list->Selected(), nullptr);
    QTest::keyClick(list.get(), Qt::Key(key));
    QCOMPARE(list->Selected(), list->Items()[0]);
}

void TestListView::cutCellsShowTheirTextInATooltip_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("tooltip");
    QTest::newRow("short name") << "a.jpg" << false;
    QTest::newRow("name wider than its column")
            << "une très longue légende de photo de vacances.jpg" << true;
}

void TestListView::cutCellsShowTheirTextInATooltip()
{
    QFETCH(QString, caption);
    QFETCH(bool, tooltip);

    auto list = makeList({ caption + "|01/02/2020" });
    list->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(list.get()));
    const QPoint at = rowCenter(*list, 0);
    // The help event is built by hand, with local and global positions, so the test need not hover
    // and wait for the tooltip delay.
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &help);

    // A tooltip is due only when the text does not fit: "a.jpg" fits into 125 pixels, the long
    // caption does not.
    QCOMPARE(QToolTip::isVisible(), tooltip);
    if (tooltip)
        QCOMPARE(QToolTip::text(), caption);
    // The tooltip belongs to the whole application, so it is dismissed here and not left to later
    // tests.
    QToolTip::hideText();
}

void TestListView::onlyTheCaptionIsEditable()
{
    auto list = makeList({ "a.jpg|01/02/2020" });
    QCoreApplication::processEvents();
    const QModelIndex date = list->model()->index(0, 1);

    QVERIFY(list->model()->flags(list->model()->index(0, 0)) & Qt::ItemIsEditable);
    QVERIFY(!(list->model()->flags(date) & Qt::ItemIsEditable));
    // The model itself must refuse the write; the missing editable flag only keeps views from
    // offering an editor.
    QVERIFY(!list->model()->setData(date, QStringLiteral("x")));
    QCOMPARE(list->Items()[0]->SubItems()[0], QStringLiteral("01/02/2020"));
}

void TestListView::headerClickNamesTheColumn_data()
{
    QTest::addColumn<int>("section");
    QTest::newRow("name") << 0;
    QTest::newRow("date") << 1;
}

void TestListView::headerClickNamesTheColumn()
{
    QFETCH(int, section);

    auto list = makeList({ "a.jpg|1" });
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    QList<TListColumn *> clicked;
    // The handler receives the column object, which is compared by pointer with Columns()[section]
    // below.
    list->OnColumnClick = [&](TListView *sender, TListColumn *column) {
        QCOMPARE(sender, list.get());
        clicked.append(column);
    };

    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {},
                      sectionCenter(*list->header(), section));

    QCOMPARE(clicked, (QList<TListColumn *> { list->Columns()[section] }));
    // A click that sorts nothing leaves the arrow where the last sort put it.
    QCOMPARE(list->header()->sortIndicatorSection(), -1);
    // False stands for descending, as the last check shows. With section 1 clicked, a header that
    // handled its own arrow would flip it to ascending; with section 0 it would move the arrow
    // there.
    list->SetSortIndicator(1, false);
    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {},
                      sectionCenter(*list->header(), section));
    QCOMPARE(list->header()->sortIndicatorSection(), 1);
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

void TestListView::assigningAnEventReplacesTheHandler()
{
    auto list = makeList({ "a.jpg|1" });
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    int first = 0;
    int second = 0;
    list->OnColumnClick = [&](TListView *, TListColumn *) { ++first; };
    // Assignment replaces the handler and does not add a second one, so first must stay at 0.
    list->OnColumnClick = [&](TListView *, TListColumn *) { ++second; };
    const QPoint date = sectionCenter(*list->header(), 1);

    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {}, date);
    QCOMPARE(first, 0);
    QCOMPARE(second, 1);

    // With the handler removed, a click must do nothing; calling an empty std::function would
    // throw.
    list->OnColumnClick = nullptr;
    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {}, date);
    QCOMPARE(second, 1);
}

void TestListView::handlerErrorsEndInTheErrorBox_data()
{
    QTest::addColumn<bool>("headerClick");
    QTest::newRow("column click") << true;
    QTest::newRow("row selection") << false;
}

void TestListView::handlerErrorsEndInTheErrorBox()
{
    QFETCH(bool, headerClick);

    auto list = makeList({ "a.jpg|1" });
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    QStringList boxes;
    // The presenter is set for the whole application and holds a reference to the local boxes, so
    // it has to be reset before this function ends.
    TApplication::SetErrorBoxPresenter(
            [&](const QString &, const QString &text) { boxes.append(text); });
    // The exception starts inside a handler called from Qt's event delivery. It has to be caught
    // before it travels back through Qt, which does not support exceptions passing through its
    // event handlers.
    const auto fail = [] {
        throw EConvertError(QStringLiteral("'x' n'est pas une date correcte"));
    };
    list->OnColumnClick = [&](TListView *, TListColumn *) { fail(); };
    list->OnSelectItem = [&](TListView *, TListItem *, bool) { fail(); };

    if (headerClick)
        QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {},
                          sectionCenter(*list->header(), 1));
    else
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCenter(*list, 0));
    TApplication::SetErrorBoxPresenter(nullptr);

    // Exactly one box is expected, and its text ends with a full stop that the thrown message does
    // not have.
    QCOMPARE(boxes, QStringList { QStringLiteral("'x' n'est pas une date correcte.") });
}

void TestListView::customSortOrdersStably_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("compare");
    QTest::addColumn<QStringList>("sorted");

    QTest::newRow("ascending") << QStringList { "c", "a", "b" } << 1
                               << QStringList { "a", "b", "c" };
    QTest::newRow("descending") << QStringList { "c", "a", "b" } << -1
                                << QStringList { "c", "b", "a" };
    // The rows start a39, b38, b37, a36, b35. The numbers fall while the letters alternate, so
    // sorting by the full caption instead of the first letter would give a different result from
    // grouped.
    QStringList mixed;
    QStringList grouped;
    for (int row = 0; row < 40; ++row)
        mixed.append(QString(row % 3 ? u'b' : u'a') + QString::number(39 - row));
    for (const QChar first : { u'a', u'b' }) {
        for (const QString &row : std::as_const(mixed)) {
            if (row.front() == first)
                grouped.append(row);
        }
    }
    // A compare value of 0 makes the test use byFirstLetter. Forty rows make it unlikely that an
    // unstable sort keeps equal rows in order by luck.
    QTest::newRow("equal rows keep their order") << mixed << 0 << grouped;
    QTest::newRow("one row") << QStringList { "a" } << 1 << QStringList { "a" };
    QTest::newRow("no row") << QStringList {} << 1 << QStringList {};
}

void TestListView::customSortOrdersStably()
{
    QFETCH(QStringList, rows);
    QFETCH(int, compare);
    QFETCH(QStringList, sorted);

    auto list = makeList(rows);
    // CustomSort must return true even for one row or none. No events run between makeList and the
    // sort, nor before the model is read below, so the sort has to cope with rows not yet
    // announced.
    QVERIFY(list->CustomSort(compare == 0 ? byFirstLetter : byCaption, compare));

    QCOMPARE(captions(*list), sorted);
    for (int row = 0; row < list->Items().Count(); ++row) {
        QCOMPARE(list->Items()[row]->Index(), row);
        QCOMPARE(list->model()->index(row, 0).data().toString(), sorted[row]);
    }
}

void TestListView::customSortPassesTheParameter_data()
{
    QTest::addColumn<qint32>("lParam");
    QTest::newRow("zero") << 0;
    // This value has bits above the lower sixteen: a parameter cut to 16 bits would arrive as 1.
    // The last two rows cover the ends of the 32-bit range.
    QTest::newRow("column and direction") << 0x10001;
    QTest::newRow("minus one") << -1;
    QTest::newRow("largest") << INT_MAX;
    QTest::newRow("smallest") << INT_MIN;
}

void TestListView::customSortPassesTheParameter()
{
    QFETCH(qint32, lParam);

    auto list = makeList({ "c", "a", "b", "d" });
    receivedParams.clear();
    list->CustomSort(recordingParam, lParam);

    // Without this check the loop below would pass even if the comparison had never been called.
    QVERIFY(!receivedParams.isEmpty());
    for (qint32 received : std::as_const(receivedParams))
        QCOMPARE(received, lParam);
    QCOMPARE(captions(*list), (QStringList { "a", "b", "c", "d" }));
}

void TestListView::customSortKeepsTheSelection()
{
    auto list = makeList({ "c|3", "a|1", "d|4", "b|2" });
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCenter(*list, 2, 1));
    TListItem *chosen = list->Items()[2];
    QCOMPARE(list->Selected(), chosen);
    int events = 0;
    // Installed after the click, so only events raised by the sort are counted.
    list->OnSelectItem = [&](TListView *, TListItem *, bool) { ++events; };

    list->CustomSort(byCaption, 1);

    QCOMPARE(captions(*list), (QStringList { "a", "b", "c", "d" }));
    // The same item object must remain selected, now at row 3. The sort moves whole items and does
    // not exchange texts between them.
    QCOMPARE(list->Selected(), chosen);
    QCOMPARE(chosen->Index(), 3);
    // The current index and the selection model are separate states in Qt, and both must follow
    // the item to its new row.
    QCOMPARE(list->currentIndex().row(), 3);
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), 3);
    // The selected item has not changed, so moving its row must not raise OnSelectItem.
    QCOMPARE(events, 0);
}

void TestListView::sortScrollsTheSelectionIntoView_data()
{
    QTest::addColumn<int>("selectedRow");
    QTest::newRow("top row goes to the bottom") << 0;
    QTest::newRow("bottom row goes to the top") << 199;
}

void TestListView::sortScrollsTheSelectionIntoView()
{
    QFETCH(int, selectedRow);

    QStringList rows;
    // Padding to three digits makes text order agree with number order, so "007" comes before
    // "010".
    for (int row = 0; row < 200; ++row)
        rows.append(QStringLiteral("%1").arg(row, 3, 10, QLatin1Char('0')));
    auto list = makeList(rows);
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    list->SetSelected(list->Items()[selectedRow]);
    list->scrollTo(list->model()->index(selectedRow, 0));
    TListItem *chosen = list->Selected();

    // Sorting descending mirrors the rows: row r moves to 199 - r, so the selected row jumps from
    // one end to the other and out of the visible part unless the list scrolls after it.
    list->CustomSort(byCaption, -1);

    QCOMPARE(list->Selected(), chosen);
    QCOMPARE(chosen->Index(), 199 - selectedRow);
    const QRect shown = list->visualRect(list->model()->index(chosen->Index(), 0));
    QVERIFY2(list->viewport()->rect().contains(shown), "the selected row is out of view");
    // Shows that keyboard movement starts from the item's new row: from row 0, Down goes to row 1;
    // from row 199 it stays there, hence the qMin.
    QTest::keyClick(list.get(), Qt::Key_Down);
    QCOMPARE(list->Selected()->Index(), qMin(chosen->Index() + 1, 199));
}

void TestListView::failingComparisonLeavesRowsWhole()
{
    const QStringList rows { "e", "b", "a", "d", "c", "g", "f", "h" };
    auto list = makeList(rows);
    QCoreApplication::processEvents();
    list->SetSelected(list->Items()[3]);
    // Ten comparisons succeed, so the sort is under way when the error comes. Should it finish
    // within ten, the throw check below fails.
    comparisonsBeforeError = 10;

    // Errors from a comparison reach the caller of CustomSort, unlike those from event handlers,
    // which end in the error box.
    QVERIFY_THROWS_EXCEPTION(EConvertError, list->CustomSort(failingComparison, 0));

    // The rows must stand exactly as before the failed sort, in the items as well as in the model,
    // with the same item selected.
    QCOMPARE(captions(*list), rows);
    for (int row = 0; row < rows.size(); ++row) {
        QCOMPARE(list->Items()[row]->Index(), row);
        QCOMPARE(list->model()->index(row, 0).data().toString(), rows[row]);
    }
    QCOMPARE(list->Selected(), list->Items()[3]);
}

// An empty result marks an order that ReorderRows must reject with an exception.
void TestListView::reorderRowsTakesOnlyAPermutation_data()
{
    QTest::addColumn<std::vector<int>>("order");
    QTest::addColumn<QStringList>("result");

    // Entry i of the order names the old row that goes to row i: 2, 0, 1 gives c, a, b. Read the
    // other way round, it would give b, c, a, so this case fixes the direction.
    QTest::newRow("rotation") << std::vector<int> { 2, 0, 1 } << QStringList { "c", "a", "b" };
    QTest::newRow("same order") << std::vector<int> { 0, 1, 2 } << QStringList { "a", "b", "c" };
    QTest::newRow("too short") << std::vector<int> { 1, 0 } << QStringList();
    QTest::newRow("row twice") << std::vector<int> { 0, 0, 1 } << QStringList();
    QTest::newRow("row past the end") << std::vector<int> { 0, 1, 3 } << QStringList();
    QTest::newRow("negative row") << std::vector<int> { 0, -1, 2 } << QStringList();
}

void TestListView::reorderRowsTakesOnlyAPermutation()
{
    QFETCH(std::vector<int>, order);
    QFETCH(QStringList, result);

    auto list = makeList({ "a", "b", "c" });
    if (result.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(Exception, list->ReorderRows(order));
        // After a rejected order the old rows are expected, so the check has to come before any
        // row is moved.
        result = QStringList { "a", "b", "c" };
    } else {
        list->ReorderRows(order);
    }
    QCoreApplication::processEvents();

    QCOMPARE(captions(*list), result);
    for (int row = 0; row < result.size(); ++row) {
        QCOMPARE(list->Items()[row]->Index(), row);
        QCOMPARE(list->model()->index(row, 0).data().toString(), result[row]);
    }
}

void TestListView::componentsGoFirstOnDestruction()
{
    auto list = makeList({ "a.jpg", "b.jpg", "c.jpg" });
    // A count cannot be negative, so -1 remaining at the end would mean that the watcher never
    // wrote its result.
    int seen = -1;
    // The list owns the watcher, so nothing here deletes it. QPointer turns null once the object
    // is gone, which the test checks without touching freed memory.
    QPointer<Watcher> watcher = new Watcher(list.get(), &seen);

    list.reset();

    QVERIFY(watcher.isNull());
    // Three rows and the two columns from makeList must still have been there when the watcher was
    // destroyed.
    QCOMPARE(seen, 3 + 2);
}

// Generates main() with an application object and runs the slots. The moc output is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestListView)
#include "tst_listview.moc"
