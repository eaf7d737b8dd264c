// SPDX-License-Identifier: MIT
// Preview time beside djpeg: from the request (the picture layer reading the file) to the
// finished bitmap in this process, against djpeg's whole process at the scale the preview
// chose, in pairs run in alternation.
// Usage: bench_preview [--pairs N] [--single-worker] PHOTO.jpg...   (run by bench/preview.sh)
//        bench_preview --memory PHOTO.jpg   (one photo, prints the KiB the preview adds)

#include "toolkit/ExtCtrls.h"
#include "toolkit/Graphics.h"
#include "toolkit/JPEG.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

// For each photo, one preview and one djpeg run warm things up and settle the decode scale, then
// timed pairs follow and their medians make one table row. The scale the preview reports is passed
// to djpeg, so both decode at the same reduction. Memory is measured by starting this program
// again with --memory, because a process that has already shown previews would blur the figure.
// The constant is the preview area, in pixels, that the photos are fitted to.
const QSize kPreview(281, 217);

// Both stay false for a file that cannot be opened, which the table would call baseline.
struct Encoding
{
    bool progressive = false;
    bool restarts = false;
};

// The frame type and whether a restart interval is set, from the markers before the first scan.
Encoding ReadEncoding(const QString &fileName)
{
    QFile file(fileName);
    Encoding encoding;
    if (!file.open(QIODevice::ReadOnly))
        return encoding;
    // The first MiB is enough for ordinary headers; markers beyond it are not seen.
    const QByteArray bytes = file.read(1 << 20);
    // Skips the two-byte start-of-image marker, which has no length field.
    qsizetype at = 2;
    while (at + 4 <= bytes.size() && uchar(bytes[at]) == 0xff) {
        const int marker = uchar(bytes[at + 1]);
        // Start of scan: compressed data follows, which cannot be walked by segment lengths.
        if (marker == 0xda)
            break;
        // 0xc2 and 0xca are the progressive frame types, with Huffman and arithmetic coding. Once
        // set, the flag stays set.
        encoding.progressive = encoding.progressive || marker == 0xc2 || marker == 0xca;
        // 0xdd defines the restart interval, held in the two bytes after the length. An interval
        // of zero turns restarts off.
        if (marker == 0xdd && at + 6 <= bytes.size())
            encoding.restarts = ((uchar(bytes[at + 4]) << 8) | uchar(bytes[at + 5])) != 0;
        // The big-endian length counts its own two bytes but not the marker's, hence the extra 2:
        // a length of 16 at offset 2 leads to offset 20.
        at += 2 + ((uchar(bytes[at + 2]) << 8) | uchar(bytes[at + 3]));
    }
    return encoding;
}

// Takes a copy to sort and needs at least one value, which main ensures by keeping pairs at 1 or
// more. Nine pairs give the fifth value.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sums all threads of this process, so with two workers it can exceed the wall time.
double ProcessCpuMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The kernel adds a child's time here only once the child has ended and been waited for, so the
// second reading must come after waitForFinished.
double ChildrenCpuMilliseconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Milliseconds of wall-clock time and of processor time (user and system, every thread).
struct Timing
{
    // -1 marks a djpeg run that failed; a measured time is not negative.
    double wall = -1;
    double cpu = -1;
};

// The scale is in eighths of full size. 0 means that the file was not previewed, and Compare then
// skips it.
struct Shown
{
    QSize picture;
    int scale = 0;
};

// The preview of a selected row: the picture layer picks the format by the extension, reads
// the file and decodes at the scale the preview needs.
Shown ShowPreview(const QString &fileName)
{
    TPicture picture;
    try {
        picture.LoadFromFile(fileName);
    } catch (const Exception &) {
        return {};
    }
    // A file loaded as another picture format gives null here and counts as not previewed.
    const auto *jpeg = dynamic_cast<const TJPEGImage *>(picture.Graphic());
    if (!jpeg)
        return {};
    const QSize size(jpeg->Width(), jpeg->Height());
    QImage screen(kPreview, QImage::Format_RGB32);
    // Declared after screen so that it is destroyed first: a painter must end before the image it
    // draws on.
    QPainter painter(&screen);
    const QRect dest = ImageDestRect(size, kPreview, true, true);
    const std::atomic<bool> wanted(false);
    const std::shared_ptr<const TRendering> rendering = jpeg->Render(
            RenderSizeOf(dest, QRectF(QPoint(0, 0), kPreview), 1), wanted, TRenderPurpose::Show);
    DrawRendering(painter, dest, *rendering);
    return { size, rendering->scale };
}

Timing TimePreview(const QString &fileName)
{
    const double cpuBefore = ProcessCpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    // The picture and the bitmap are released before the call returns, so freeing them is timed
    // too.
    ShowPreview(fileName);
    return { timer.nsecsElapsed() / 1e6, ProcessCpuMilliseconds() - cpuBefore };
}

Timing TimeDjpeg(int scale, const QString &fileName)
{
    const double cpuBefore = ChildrenCpuMilliseconds();
    QElapsedTimer timer;
    timer.start();
    QProcess djpeg;
    djpeg.start(QStringLiteral("djpeg"),
                { QStringLiteral("-scale"), QStringLiteral("%1/8").arg(scale),
                  QStringLiteral("-outfile"), QStringLiteral("/dev/null"), fileName });
    // Waits without a time limit. False covers a djpeg that could not be started.
    if (!djpeg.waitForFinished(-1) || djpeg.exitCode() != 0)
        return {};
    return { timer.nsecsElapsed() / 1e6, ChildrenCpuMilliseconds() - cpuBefore };
}

