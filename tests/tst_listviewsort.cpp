// SPDX-License-Identifier: MIT
#include "components/ListViewSort.h"
#include "toolkit/DateTime.h"

#include <QHeaderView>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <random>

namespace {

// A report view with the given columns; each row is "caption|sub-item|...", and a row
// without "|" has no sub-item at all.
std::unique_ptr<TListView> makeList(const QStringList &rows, int columns = 2)
{
    // A row of "a|" gets one empty sub-item, while "a" gets none, because the split then yields
    // only the caption. The tests need both forms to tell an empty text from a missing one.
    auto list = std::make_unique<TListView>();
    list->SetViewStyle(vsReport);
    for (int column = 0; column < columns; ++column)
        list->Columns().Add(QStringLiteral("Colonne %1").arg(column));
    for (const QString &row : rows) {
        const QStringList texts = row.split(QLatin1Char('|'));
        TListItem *item = list->Items().Add();
        item->SetCaption(texts.first());
        for (const QString &text : texts.mid(1))
            item->SubItems().Add(text);
    }
    return list;
}

// Reads the rows in their present order through ColumnText, which also serves column 0, the
// caption. A row without the sub-item comes back as an empty text, so the expected lists show ""
// for it.
QStringList columnTexts(TListView &list, int column)
{
    QStringList texts;
    for (int row = 0; row < list.Items().Count(); ++row)
        texts.append(list.Items()[row]->ColumnText(column));
    return texts;
}

// Puts the given texts into column 1 and unique captions into column 0. The test is isNull, not
// isEmpty: "" becomes "r0|", a sub-item that is empty, while QString() becomes "r0", a row with no
// sub-item.
QStringList rowsOf(const QStringList &column1)
{
    QStringList rows;
    for (int row = 0; row < column1.size(); ++row)
        rows.append(QStringLiteral("r%1").arg(row)
                    + (column1[row].isNull() ? QString() : "|" + column1[row]));
    return rows;
}

// Calls the sorter's handler directly, so the header gets no mouse event and does not change its
// arrow by itself. What sortIndicator reports afterwards is the sorter's doing.
void click(TListViewSort &sorter, TListView &list, int column)
{
    sorter.ColumnClick(&list, list.Columns()[column]);
}

// The header's arrow as (column, ascending); column -1 when it shows none.
QPair<int, bool> sortIndicator(TListView &list)
{
    const QHeaderView *header = list.header();
    return { header->sortIndicatorSection(), header->sortIndicatorOrder() == Qt::AscendingOrder };
}

// Replaces the shared format settings as a whole. The date, time and decimal comma texts in the
// tables below are written for these settings and would convert differently, or not at all, under
// others.
void useFrenchFormats()
{
    FormatSettings() = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
}

} // namespace

// Qt Test runs each private slot as a test, except init, which it calls before each test and each
// data row, and the slots ending in _data, which fill the table for the slot of the same name.
class TestListViewSort : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sortParamLayout_data();
    void sortParamLayout();
    void sortParamUnpacking_data();
    void sortParamUnpacking();
    void compareItems_data();
    void compareItems();
    void columnSortsByItsKind_data();
    void columnSortsByItsKind();
    void dateTimeColumnSortsByTime_data();
    void dateTimeColumnSortsByTime();
    void clicksToggleTheDirection();
    void headerClickShowsTheSorterArrow();
    void sortUsesTheStoredColumnAndDirection();
    void sortWithoutAValidColumnDoesNothing_data();
    void sortWithoutAValidColumnDoesNothing();
    void sorterWithoutListViewOrColumnDoesNothing();
    void destructorClearsTheColumnClickEvent_data();
    void destructorClearsTheColumnClickEvent();
    void newSorterReplacesTheOld();
    void listViewDeletesItsSorters();
    void fastSortEqualsCompareItems_data();
    void fastSortEqualsCompareItems();
};

void TestListViewSort::init()
{
    // Needed before each data row, since dateTimeColumnSortsByTime switches the shared settings to
    // American ones and does not put them back.
    useFrenchFormats();
}

