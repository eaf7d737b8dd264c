// SPDX-License-Identifier: MIT
// Rows of the photo list: filling, sorting by date, header clicks and memory, at 1,000,
// 10,000 and 100,000 rows. Each size runs in its own process so that its memory is its own:
// without arguments the program runs itself once per size and prints the table.

#include "components/ListViewSort.h"
#include "toolkit/DateTime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

// Each child process builds one list, fills and sorts it repeatedly, then clicks its headers and
// prints a single line of numbers. The parent runs the three sizes one after another, reads each
// line back and formats the table and the summary. That line is the only link between them, so
// what measure prints and what report reads must keep the same order. The constant sets how many
// clicks each header gets.
constexpr int clickRepeats = 5;

// The second field of statm counts resident pages: 25,600 pages of 4,096 bytes give 100 MB. An
// unreadable file gives 0.
double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1
            ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
            : 0;
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; of five it returns
// the third, of four also the third.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template<class Work>
double milliseconds(Work work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// What a listing does: one row per file, its name and its date as the window shows it.
void fill(TListView &list, const std::vector<TDateTime> &dates)
{
    // Clearing falls inside the timed part, so a repeated listing also pays for removing the
    // earlier rows.
    list.Items().Clear();
    for (std::size_t row = 0; row < dates.size(); ++row) {
        TListItem *item = list.Items().Add();
        // Zero padding to six digits turns row 42 into IMG_000042.jpg, so text order matches row
        // order.
        item->SetCaption(QStringLiteral("IMG_%1.jpg").arg(row, 6, 10, QLatin1Char('0')));
        item->SubItems().Add(DateToStr(dates[row]) + QLatin1Char(' ') + TimeToStr(dates[row]));
    }
}

int measure(int rows)
{
    // A fixed locale, set before any date is turned into text, keeps the strings independent of
    // the machine's settings.
    FormatSettings() = TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
    // The constant seed gives each run the same dates.
    std::mt19937 random(1);
    std::uniform_real_distribution<double> moment(EncodeDateTime(2000, 1, 1, 0, 0, 0),
                                                  EncodeDateTime(2024, 12, 31, 23, 59, 59));
    std::vector<TDateTime> dates(static_cast<std::size_t>(rows));
    // Dates count in days. Multiplying by 86,400 and cutting the fraction leaves whole seconds:
    // 1.00001 days is 86,400.864 s, kept as 86,400 s, or 1.0 day.
    for (TDateTime &date : dates)
        date = double(qint64(moment(random) * 86400)) / 86400;

    TListView list;
    list.SetViewStyle(vsReport);
    list.Columns().Add(QStringLiteral("Nom du Cliché"));
    list.Columns().Add(QStringLiteral("Date"));
    list.SetShowColumnHeaders(true);
    list.Columns()[0]->SetWidth(125);
    list.Columns()[1]->SetWidth(125);
    auto *sorter = new TListViewSort(&list, { stText, stDateTime });
    list.resize(300, 500);
    list.show();
    // The window is shown and settled before the memory baseline, so its own cost is not charged
    // to the rows.
    QCoreApplication::processEvents();
    const double before = residentMegabytes();

    double addMs = 0;
    double sortMs = 0;
    // Overwrites addMs and sortMs on each call, so the last listing's values are the ones printed.
    const auto listing = [&] {
        addMs = milliseconds([&] { fill(list, dates); });
        sortMs = milliseconds([&] {
            sorter->SortColumn = 1;
            sorter->Ascending = false;
            sorter->Sort();
            // Events the sort leaves pending are handled inside the timed part.
            QCoreApplication::processEvents();
        });
    };
    // The first listing supplies the memory figure and stays out of the median.
    listing();
    const double rowsMb = residentMegabytes() - before;

    // Later listings run warm, as the window's do.
    const int repeats = std::clamp(100000 / rows, 3, 20);
    std::vector<double> listingMs;
    // 1,000 rows give 20 repeats (100 clamped), 10,000 give 10, and 100,000 give 3 (1 clamped).
    for (int run = 0; run < repeats; ++run) {
        listing();
        listingMs.push_back(addMs + sortMs);
    }

    std::vector<double> dateClicks;
    std::vector<double> nameClicks;
    // Clicks alternate between the two headers, so the same header is not clicked twice running.
    for (int click = 0; click < clickRepeats; ++click) {
        dateClicks.push_back(milliseconds([&] {
            sorter->ColumnClick(&list, list.Columns()[1]);
            QCoreApplication::processEvents();
        }));
        nameClicks.push_back(milliseconds([&] {
            sorter->ColumnClick(&list, list.Columns()[0]);
            QCoreApplication::processEvents();
        }));
    }

    std::printf("%d %.3f %.3f %.3f %.3f %.3f %.1f\n", rows, addMs, sortMs, median(listingMs),
                median(dateClicks), median(nameClicks), rowsMb);
    return 0;
}

int report(const QString &self)
{
    std::printf("%9s %11s %11s %13s %14s %12s %12s %9s\n", "rows", "add ms", "sort ms",
                "listing ms", "us/row listed", "click Date", "click Nom", "rows MB");
    double perRowAtFirst = 0;
    double perRowAtLast = 0;
    double lastDateClick = 0;
    double lastNameClick = 0;
    double lastMb = 0;
    for (int rows : { 1000, 10000, 100000 }) {
        QProcess child;
        child.start(self, { QString::number(rows) });
        // Ten minutes at most for each size. A child that cannot start, runs over or exits with an
        // error ends the whole report.
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::fprintf(stderr, "run with %d rows failed\n", rows);
            return 1;
        }
        QTextStream out(child.readAllStandardOutput());
        int measured = 0;
        double add = 0, sort = 0, listing = 0, dateClick = 0, nameClick = 0, mb = 0;
        out >> measured >> add >> sort >> listing >> dateClick >> nameClick >> mb;
        // Milliseconds to microseconds per row: 250 ms for 100,000 rows is 2.5.
        const double perRow = listing * 1000 / rows;
        std::printf("%9d %11.2f %11.2f %13.2f %14.3f %12.2f %12.2f %9.1f\n", rows, add, sort,
                    listing, perRow, dateClick, nameClick, mb);
        if (rows == 1000)
            perRowAtFirst = perRow;
        // Overwritten by each size, so the summary's "At 100,000 rows" relies on that size coming
        // last.
        perRowAtLast = perRow;
        lastDateClick = dateClick;
        lastNameClick = nameClick;
        lastMb = mb;
    }
    std::printf("\nAt 100,000 rows            measured    target\n");
    std::printf("click on Date (median)  %8.2f ms  < ~50 ms\n", lastDateClick);
    std::printf("click on Nom (median)   %8.2f ms  < ~50 ms\n", lastNameClick);
    std::printf("rows' resident memory   %8.1f MB  < 60 MB\n", lastMb);
    std::printf("time per row vs 1,000   %8.2f x   <= 2 x\n", perRowAtLast / perRowAtFirst);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1) {
        // Must precede QApplication, which picks its platform plugin when constructed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return measure(QString::fromLocal8Bit(argv[1]).toInt());
    }
    QCoreApplication app(argc, argv);
    return report(QCoreApplication::applicationFilePath());
}
