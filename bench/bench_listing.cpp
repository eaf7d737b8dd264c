// SPDX-License-Identifier: MIT
// Listing a photo folder and sorting it by a header click, beside `ls -lt` on the same folder.
//   bench_listing [WORK_DIR]          makes folders of 1,000, 10,000 and 100,000 empty .jpg files
//                                     with random dates (kept between runs) and prints the figures
//   bench_listing --memory FOLDER     (internal) one listing in a fresh process, prints the RSS it
//   added
#include "components/ListViewSort.h"
#include "mainwindow/TForm1.h"
#include "support/BenchSupport.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

// Times the main window listing a folder and sorting it by two columns, beside ls on the same
// folder, for three sizes. One window serves all sizes, and the sorts work on the rows left by the
// listing just before them. Memory is measured apart: main starts its own executable again with
// --memory, and memoryRun lists the folder once in that process and prints the growth in KiB for
// the parent to read.
constexpr int runs = 5;

double medianMs(const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With an odd number of runs this is the exact middle: 12, 13, 14, 15 and 90 ms give 14, and
    // the one slow run has no effect.
    return times[runs / 2];
}

double lsMs(const QString &folder)
{
    // Starting the ls process is part of the time. Its output goes to the null device, so no
    // terminal or pipe slows it down.
    return medianMs([&] {
        QProcess ls;
        ls.setStandardOutputFile(QProcess::nullDevice());
        ls.start(QStringLiteral("ls"), { QStringLiteral("-lt"), folder });
        ls.waitForFinished(-1);
    });
}

int memoryRun(const QString &folder)
{
    RegisterJPEGImage();
    TForm1 window;
    // Form1 is the global that the program hands to CreateForm; here it is pointed at the local
    // window before anything is listed.
    Form1 = &window;
    // Read once the window exists, so that only what the listing adds is counted.
    const long before = ResidentKiB();
    window.ShowListeImages(folder);
    const long after = ResidentKiB();
    std::printf("%ld\n", after - before);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt chooses its platform when the application object is created, so this must come first.
    // With "offscreen" no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("TEMP", settings.path().toLocal8Bit());
    // The arguments are the benchmark's own: Qt is given only the program's name.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Qt takes argc by reference, so this has to be a variable that outlives the application.
    int programNameOnly = 1;
    TApplication application(programNameOnly, argv);
    if (arguments.size() > 1 && arguments[0] == QLatin1String("--memory"))
        return memoryRun(arguments[1]);

    const QString work = arguments.isEmpty()
            ? QDir::tempPath() + QStringLiteral("/cliches-bench-listing")
            : arguments[0];
    RegisterJPEGImage();
    TForm1 window;
    Form1 = &window;
    window.show();

    std::printf("%-8s %10s %16s %12s %12s %10s %12s\n", "files", "ls -lt ms", "ShowListeImages",
                "click Date", "click Nom", "rows MB", "us per row");
    // Filled by the first size and used by the last, so 1000 must stay ahead of 100000 in the list
    // below.
    double perRowAt1000 = 0;
    for (const int count : { 1000, 10000, 100000 }) {
        const QString folder = work + QStringLiteral("/%1").arg(count);
        MakeDatedPhotoFolder(folder, count);
        // ls runs before the listing, so the window finds the folder's entries already read by the
        // system.
        const double ls = lsMs(folder);
        const double listing = medianMs([&] { window.ShowListeImages(folder); });
        TListView *photos = window.ListeImage;
        // Calls the click handler directly, without a mouse event. Each of the five runs starts
        // from the order left by the one before.
        const double clickDate =
                medianMs([&] { photos->OnColumnClick(photos, photos->Columns()[1]); });
        const double clickName =
                medianMs([&] { photos->OnColumnClick(photos, photos->Columns()[0]); });

        // In this process, memory freed by earlier listings could be used again and hide the
        // growth; a new process has none to reuse.
        QProcess fresh;
        fresh.start(QCoreApplication::applicationFilePath(),
                    { QStringLiteral("--memory"), folder });
        fresh.waitForFinished(-1);
        const double rowsMb = fresh.readAllStandardOutput().trimmed().toDouble() / 1024.0;

        // Milliseconds to microseconds per file: 150 ms for 100,000 files is 1.5.
        const double perRow = listing * 1000.0 / count;
        if (count == 1000)
            perRowAt1000 = perRow;
        std::printf("%-8d %10.1f %9.1f (%.2fx) %6.1f (%.2fx) %6.1f (%.2fx) %10.1f %12.2f\n", count,
                    ls, listing, listing / ls, clickDate, clickDate / ls, clickName, clickName / ls,
                    rowsMb, perRow);
        if (count == 100000)
            std::printf("targets at 100,000: listing <= 1.5x ls, each click <= 0.25x ls, rows <= "
                        "60 MB, "
                        "per-row time <= 2x that at 1,000 (%.2fx)\n",
                        perRow / perRowAt1000);
    }
    return 0;
}