void TestListViewSort::sortParamLayout_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<qint32>("param");

    // The low 16 bits hold the column and the bit above them means ascending: column 1 ascending
    // is 0x10000 + 1 = 0x10001. Column 0xFFFF is therefore the largest that fits without spilling
    // into the direction.
    QTest::newRow("first column ascending") << 0 << true << 0x10000;
    QTest::newRow("first column descending") << 0 << false << 0;
    QTest::newRow("second column ascending") << 1 << true << 0x10001;
    QTest::newRow("last possible column descending") << 0xFFFF << false << 0xFFFF;
    QTest::newRow("last possible column ascending") << 0xFFFF << true << 0x1FFFF;
}

void TestListViewSort::sortParamLayout()
{
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(qint32, param);

    QCOMPARE(TListViewSort::MakeSortParam(column, ascending), param);
}

void TestListViewSort::sortParamUnpacking_data()
{
    QTest::addColumn<qint32>("param");
    QTest::addColumn<int>("order");

    // Row 1 is "a" with sub-item "2", row 2 is "b" with sub-item "1".
    QTest::newRow("captions ascending") << 0x10000 << -1;
    QTest::newRow("captions descending") << 0 << 1;
    QTest::newRow("sub-items ascending") << 0x10001 << 1;
    QTest::newRow("sub-items descending") << 1 << -1;
    // The high half is 0x7FFF and the low half 1, so this is column 1 ascending: "2" against "1"
    // gives 1. Testing only for the value 0x10000 would read it as descending.
    QTest::newRow("any non-zero high half is ascending") << 0x7FFF0001 << 1;
    // As a signed number this is negative, yet its high half is not zero, so captions sort
    // ascending and "a" before "b" gives -1. A check for "greater than zero" would turn the result
    // round.
    QTest::newRow("sign bit alone is ascending") << qint32(0x80000000u) << -1;
    // Neither row has that column, so both texts are empty and equal. The number must be taken as
    // 65535, not as -1.
    QTest::newRow("column 0xFFFF is missing in both rows") << 0x1FFFF << 0;
}

void TestListViewSort::sortParamUnpacking()
{
    QFETCH(qint32, param);
    QFETCH(int, order);

    auto list = makeList({ "a|2", "b|1" });
    const int result = TListViewSort::SortByText(list->Items()[0], list->Items()[1], param);

    // A comparison promises only the sign of its result, not its size, so the result is reduced to
    // -1, 0 or 1 before it is checked.
    QCOMPARE((result > 0) - (result < 0), order);
}

