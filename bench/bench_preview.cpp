// SPDX-License-Identifier: MIT
// Time and memory of the photo preview, beside djpeg decoding at the same scale.
// Usage: bench_preview PHOTO.jpg...   (run by bench/preview.sh)
//        bench_preview --memory PHOTO.jpg   (one photo, prints the KiB the preview adds)

#include "toolkit/Classes.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/JPEG.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

const QSize kPreview(281, 217);
constexpr int kRuns = 5;

struct Scan
{
    std::vector<int> components;
    int ss, se, ah, al;
    bool operator==(const Scan &other) const
    {
        return components == other.components && ss == other.ss && se == other.se
               && ah == other.ah && al == other.al;
    }
};

struct Layout
{
    QString sampling;
    std::vector<std::array<int, 2>> factors;
    std::vector<Scan> scans;
    bool progressive = false;
};

int Word(const QByteArray &bytes, qsizetype at)
{
    return (uchar(bytes[at]) << 8) | uchar(bytes[at + 1]);
}

// Frame sampling factors and the scans, read from the markers.
Layout ReadLayout(const QByteArray &bytes)
{
    Layout layout;
    std::vector<int> ids;
    qsizetype at = 2;
    while (at + 4 <= bytes.size()) {
        if (uchar(bytes[at]) != 0xff) {
            ++at;
            continue;
        }
        const int marker = uchar(bytes[at + 1]);
        if (marker == 0xff || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += marker == 0xff ? 1 : 2;
            continue;
        }
        if (marker == 0xd9)
            break;
        const int length = Word(bytes, at + 2);
        const qsizetype body = at + 4;
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
            layout.progressive = marker == 0xc2;
            const int count = uchar(bytes[body + 5]);
            QStringList parts;
            for (int c = 0; c < count; ++c) {
                ids.push_back(uchar(bytes[body + 6 + 3 * c]));
                const int f = uchar(bytes[body + 7 + 3 * c]);
                layout.factors.push_back({f >> 4, f & 15});
                parts << QStringLiteral("%1x%2").arg(f >> 4).arg(f & 15);
            }
            layout.sampling = parts.join(QLatin1Char(','));
        }
        at = body + length - 2;
        if (marker == 0xda) {
            Scan scan;
            const int count = uchar(bytes[body]);
            for (int c = 0; c < count; ++c) {
                const int id = uchar(bytes[body + 1 + 2 * c]);
                scan.components.push_back(int(std::find(ids.begin(), ids.end(), id) - ids.begin()));
            }
            const qsizetype tail = body + 1 + 2 * count;
            scan.ss = uchar(bytes[tail]);
            scan.se = uchar(bytes[tail + 1]);
            scan.ah = uchar(bytes[tail + 2]) >> 4;
            scan.al = uchar(bytes[tail + 2]) & 15;
            layout.scans.push_back(scan);
            while (at + 1 < bytes.size()) {
                const int next = uchar(bytes[at + 1]);
                if (uchar(bytes[at]) == 0xff && next != 0 && (next < 0xd0 || next > 0xd7))
                    break;
                ++at;
            }
        }
    }
    return layout;
}

// The script of libjpeg's jpeg_simple_progression() for YCbCr or grayscale.
bool StandardScript(const Layout &layout)
{
    const std::vector<Scan> colour = {{{0, 1, 2}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2},
                                      {{2}, 1, 63, 0, 1},      {{1}, 1, 63, 0, 1},
                                      {{0}, 6, 63, 0, 2},      {{0}, 1, 63, 2, 1},
                                      {{0, 1, 2}, 0, 0, 1, 0}, {{2}, 1, 63, 1, 0},
                                      {{1}, 1, 63, 1, 0},      {{0}, 1, 63, 1, 0}};
    const std::vector<Scan> gray = {{{0}, 0, 0, 0, 1},  {{0}, 1, 5, 0, 2},  {{0}, 6, 63, 0, 2},
                                    {{0}, 1, 63, 2, 1}, {{0}, 0, 0, 1, 0},  {{0}, 1, 63, 1, 0}};
    return layout.progressive && (layout.scans == colour || layout.scans == gray);
}

