// SPDX-License-Identifier: MIT
// The column sorter: a header click sorts a column where every text converts by its values at
// once; that order must be the one the list control's sort gives with CompareItems on each pair.
// Columns where some texts do not convert are compared the same way.
#include "components/ListViewSort.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/DateTime.h"
#include "toolkit/SysUtils.h"

#include <QApplication>
#include <QLocale>
#include <QStringList>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Filled once at start; an input picks one entry and makes it the global FormatSettings() for its
// run.
std::vector<TFormatSettings> g_settings;

const TSortType kKinds[] = { stText, stInteger, stFloat, stDate, stTime, stDateTime };

// Makes a text in the form of the column's kind, written with the settings that are in force for
// the run. stText has no form to keep and falls to the default case.
QString ValueText(FuzzedDataProvider &input, TSortType kind, const TFormatSettings &settings)
{
    switch (kind) {
    case stInteger:
        return QString::number(input.ConsumeIntegral<qint32>());
    case stFloat: {
        const double value = input.ConsumeFloatingPoint<double>();
        const int digits = input.ConsumeIntegralInRange(1, 17);
        // QString::number writes a point whatever the locale, so 1.5 becomes "1,5" where the
        // separator is a comma. Few digits make equal texts from different values: with one digit,
        // 1.51 and 1.6 both give "2", and 1234.5 with three gives "1.23e+03".
        return QString::number(value, 'g', digits).replace(u'.', settings.DecimalSeparator);
    }
    case stDate:
    case stTime:
    case stDateTime: {
        const TDateTime value = input.ConsumeFloatingPointInRange(-693593.0, 2958465.0);
        const QString date = DateToStr(value, settings);
        const QString time = TimeToStr(value, settings);
        return kind == stDate ? date : kind == stTime ? time : date + u' ' + time;
    }
    default: {
        const std::string bytes = input.ConsumeRandomLengthString(12);
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    }
}

QString RowText(FuzzedDataProvider &input, TSortType kind, const TFormatSettings &settings)
{
    // Of the eight choices one gives free text, one a value between blanks and six a plain value.
    // If they were drawn evenly, about a quarter of ten-row columns would hold no free text (0.875
    // to the tenth power is 0.26).
    switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0: {
        // any text: the column may then hold some that do not convert
        const std::string bytes = input.ConsumeRandomLengthString(12);
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    }
    case 1:
        return u' ' + ValueText(input, kind, settings) + u'\t';
    default:
        return ValueText(input, kind, settings);
    }
}

// Kept from one input to the next: a new list view per input would make the runs slow.
struct List
{
    TListView view;

    List()
    {
        view.Columns().Add(QStringLiteral("Nom"));
        view.Columns().Add(QStringLiteral("Valeur"));
    }

    // The caption is the row's place before sorting, so the order of rows with equal texts shows
    // as well. The lists are reused, hence the clearing.
    void Fill(const QStringList &texts)
    {
        view.Items().Clear();
        for (int row = 0; row < texts.size(); ++row) {
            TListItem *item = view.Items().Add();
            item->SetCaption(QString::number(row));
            item->SubItems().Add(texts[row]);
        }
    }

    // Read from the top: "2,0,1" means that the third text given now comes first.
    QStringList Order()
    {
        QStringList order;
        for (int row = 0; row < view.Items().Count(); ++row)
            order.append(view.Items()[row]->Caption());
        return order;
    }
};

// Both are made after the application object, which widgets need, and live until the process ends.
// One is sorted by header clicks, the other by CustomSort.
List *g_clicked;
List *g_compared;

// Captions are compared, not texts, so two sorts that place equal texts differently also fail
// here.
void CheckSameOrder(List &clicked, List &compared, const char *direction)
{
    const QStringList got = clicked.Order();
    const QStringList expected = compared.Order();
    if (got != expected) {
        std::fprintf(stderr, "column sorter, %s: header click gave %s, CompareItems gives %s\n",
                     direction, qPrintable(got.join(u',')), qPrintable(expected.join(u',')));
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Must be set before the application object is made, as its constructor chooses the platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(*argc, *argv);
    g_clicked = new List;
    g_compared = new List;
    for (const char *name : { "fr_FR", "en_US", "de_DE", "ja_JP", "ar_EG", "hu_HU" })
        g_settings.push_back(TFormatSettings::FromLocale(QLocale(QString::fromLatin1(name))));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Set before the texts are made, because RowText is handed these same settings. The range
    // needs at least one entry in g_settings.
    FormatSettings() =
            g_settings[input.ConsumeIntegralInRange<std::size_t>(0, g_settings.size() - 1)];
    const TSortType kind = input.PickValueInArray(kKinds);
    // Zero rows are allowed, so empty lists go through both sorts too. The loop also stops when
    // the input runs out, which leaves fewer rows than drawn.
    const int rows = input.ConsumeIntegralInRange(0, 64);
    QStringList texts;
    for (int row = 0; row < rows && input.remaining_bytes() > 0; ++row)
        texts.append(RowText(input, kind, FormatSettings()));

    List &clicked = *g_clicked;
    List &compared = *g_compared;
    clicked.Fill(texts);
    compared.Fill(texts);
    // A new sorter for each run, so no sort direction carries over from the last input. The list
    // gives one kind per column: the row number as text, then the kind under test.
    const std::unique_ptr<TListViewSort> sorter = std::make_unique<TListViewSort>(
            &clicked.view, std::initializer_list<TSortType> { stText, kind });
    TListColumn *column = clicked.view.Columns()[1];

    // The first click on a column is expected to sort it ascending, the next one descending.
    sorter->ColumnClick(&clicked.view, column);
    compared.view.CustomSort(TListViewSort::CompareProc(kind),
                             TListViewSort::MakeSortParam(1, true));
    CheckSameOrder(clicked, compared, "ascending");

    sorter->ColumnClick(&clicked.view, column);
    // This sort starts from rows already in ascending order, in both lists alike, as the check
    // above has shown. Without that common start, equal texts could end up in different orders.
    compared.view.CustomSort(TListViewSort::CompareProc(kind),
                             TListViewSort::MakeSortParam(1, false));
    CheckSameOrder(clicked, compared, "descending");
    // the rows' queued announcements
    QCoreApplication::processEvents();
    return 0;
}