void TestListViewSort::compareItems_data()
{
    QTest::addColumn<QString>("row1");
    QTest::addColumn<QString>("row2");
    QTest::addColumn<int>("column");
    // The kind travels as an int so that a row can also carry 9, which is none of the named sort
    // types.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<int>("order");

    QTest::newRow("upper case before lower case") << "B"
                                                  << "a" << 0 << int(stText) << true << -1;
    QTest::newRow("shorter prefix first") << "ab"
                                          << "abc" << 0 << int(stText) << true << -1;
    QTest::newRow("same texts") << "x|1"
                                << "x|1" << 1 << int(stText) << true << 0;
    QTest::newRow("descending turns the order") << "B"
                                                << "a" << 0 << int(stText) << false << 1;
    // The first row has no sub-item and counts as "", which comes before "x". The next case asks
    // for column 2, which neither row has, and gets a tie.
    QTest::newRow("missing sub-item is empty") << "a"
                                               << "b|x" << 1 << int(stText) << true << -1;
    QTest::newRow("both sub-items missing") << "a"
                                            << "b" << 2 << int(stText) << true << 0;
    QTest::newRow("integers by value") << "a|9"
                                       << "b|10" << 1 << int(stInteger) << true << -1;
    // Subtracting the values would overflow here: 2147483647 - (-1) does not fit in 32 bits and
    // could come out negative. The next case does the same in the other direction, so the
    // comparison has to work without a difference.
    QTest::newRow("largest integer after minus one") << "a|2147483647"
                                                     << "b|-1" << 1 << int(stInteger) << true << 1;
    QTest::newRow("smallest integer before largest")
            << "a|-2147483648"
            << "b|2147483647" << 1 << int(stInteger) << true << -1;
    // One text that does not convert is enough to compare the pair as text: "9" comes after "10x"
    // because '9' is greater than '1', although 9 is less than 10.
    QTest::newRow("non-integer compares as text") << "a|9"
                                                  << "b|10x" << 1 << int(stInteger) << true << 1;
    QTest::newRow("floats with decimal comma") << "a|2,5"
                                               << "b|10" << 1 << int(stFloat) << true << -1;
    QTest::newRow("float against a word") << "a|x"
                                          << "b|1" << 1 << int(stFloat) << true << 1;
    // Read day first, this is 2 January against 1 February, so the first row comes first. Month
    // first, or compared as text, the answer would be the opposite.
    QTest::newRow("dates day first") << "a|02/01/2020"
                                     << "b|01/02/2020" << 1 << int(stDate) << true << -1;
    QTest::newRow("times by hour") << "a|9:00:00"
                                   << "b|10:00:00" << 1 << int(stTime) << true << -1;
    QTest::newRow("date and time across a year")
            << "a|31/12/2019 23:59:59"
            << "b|01/01/2020 00:00:00" << 1 << int(stDateTime) << true << -1;
    // A date without a time counts as midnight of that day, so these two differ as texts but tie
    // as moments.
    QTest::newRow("same instant") << "a|01/01/2020 00:00:00"
                                  << "b|01/01/2020" << 1 << int(stDateTime) << true << 0;
    // The empty text is no date, so the pair is compared as text, where any non-empty text comes
    // after the empty one.
    QTest::newRow("date against empty compares as text")
            << "a|01/01/2020"
            << "b|" << 1 << int(stDateTime) << true << 1;
    QTest::newRow("kind byte 9 compares as text") << "a|9"
                                                  << "b|10" << 1 << 9 << true << 1;
    QTest::newRow("captions as integers") << "9"
                                          << "10" << 0 << int(stInteger) << false << 1;
}

void TestListViewSort::compareItems()
{
    QFETCH(QString, row1);
    QFETCH(QString, row2);
    QFETCH(int, column);
    QFETCH(int, kind);
    QFETCH(bool, ascending);
    QFETCH(int, order);

    auto list = makeList({ row1, row2 });
    const int result = TListViewSort::CompareItems(list->Items()[0], list->Items()[1], column,
                                                   TSortType(kind), ascending);
    QCOMPARE((result > 0) - (result < 0), order);
    // Swapping the rows must exactly turn the sign, and a tie must stay a tie. A sort relies on
    // this, and checking it here covers each case in both directions.
    const int swapped = TListViewSort::CompareItems(list->Items()[1], list->Items()[0], column,
                                                    TSortType(kind), ascending);
    QCOMPARE((swapped > 0) - (swapped < 0), -order);
}