// libjpeg's whole-image coefficient buffer: 64 two-byte coefficients per block.
double CoefficientBytes(const Layout &layout, QSize size)
{
    int hmax = 1;
    int vmax = 1;
    for (const auto &f : layout.factors) {
        hmax = std::max(hmax, f[0]);
        vmax = std::max(vmax, f[1]);
    }
    double total = 0;
    for (const auto &f : layout.factors) {
        const long long blocksWide = (size.width() * (long long)f[0] + hmax * 8 - 1) / (hmax * 8);
        const long long blocksHigh = (size.height() * (long long)f[1] + vmax * 8 - 1) / (vmax * 8);
        const long long rowWidth = (blocksWide + f[0] - 1) / f[0] * f[0];
        const long long rows = (blocksHigh + f[1] - 1) / f[1] * f[1];
        total += double(rowWidth) * double(rows) * 128;
    }
    return total;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QByteArray Placeholder()
{
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(Qt::darkGray);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

struct Preview
{
    Preview()
    {
        control.resize(kPreview);
        control.SetStretch(true);
        control.SetProportional(true);
        TMemoryStream stream;
        stream.Write(Placeholder());
        stream.SetPosition(0);
        noPhoto.LoadFromStream(stream);
        screen.fill(Qt::white);
    }

    // From the row becoming selected to the preview's pixels.
    void Show(const QString &fileName)
    {
        control.Picture().Assign(&noPhoto);
        control.Picture().LoadFromFile(fileName);
        control.render(&screen);
    }

    TImage control;
    TJPEGImage noPhoto;
    QImage screen{kPreview, QImage::Format_ARGB32_Premultiplied};
};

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
    Preview preview;
    QImage warmUp(kPreview * 8, QImage::Format_RGB32);
    warmUp.fill(Qt::gray);
    TJPEGImage warm;
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        warmUp.save(&buffer, "JPG");
        TMemoryStream stream;
        stream.Write(bytes);
        stream.SetPosition(0);
        warm.LoadFromStream(stream);
        preview.control.Picture().Assign(&warm);
        preview.control.render(&preview.screen);
    }
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    qint64 before;
    qint64 after;
    if (clear.open(QIODevice::WriteOnly) && clear.write("5") == 1) {
        clear.close();
        before = StatusKiB("VmRSS:");
        preview.Show(fileName);
        after = StatusKiB("VmHWM:");
    } else {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        before = usage.ru_maxrss;
        preview.Show(fileName);
        getrusage(RUSAGE_SELF, &usage);
        after = usage.ru_maxrss;
    }
    std::printf("%lld\n", static_cast<long long>(after - before));
    return 0;
}

// Milliseconds of wall-clock time and of processor time (user and system, every thread).
struct Timing
{
    double wall = -1;
    double cpu = -1;
};

double ProcessCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double ChildrenCpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// djpeg's whole process, one warm-up run first.
Timing DjpegTiming(int scale, const QString &fileName)
{
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int run = 0; run <= kRuns; ++run) {
        const double cpuBefore = ChildrenCpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        QProcess djpeg;
        djpeg.start(QStringLiteral("djpeg"),
                    {QStringLiteral("-scale"), QStringLiteral("%1/8").arg(scale),
                     QStringLiteral("-outfile"), QStringLiteral("/dev/null"), fileName});
        if (!djpeg.waitForFinished(-1) || djpeg.exitCode() != 0)
            return {};
        if (run > 0) {
            walls.push_back(timer.nsecsElapsed() / 1e6);
            cpus.push_back(ChildrenCpuMilliseconds() - cpuBefore);
        }
    }
    return {Median(walls), Median(cpus)};
}



double MeanDifference(const QImage &a, const QImage &b)
{
    std::array<double, 3> sums{};
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sums[0] += qAbs(qRed(p) - qRed(q));
            sums[1] += qAbs(qGreen(p) - qGreen(q));
            sums[2] += qAbs(qBlue(p) - qBlue(q));
        }
    }
    return *std::max_element(sums.begin(), sums.end()) / (double(a.width()) * a.height());
}

