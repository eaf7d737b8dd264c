// SPDX-License-Identifier: MIT
// The whole listing of a folder (ShowListeImages) from a warm and from a cold page cache,
// beside `ls -lt DIR > /dev/null` under the same locale. Cold runs drop the page cache first
// (sync, then /proc/sys/vm/drop_caches), which needs root.
//   bench_coldlisting [WORK_DIR [COUNT...]]   default: 100000 files in a kept folder
//   bench_coldlisting --warm-only FOLDER N    N warm listings and nothing else, to run under a
//   profiler
#include "mainwindow/TForm1.h"
#include "support/BenchSupport.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int runs = 9; // the machines it runs on are shared: a median of 9 holds still

double timedMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

bool dropCaches()
{
    sync();
    const int control = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (control < 0)
        return false;
    const bool written = ::write(control, "3", 1) == 1;
    ::close(control);
    return written;
}

// Started with posix_spawn, which does not copy this process: a fork would leave every page of
// the listing's memory to be copied back on its next write, slowing the next listing timed.
void ls(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    char lsName[] = "ls";
    char option[] = "-lt";
    char *const arguments[] = { lsName, option, const_cast<char *>(path.constData()), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawnp(&child, "ls", &actions, nullptr, arguments, environ) == 0)
        waitpid(child, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("TEMP", settings.path().toLocal8Bit());
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TApplication application(argc, argv);
    const QString work = arguments.isEmpty()
            ? QDir::tempPath() + QStringLiteral("/cliches-bench-coldlisting")
            : arguments[0];
    QList<int> counts;
    for (const QString &count : arguments.mid(1))
        counts << count.toInt();
    if (counts.isEmpty())
        counts << 100000;

    // as the program does: the placeholder picture is a JPEG
    RegisterJPEGImage();
    TForm1 window;
    Form1 = &window;
    if (arguments.size() == 3 && arguments[0] == QLatin1String("--warm-only")) {
        for (int run = arguments[2].toInt(); run > 0; --run)
            std::printf("%.1f ms\n", timedMs([&] { window.ShowListeImages(arguments[1]); }));
        return 0;
    }
    const bool cold = geteuid() == 0 && dropCaches();
    if (!cold)
        std::printf("cold runs need root (sync; echo 3 > /proc/sys/vm/drop_caches): warm only\n");
    std::printf("locale LC_ALL=%s, median of %d runs\n", qgetenv("LC_ALL").constData(), runs);
    std::printf("%-8s %10s %10s %8s %10s %10s %8s\n", "files", "warm ms", "ls warm", "ratio",
                "cold ms", "ls cold", "ratio");
    for (const int count : std::as_const(counts)) {
        const QString folder = work + QStringLiteral("/%1").arg(count);
        MakeDatedPhotoFolder(folder, count);
        window.ShowListeImages(folder);
        ls(folder);
        std::vector<double> warm, lsWarm, coldTimes, lsCold;
        for (int run = 0; run < runs; ++run) {
            warm.push_back(timedMs([&] { window.ShowListeImages(folder); }));
            lsWarm.push_back(timedMs([&] { ls(folder); }));
        }
        if (window.ListeImage->Items().Count() != count)
            std::printf("listed %d rows of %d\n", window.ListeImage->Items().Count(), count);
        for (int run = 0; cold && run < runs; ++run) {
            dropCaches();
            coldTimes.push_back(timedMs([&] { window.ShowListeImages(folder); }));
            dropCaches();
            lsCold.push_back(timedMs([&] { ls(folder); }));
        }
        std::printf("%-8d %10.1f %10.1f %8.2f", count, median(warm), median(lsWarm),
                    median(warm) / median(lsWarm));
        if (cold)
            std::printf(" %10.1f %10.1f %8.2f", median(coldTimes), median(lsCold),
                        median(coldTimes) / median(lsCold));
        std::printf("\n");
    }
    std::printf("targets at 100,000: warm <= 0.5 x ls -lt warm, cold <= 0.6 x ls -lt cold\n");
    return 0;
}