void TestListViewSort::columnSortsByItsKind_data()
{
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("sorted");

    QTest::newRow("text is case-sensitive")
            << QList<int> { stText, stText } << QStringList { "b", "B", "a", "A", "ab" }
            << QStringList { "A", "B", "a", "ab", "b" };
    // Only one kind is given, so column 1 has none of its own and falls back to text. There '-'
    // comes before the digits, and "100" comes before "9".
    QTest::newRow("column beyond the kinds as text")
            << QList<int> { stText } << QStringList { "9", "10", "100", "-1" }
            << QStringList { "-1", "10", "100", "9" };
    QTest::newRow("kind byte 9 as text")
            << QList<int> { stText, 9 } << QStringList { "9", "10", "100", "-1" }
            << QStringList { "-1", "10", "100", "9" };
    QTest::newRow("integers by value")
            << QList<int> { stText, stInteger } << QStringList { "9", "10", "-1", "100" }
            << QStringList { "-1", "9", "10", "100" };
    QTest::newRow("largest integer last")
            << QList<int> { stText, stInteger } << QStringList { "-1", "2147483647", "0" }
            << QStringList { "-1", "0", "2147483647" };
    // Numbers compare by value with each other and as text with the rest. These texts are chosen
    // so that both rules agree on one order: as text, the empty one comes before each number and
    // the words come after them.
    QTest::newRow("integers among words and blanks")
            << QList<int> { stText, stInteger } << QStringList { "10", "abc", "9", "", "-3", "x7" }
            << QStringList { "", "-3", "9", "10", "abc", "x7" };
    // The null strings become rows without a sub-item, which sort like empty texts and so come
    // before "a".
    QTest::newRow("missing sub-items first")
            << QList<int> { stText, stText } << QStringList { "b", QString(), "a", QString() }
            << QStringList { "", "", "a", "b" };
    QTest::newRow("floats with decimal comma")
            << QList<int> { stText, stFloat } << QStringList { "2,5", "10", "-0,5", "1e3" }
            << QStringList { "-0,5", "2,5", "10", "1e3" };
    QTest::newRow("dates day first") << QList<int> { stText, stDate }
                                     << QStringList { "02/01/2020", "01/02/2020", "31/12/2019" }
                                     << QStringList { "31/12/2019", "02/01/2020", "01/02/2020" };
    QTest::newRow("times by hour")
            << QList<int> { stText, stTime } << QStringList { "9:00:00", "10:00:00", "08:30:00" }
            << QStringList { "08:30:00", "9:00:00", "10:00:00" };
}

void TestListViewSort::columnSortsByItsKind()
{
    QFETCH(QList<int>, kinds);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, sorted);

    auto list = makeList(rowsOf(texts));
    // The length of a braced list is fixed in the source, so each number of kinds needs its own
    // call. The list view is the sorter's parent and deletes it, which is why the plain pointer is
    // not freed here.
    auto *sorter = kinds.size() == 1
            ? new TListViewSort(list.get(), { TSortType(kinds[0]) })
            : new TListViewSort(list.get(), { TSortType(kinds[0]), TSortType(kinds[1]) });
    QCOMPARE(sorter->GetColumnType(1), kinds.size() == 1 ? stText : TSortType(kinds[1]));

    // The first click on a column that is not the current one sorts it ascending, whatever its
    // kind.
    click(*sorter, *list, 1);

    QCOMPARE(columnTexts(*list, 1), sorted);
    QCOMPARE(sorter->SortColumn, 1);
    QVERIFY(sorter->Ascending);
}

void TestListViewSort::dateTimeColumnSortsByTime_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::newRow("French, 24 hours") << QLocale(QLocale::French, QLocale::France);
    QTest::newRow("American, AM and PM") << QLocale(QLocale::English, QLocale::UnitedStates);
}

void TestListViewSort::dateTimeColumnSortsByTime()
{
    QFETCH(QLocale, locale);
    // Must come before the texts are made below, because DateToStr and TimeToStr write with these
    // settings and the sorter has to read the texts back with the same ones.
    FormatSettings() = TFormatSettings::FromLocale(locale);

    // 2 November and 11 February change places if day and month are mixed up. 0:15 and 12:00 are
    // the hours a 12-hour clock writes as 12, and 4 March appears three times, so that the time of
    // day decides. No moment occurs twice.
    const QList<TDateTime> moments {
        EncodeDateTime(2021, 3, 4, 13, 5, 0),    EncodeDateTime(2020, 12, 25, 9, 0, 0),
        EncodeDateTime(2021, 3, 4, 9, 30, 0),    EncodeDateTime(2021, 11, 2, 0, 15, 0),
        EncodeDateTime(2019, 1, 10, 23, 59, 59), EncodeDateTime(2021, 3, 4, 12, 0, 0),
        EncodeDateTime(2021, 2, 11, 10, 0, 0),
    };
    QStringList texts;
    for (TDateTime moment : moments)
        texts.append(DateToStr(moment) + " " + TimeToStr(moment));
    QList<TDateTime> chronological = moments;
    std::sort(chronological.begin(), chronological.end());
    QStringList expected;
    for (TDateTime moment : std::as_const(chronological))
        expected.append(texts[moments.indexOf(moment)]);
    QStringList alphabetical = texts;
    alphabetical.sort();
    // If the texts happened to sort alphabetically into the same order, a sorter that ignored the
    // kind would pass as well.
    QVERIFY2(alphabetical != expected, "the fixture must tell dates from texts");

    auto list = makeList(rowsOf(texts));
    auto *sorter = new TListViewSort(list.get(), { stText, stDateTime });
    click(*sorter, *list, 1);
    QCOMPARE(columnTexts(*list, 1), expected);

    click(*sorter, *list, 1);
    // Descending is the exact reverse only because there are no ties; equal rows would not have to
    // change places.
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(columnTexts(*list, 1), expected);
}