// The preview of one photo, one warm-up run first.
Timing PreviewTiming(Preview &preview, const QString &fileName)
{
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int run = 0; run <= kRuns; ++run) {
        const double cpuBefore = ProcessCpuMilliseconds();
        QElapsedTimer timer;
        timer.start();
        preview.Show(fileName);
        if (run > 0) {
            walls.push_back(timer.nsecsElapsed() / 1e6);
            cpus.push_back(ProcessCpuMilliseconds() - cpuBefore);
        }
    }
    return {Median(walls), Median(cpus)};
}

int Compare(const QStringList &fileNames)
{
    std::printf("Times in ms (median of %d): processor time of the preview (every thread) and of\n"
                "djpeg's whole process, then wall-clock times; memory in MiB.\n",
                kRuns);
    std::printf("%-26s %5s %-12s %-12s %5s %7s %7s %7s %7s %5s %5s %4s %6s %6s %5s  %s\n",
                "photo", "Mpx", "encoding", "sampling", "scale", "cpu", "djpeg", "wall", "djpeg",
                "ratio", "wall", "max", "added", "limit", "MAD", "verdict");
    bool allMet = true;
    Preview preview;
    for (const QString &fileName : fileNames) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            std::printf("%s: cannot be read\n", qPrintable(fileName));
            allMet = false;
            continue;
        }
        const Layout layout = ReadLayout(file.readAll());

        const Timing ours = PreviewTiming(preview, fileName);
        const auto *jpeg = dynamic_cast<const TJPEGImage *>(preview.control.Picture().Graphic());
        const QSize size(jpeg->Width(), jpeg->Height());
        const int scale = preview.control.DecodedScale();
        const Timing djpeg = DjpegTiming(scale, fileName);

        const bool standard = StandardScript(layout);
        const bool eightTimes = size.width() >= 8 * kPreview.width()
                                && size.height() >= 8 * kPreview.height();
        const double target = standard && eightTimes ? 0.6 : 1.3;

        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), fileName});
        child.waitForFinished(-1);
        const double addedMiB = child.readAllStandardOutput().trimmed().toDouble() / 1024;
        const double quarter = double(size.width()) * size.height();
        const double limitMiB =
            (layout.progressive ? CoefficientBytes(layout, size) + quarter : quarter) / 1048576;

        const QRect dest = preview.control.DestRect();
        const QImage shown = preview.screen.copy(dest).convertToFormat(QImage::Format_RGB32);
        const QImage reference = QImage(fileName)
                                     .convertToFormat(QImage::Format_RGB32)
                                     .scaled(dest.size(), Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation);
        const double difference = MeanDifference(shown, reference);

        const double ratio = ours.cpu / djpeg.cpu;
        const bool met = djpeg.cpu > 0 && ratio <= target && addedMiB <= limitMiB
                         && difference <= 3;
        allMet = allMet && met;
        const QString encoding = !layout.progressive ? QStringLiteral("baseline")
                                 : standard          ? QStringLiteral("progr. std")
                                                     : QStringLiteral("progr. other");
        std::printf("%-26s %5.1f %-12s %-12s %3d/8 %7.1f %7.1f %7.1f %7.1f %5.2f %5.2f %4.1f "
                    "%6.1f %6.1f %5.2f  %s\n",
                    qPrintable(QFileInfo(fileName).fileName()), size.width() * size.height() / 1e6,
                    qPrintable(encoding), qPrintable(layout.sampling), scale, ours.cpu, djpeg.cpu,
                    ours.wall, djpeg.wall, ratio, ours.wall / djpeg.wall, target, addedMiB,
                    limitMiB, difference, met ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return allMet ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.size() == 2 && arguments.first() == QLatin1String("--memory"))
        return MeasureMemory(arguments.at(1));
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: bench_preview PHOTO.jpg...\n");
        return 2;
    }
    return Compare(arguments);
}