// The field name includes its colon. "VmRSS:   51200 kB" gives 51200; an unreadable file or an
// absent field gives -1.
qint64 StatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int MeasureMemory(const QString &fileName)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 resets the peak resident size to the current one; otherwise a higher peak from
    // startup could hide the preview's. If that fails, nothing is printed.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return 1;
    // The write is buffered, so closing is what surely delivers it to the kernel before the
    // readings.
    clear.close();
    const qint64 before = StatusKiB("VmRSS:");
    ShowPreview(fileName);
    // Peak minus starting size, so buffers freed before the preview ended count as well.
    std::printf("%lld\n", static_cast<long long>(StatusKiB("VmHWM:") - before));
    return 0;
}

double AddedMiB(const QString &fileName, bool singleWorker)
{
    QStringList arguments = { QStringLiteral("--memory"), fileName };
    // main looks for --single-worker first and then expects exactly --memory and a file, so it has
    // to go in front.
    if (singleWorker)
        arguments.prepend(QStringLiteral("--single-worker"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    // KiB to MiB: 51200 becomes 50. A child that printed nothing gives 0.
    return child.readAllStandardOutput().trimmed().toDouble() / 1024;
}

int Compare(const QStringList &fileNames, int pairs, bool singleWorker)
{
    std::printf("Medians of %d pairs run in alternation, after one of each to warm up.\n"
                "ours: request to finished preview in process (file read included%s);\n"
                "djpeg: djpeg -scale M/8 -outfile /dev/null, whole process. Times in ms.\n",
                pairs, singleWorker ? ", one worker" : ", two workers where the file allows");
    std::printf("%-28s %5s %-11s %5s %8s %8s %6s %8s %8s %6s %7s\n", "photo", "Mpx", "encoding",
                "scale", "wall", "djpeg", "ratio", "cpu", "djpeg", "ratio", "MiB+");
    for (const QString &fileName : fileNames) {
        const Shown shown = ShowPreview(fileName);
        if (shown.scale == 0) {
            std::printf("%s: not previewed\n", qPrintable(fileName));
            continue;
        }
        // Warm-up run, its timing dropped.
        TimeDjpeg(shown.scale, fileName);
        std::vector<double> ourWalls, ourCpus, djpegWalls, djpegCpus;
        // Alternating the two spreads a slow spell of the machine over both sides.
        for (int pair = 0; pair < pairs; ++pair) {
            const Timing ours = TimePreview(fileName);
            const Timing djpeg = TimeDjpeg(shown.scale, fileName);
            ourWalls.push_back(ours.wall);
            ourCpus.push_back(ours.cpu);
            djpegWalls.push_back(djpeg.wall);
            djpegCpus.push_back(djpeg.cpu);
        }
        const Encoding encoding = ReadEncoding(fileName);
        // A progressive file with restarts is listed as progressive.
        const char *kind = encoding.progressive ? "progressive"
                : encoding.restarts             ? "restarts"
                                                : "baseline";
        const double wall = Median(ourWalls);
        const double cpu = Median(ourCpus);
        const double djpegWall = Median(djpegWalls);
        const double djpegCpu = Median(djpegCpus);
        // Ratios below 1 mean the preview took less than djpeg. A photo of 4000 x 3000 shows as
        // 12.0 Mpx. The memory child starts only here, after all the timed pairs.
        std::printf("%-28s %5.1f %-11s %3d/8 %8.1f %8.1f %6.2f %8.1f %8.1f %6.2f %7.1f\n",
                    qPrintable(QFileInfo(fileName).fileName()),
                    shown.picture.width() * double(shown.picture.height()) / 1e6, kind, shown.scale,
                    wall, djpegWall, wall / djpegWall, cpu, djpegCpu, cpu / djpegCpu,
                    AddedMiB(fileName, singleWorker));
        // Shows each row as soon as it is ready, even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    return 0;
}

// The second band on a thread of its own, as the program's decode pool runs it.
void RunAlongside(const std::function<void()> &other, const std::function<void()> &own)
{
    std::thread worker(other);
    own();
    // Both bands are finished when this returns.
    worker.join();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Comes before any file is loaded, as the picture layer chooses the format by extension.
    RegisterJPEGImage();
    QStringList arguments = application.arguments().mid(1);
    int pairs = 9;
    bool singleWorker = false;
    // Options are recognised only in this order: --pairs, --single-worker, --memory.
    if (arguments.size() >= 2 && arguments.first() == QLatin1String("--pairs")) {
        // Text that is not a number reads as 0 and is raised to 1.
        pairs = std::max(1, arguments.at(1).toInt());
        arguments = arguments.mid(2);
    }
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("--single-worker")) {
        singleWorker = true;
        arguments.removeFirst();
    }
    if (!singleWorker)
        SetJPEGBandRunner(RunAlongside);
    if (arguments.size() == 2 && arguments.first() == QLatin1String("--memory"))
        return MeasureMemory(arguments.at(1));
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: bench_preview [--pairs N] [--single-worker] PHOTO.jpg...\n");
        return 2;
    }
    return Compare(arguments, pairs, singleWorker);
}