void TestListViewSort::clicksToggleTheDirection()
{
    auto list = makeList({ "b|2", "c|3", "a|1" });
    // Declared after the list, so it is destroyed first and leaves its parent in time. The other
    // way round, the list would delete an object that lives on the stack.
    TListViewSort sorter(list.get(), { stText, stInteger });
    QCOMPARE(sorter.SortColumn, -1);
    QVERIFY(sorter.Ascending);

    QVERIFY(list->header()->isSortIndicatorShown());
    // The constructor turns the arrow on but gives it no column, so none is drawn until the first
    // sort.
    QCOMPARE(list->header()->sortIndicatorSection(), -1);

    const QList<QStringList> expected { { "1", "2", "3" }, { "3", "2", "1" }, { "1", "2", "3" } };
    for (const QStringList &order : expected) {
        click(sorter, *list, 1);
        QCOMPARE(columnTexts(*list, 1), order);
        QCOMPARE(sorter.SortColumn, 1);
        QCOMPARE(sorter.Ascending, order.first() == "1");
        QCOMPARE(sortIndicator(*list), qMakePair(1, sorter.Ascending));
    }

    // The three clicks above end ascending, so this one makes column 1 descending. The click on
    // column 0 must then start ascending again instead of carrying that direction over or toggling
    // it.
    click(sorter, *list, 1);
    click(sorter, *list, 0);
    QCOMPARE(columnTexts(*list, 0), (QStringList { "a", "b", "c" }));
    QCOMPARE(sorter.SortColumn, 0);
    QVERIFY(sorter.Ascending);
    QCOMPARE(sortIndicator(*list), qMakePair(0, true));
}

// The arrow follows the sorter through a real click on the header, which flips it on its own.
void TestListViewSort::headerClickShowsTheSorterArrow()
{
    auto list = makeList({ "b|2", "c|3", "a|1" });
    list->resize(300, 200);
    list->show();
    // The click needs a visible window whose header has been laid out, as its sections have no
    // reliable position before that.
    QVERIFY(QTest::qWaitForWindowExposed(list.get()));
    QHeaderView *header = list->header();
    const QPoint dateHeader(header->sectionViewportPosition(1) + 10, header->height() / 2);

    // Without a sorter, a real click must leave the header without an arrow.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, dateHeader);
    QCOMPARE(sortIndicator(*list), qMakePair(-1, true));

    TListViewSort sorter(list.get(), { stText, stInteger });
    // Here the header's own reaction and the sorter's handler both act on the arrow. It has to end
    // up showing the sorter's column and direction, on the first click and on the reversing one
    // alike.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, dateHeader);
    QCOMPARE(columnTexts(*list, 1), (QStringList { "1", "2", "3" }));
    QCOMPARE(sortIndicator(*list), qMakePair(1, true));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, dateHeader);
    QCOMPARE(columnTexts(*list, 1), (QStringList { "3", "2", "1" }));
    QCOMPARE(sortIndicator(*list), qMakePair(1, false));
}

void TestListViewSort::sortUsesTheStoredColumnAndDirection()
{
    auto list = makeList({ "b|2", "c|30", "a|1" });
    TListViewSort sorter(list.get(), { stText, stInteger });
    sorter.SortColumn = 1;
    sorter.Ascending = false;

    // Sort takes both fields as they are and does not toggle the direction, unlike a click. The
    // later click on the same column starts from the stored false and turns it to true.
    sorter.Sort();
    QCOMPARE(columnTexts(*list, 1), (QStringList { "30", "2", "1" }));
    QCOMPARE(sorter.SortColumn, 1);
    QVERIFY(!sorter.Ascending);
    QCOMPARE(sortIndicator(*list), qMakePair(1, false));

    click(sorter, *list, 1);
    QCOMPARE(columnTexts(*list, 1), (QStringList { "1", "2", "30" }));
    QVERIFY(sorter.Ascending);
}

void TestListViewSort::sortWithoutAValidColumnDoesNothing_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("sortColumn");

    QTest::newRow("no column sorted yet") << 2 << -1;
    // The rows still have a second text here, but the view has only one column. What counts is the
    // number of columns in the view, not the sub-items of the rows.
    QTest::newRow("one column past the last") << 1 << 1;
    QTest::newRow("far past the last") << 2 << 7;
}

void TestListViewSort::sortWithoutAValidColumnDoesNothing()
{
    QFETCH(int, columns);
    QFETCH(int, sortColumn);

    const QStringList rows { "c|3", "a|1", "b|2" };
    auto list = makeList(rows, columns);
    TListViewSort sorter(list.get(), { stText, stInteger });
    sorter.SortColumn = sortColumn;
    sorter.Ascending = false;

    sorter.Sort();

    QCOMPARE(columnTexts(*list, 0), (QStringList { "c", "a", "b" }));
    QCOMPARE(list->header()->sortIndicatorSection(), -1);
    // The fields keep the values they were given: Sort neither corrects an unusable column nor
    // resets the direction.
    QCOMPARE(sorter.SortColumn, sortColumn);
    QVERIFY(!sorter.Ascending);
}

void TestListViewSort::sorterWithoutListViewOrColumnDoesNothing()
{
    auto list = makeList({ "b", "a" });
    TListViewSort detached(nullptr, { stText });
    QCOMPARE(detached.parent(), nullptr);
    // A sorter made without a list view ignores the one passed with the event, so even a valid
    // list and column change nothing.
    detached.ColumnClick(list.get(), list->Columns()[0]);
    detached.SortColumn = 0;
    detached.Sort();

    TListViewSort attached(list.get(), { stText });
    // The null column has to be caught before its index is used. SortColumn stays at -1, so the
    // click is not remembered either.
    attached.ColumnClick(list.get(), nullptr);

    QCOMPARE(columnTexts(*list, 0), (QStringList { "b", "a" }));
    QCOMPARE(attached.SortColumn, -1);
}

void TestListViewSort::destructorClearsTheColumnClickEvent_data()
{
    QTest::addColumn<bool>("replacedAfterwards");
    QTest::newRow("the sorter's own handler") << false;
    QTest::newRow("a handler assigned after the sorter") << true;
}

void TestListViewSort::destructorClearsTheColumnClickEvent()
{
    QFETCH(bool, replacedAfterwards);

    auto list = makeList({ "a" });
    auto *sorter = new TListViewSort(list.get(), { stText });
    QVERIFY(list->OnColumnClick);
    // The destructor clears the event without asking whose handler is in it, so a handler assigned
    // later is lost together with the sorter.
    if (replacedAfterwards)
        list->OnColumnClick = [](TListView *, TListColumn *) {};

    delete sorter;

    QVERIFY(!list->OnColumnClick);
}

void TestListViewSort::newSorterReplacesTheOld()
{
    auto list = makeList({ "b|1", "a|2" });
    auto *older = new TListViewSort(list.get(), { stText, stInteger });
    auto *newer = new TListViewSort(list.get(), { stText, stInteger });

    // The event holds a single handler, and each constructor puts in its own, so only the sorter
    // made last hears the click. The older one stays a child of the list and is not deleted.
    list->OnColumnClick(list.get(), list->Columns()[1]);

    QCOMPARE(older->SortColumn, -1);
    QCOMPARE(newer->SortColumn, 1);
    QCOMPARE(older->parent(), list.get());
}

void TestListViewSort::listViewDeletesItsSorters()
{
    auto list = makeList({ "b|1", "a|2" });
    // A QPointer becomes null when its object is destroyed, so it shows the deletion without
    // touching freed memory.
    QPointer<TListViewSort> first = new TListViewSort(list.get(), { stText });
    QPointer<TListViewSort> second = new TListViewSort(list.get(), { stText, stInteger });

    // The sorters' destructors run while the list itself is being destroyed, although they clear
    // an event that belongs to the list.
    list.reset();

    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
}

void TestListViewSort::fastSortEqualsCompareItems_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("pool");
    QTest::addColumn<bool>("someMissing");
    QTest::addColumn<int>("rowCount");

    // Every kind of text, with repeats, so that converted and unconverted rows meet.
    const QStringList mixed {
        "12",
        "-7",
        " 42 ",
        "2147483647",
        "-2147483648",
        "2147483648",
        "007",
        "3,5",
        "-0,25",
        "1e3",
        "3.5",
        "10",
        "",
        "abc",
        "Zèbre",
        "zèbre",
        "02/01/2020",
        "01/02/2020",
        "31/12/1999",
        "29/02/2021",
        "9:00:00",
        "23:59:59",
        "09:00",
        "25:00:00",
        "01/01/2020 13:45:00",
        "01/01/2020 09:05:00",
        "31/12/2019 23:59:59",
        "01/01/2020",
        "1",
        "+5",
        "-",
    };
    const QList<QPair<const char *, int>> kinds {
        { "text", stText }, { "integer", stInteger }, { "float", stFloat },
        { "date", stDate }, { "time", stTime },       { "date and time", stDateTime },
        { "byte 9", 9 }
    };
    for (const auto &[name, kind] : kinds) {
        QTest::addRow("%s ascending", name) << kind << true << mixed << true << 400;
        QTest::addRow("%s descending", name) << kind << false << mixed << true << 400;
    }

    // Texts that agree far beyond their shared beginning, and code units above the surrogates.
    QStringList prefixed;
    // The ending with QChar(0) differs from "0001.jpg" only by length, so a comparison that stops
    // at a zero would miss it. U+FFFF is above the surrogates as a code unit but below a character
    // made of two of them as a code point, so the two ways of comparing disagree.
    for (const QString &end :
         { QString("0001.jpg"), QString("0001.JPG"), QString("00010.jpg"), QString("0001.jpg0"),
           QString("0001.jpg") + QChar(0), QString("0002.jpg"), QString(), QString("é"),
           QString(QChar(0xFFFF)), QString::fromUtf8("\xF0\x9F\x98\x80"), QString("12") })
        prefixed.append("IMG_2021_" + end);
    QTest::newRow("shared prefix, text ascending")
            << int(stText) << true << prefixed << false << 400;
    QTest::newRow("shared prefix, text descending")
            << int(stText) << false << prefixed << false << 400;
    // None of these texts is an integer, so the whole column has to fall back to text.
    QTest::newRow("shared prefix, integer ascending")
            << int(stInteger) << true << prefixed << false << 400;

    // Columns where every row converts, with ties, signs and zeros of both signs.
    const QStringList integers { "-2147483648", "2147483647", "0",  "-0",   "-1",   "1",
                                 "7",           " 7",         "+7", "-300", "65536" };
    // -0 and 0 have different bits but are equal, so they must tie. A sort on the raw bits would
    // separate them, and would also put negative values in the wrong place.
    const QStringList floats { "-0",    "0",      "0,0",    "-0,0",    "2,5", "-2,5",
                               "1e300", "-1e300", "1e-300", "-1e-300", "10",  "10,0" };
    // The first four lie on both sides of 30/12/1899, day zero in the usual TDateTime count, where
    // values change sign. "13:45:00" and "13:45" on the same date are a tie.
    const QStringList moments { "31/12/1899 23:00:00", "30/12/1899 12:00:00", "30/12/1899",
                                "29/12/1899 06:00:00", "01/01/1753",          "31/12/9999 23:59:59",
                                "01/01/2020 13:45:00", "01/01/2020 13:45",    "01/01/2020 09:05:00",
                                "31/12/2019 23:59:59", "01/01/2020" };
    const QStringList times { "00:00:00", "23:59:59", "12:00:00", "9:05:00", "09:05:00", "13:45" };
    for (const bool ascending : { true, false }) {
        const char *direction = ascending ? "ascending" : "descending";
        QTest::addRow("integers only, %s", direction)
                << int(stInteger) << ascending << integers << false << 400;
        QTest::addRow("floats only, %s", direction)
                << int(stFloat) << ascending << floats << false << 400;
        QTest::addRow("dates and times only, %s", direction)
                << int(stDateTime) << ascending << moments << false << 400;
        QTest::addRow("times only, %s", direction)
                << int(stTime) << ascending << times << false << 400;
    }

    // Long lists, whose texts are read and converted in two halves at once.
    QTest::newRow("long list, dates and times only")
            << int(stDateTime) << false << moments << false << 20000;
    QTest::newRow("long list, date and time column of everything")
            << int(stDateTime) << true << mixed << true << 20000;
    QTest::newRow("long list, shared prefix, text")
            << int(stText) << true << prefixed << false << 20000;
}

void TestListViewSort::fastSortEqualsCompareItems()
{
    QFETCH(int, kind);
    QFETCH(bool, ascending);
    QFETCH(QStringList, pool);
    QFETCH(bool, someMissing);
    QFETCH(int, rowCount);

    // The fixed seed gives the same rows on each run with a given standard library, so a failure
    // can be repeated.
    std::mt19937 random(20240611);
    // Both bounds are included. With someMissing, the extra number pool.size() stands for a row
    // without a sub-item; otherwise the range ends at the last index.
    std::uniform_int_distribution<int> pick(0, int(pool.size()) - (someMissing ? 0 : 1));
    QStringList rows;
    for (int row = 0; row < rowCount; ++row) {
        const int choice = pick(random);
        // The captions are unique, so they show which row ended up where, even among rows with
        // equal texts.
        const QString caption = QStringLiteral("r%1").arg(row, 5, 10, QLatin1Char('0'));
        rows.append(choice == pool.size() ? caption : caption + "|" + pool[choice]);
    }
    // In a long list, the last row alone shares less of the beginning than all the others.
    if (rowCount > 400)
        rows.last() = rows.last().section(u'|', 0, 0) + "|" + pool.first().left(2) + QChar(u'z');
    auto reference = makeList(rows);
    auto fast = makeList(rows);
    const TSortType type = TSortType(kind);

    // The reference goes through the list's general sort with a comparison function for each pair,
    // and gets column and direction packed in one number. The sorter below gets the same values
    // through its fields.
    QVERIFY(reference->CustomSort(TListViewSort::CompareProc(type),
                                  TListViewSort::MakeSortParam(1, ascending)));
    TListViewSort sorter(fast.get(), { stText, type });
    sorter.SortColumn = 1;
    sorter.Ascending = ascending;
    sorter.Sort();

    // Makes sure that sorting moved something; otherwise two lists left untouched would count as
    // equal.
    QVERIFY(columnTexts(*reference, 0) != columnTexts(*makeList(rows), 0));
    // Comparing captions instead of the sorted texts also checks the order of ties. It matters for
    // mixed columns too, where the pairwise rules can run in a circle: 9 < 10 by value, but "10" <
    // "10x" and "10x" < "9" as text. The result then depends on how the sort proceeds, and both
    // must still agree.
    QCOMPARE(columnTexts(*fast, 0), columnTexts(*reference, 0));
}

// Supplies main and the application object that widgets need. The moc output is included
// afterwards because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestListViewSort)
#include "tst_listviewsort.moc"
