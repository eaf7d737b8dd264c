// SPDX-License-Identifier: MIT
// Walking a photo folder with the arrow keys, timed inside the program: the longest event on
// the window's thread, key press to picture on screen, a burst of presses, and two heavy files.
// "On screen" is the end of the event whose paint put the selected row's picture on screen, told
// by the preview's pixels alone against the same file drawn by the picture layer's synchronous
// path: the benchmark knows nothing of how the program reads, decodes or keeps pictures. A cold
// picture's time beyond its decode is given two ways: against the same decode run alone
// afterwards, and against the time the program's other threads spent on a processor between
// the press and that paint, which does not suffer the spread of one decode to the next.
// Usage (run by bench/stepping.sh), each figure also printed as "FIGURE name value":
//   bench_stepping FOLDER LARGE.jpg HUGE.jpg   LARGE.jpg and HUGE.jpg the last two rows of FOLDER
//   bench_stepping --walk NAME FOLDER          down every row and back up
//   bench_stepping --slow FOLDER BACKING       rows slow-*.jpg link to a slow disk holding
//   bench_stepping --hung FOLDER BACKING       BACKING's files (hung-*.jpg: a hung disk)

#include "mainwindow/TForm1.h"
#include "toolkit/Classes.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double NowMs()
{
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Processor time of the calling thread: on a shared machine, wall time also counts the
// moments other processes held the processor.
double ThreadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One figure for bench/stepping.sh, which prints the median of its runs.
void Figure(const QByteArray &name, double value)
{
    std::printf("FIGURE %s %.1f\n", name.constData(), value);
}

// A time to screen, or nothing for a picture never shown.
void TimeFigure(const QByteArray &name, double toScreen)
{
    if (toScreen >= 0)
        Figure(name, toScreen);
}

// When the window's thread last handled an event, for the watchdog of a hung read; outlives
// the application object, as the watchdog does.
std::atomic<double> g_lastEventAt { 0 };

struct Event
{
    double start;
    double duration;
    double cpu;
    QEvent::Type type;
    const char *receiver;
};

// Times every event the window's thread handles from its loop (nested ones count in theirs).
class BenchApplication : public TApplication
{
public:
    using TApplication::TApplication;

    std::vector<Event> events;
    // Called before and after each event handled from the loop, outside its time.
    std::function<void(QObject *, QEvent::Type)> beforeEvent;
    std::function<void(QObject *, QEvent::Type)> afterEvent;

    // Whether this widget or one inside it has painted since the flag was last cleared.
    QWidget *watched = nullptr;
    bool watchedPainted = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched && receiver->isWidgetType()
            && (receiver == watched || watched->isAncestorOf(static_cast<QWidget *>(receiver))))
            watchedPainted = true;
        if (m_depth > 0)
            return TApplication::notify(receiver, event);
        ++m_depth;
        const QEvent::Type type = event->type();
        if (beforeEvent)
            beforeEvent(receiver, type);
        const char *name = receiver->metaObject()->className();
        const double start = NowMs();
        const double cpuStart = ThreadCpuMs();
        const bool handled = TApplication::notify(receiver, event);
        events.push_back({ start, NowMs() - start, ThreadCpuMs() - cpuStart, type, name });
        g_lastEventAt = NowMs();
        if (afterEvent)
            afterEvent(receiver, type);
        --m_depth;
        return handled;
    }

    // The kinds of the longest events since a moment, to tell what holds the thread.
    void PrintLongestSince(double since) const
    {
        std::vector<Event> recent;
        for (auto event = events.rbegin(); event != events.rend() && event->start >= since; ++event)
            recent.push_back(*event);
        std::sort(recent.begin(), recent.end(),
                  [](const Event &a, const Event &b) { return a.duration > b.duration; });
        std::printf("  longest events:");
        for (size_t i = 0; i < std::min<size_t>(5, recent.size()); ++i)
            std::printf(" %.1f ms, %.1f ms processor (type %d to %s);", recent[i].duration,
                        recent[i].cpu, int(recent[i].type), recent[i].receiver);
        std::printf("\n");
    }

    double LongestSince(double since, bool processor = false) const
    {
        double longest = 0;
        for (auto event = events.rbegin(); event != events.rend() && event->start >= since; ++event)
            longest = std::max(longest, processor ? event->cpu : event->duration);
        return longest;
    }

private:
    int m_depth = 0;
};

// Of each thread of the program but the window's: its time on a processor so far, in ns, and
// the processor it last ran on. Whichever threads decode, the window's thread does not.
struct ThreadTimes
{
    std::map<int, std::pair<long long, int>> byThread;

    static ThreadTimes Now()
    {
        ThreadTimes times;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        const QString window = QString::number(getpid());
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (task == window)
                continue;
            QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
            QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
            if (!schedstat.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
                continue;
            const long long runNs = schedstat.readAll().split(' ').value(0).toLongLong();
            // From the state, the third field, on: the processor is the 39th.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            times.byThread[task.toInt()] = { runNs, fields.size() > 36 ? fields[36].toInt() : -1 };
        }
        return times;
    }

    // The other threads' processor time since an earlier reading, in ms.
    double RunMsSince(const ThreadTimes &earlier) const
    {
        long long runNs = 0;
        for (const auto &[thread, now] : byThread) {
            const auto before = earlier.byThread.find(thread);
            runNs += now.first - (before == earlier.byThread.end() ? 0 : before->second.first);
        }
        return double(runNs) / 1e6;
    }

    // The processor of the thread that worked most since an earlier reading, or -1.
    int BusiestProcessorSince(const ThreadTimes &earlier) const
    {
        long long most = 0;
        int processor = -1;
        for (const auto &[thread, now] : byThread) {
            const auto before = earlier.byThread.find(thread);
            const long long worked =
                    now.first - (before == earlier.byThread.end() ? 0 : before->second.first);
            if (worked > most) {
                most = worked;
                processor = now.second;
            }
        }
        return processor;
    }
};

// The bytes of a file, read without the picture layer.
QByteArray FileBytes(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture as the preview draws it, at a glance: the part of the preview it covers, reduced
// to 32 x 24 pixels, which blurs away the detail in which two decodes of one file may differ.
struct Glance
{
    QRect dest;
    QImage pixels;
};

QImage Reduced(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGB32)
            .scaled(32, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Mean difference of the colour channels, 0 to 255.
double Difference(const QImage &a, const QImage &b)
{
    long long sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(qRed(rowA[x]) - qRed(rowB[x]))
                    + std::abs(qGreen(rowA[x]) - qGreen(rowB[x]))
                    + std::abs(qBlue(rowA[x]) - qBlue(rowB[x]));
    }
    return double(sum) / (3.0 * a.width() * a.height());
}

// The tiny file that declares 18000 x 18000 pixels is over it, the 100-megapixel photo under.
constexpr qint64 kMostAwaitedPixels = 200'000'000;

// The file drawn into a preview of this size by the synchronous path (load from a stream,
// then draw), as the preview control draws it: stretched, proportional.
Glance GlanceOfFile(const QString &fileName, QSize preview)
{
    TMemoryStream stream;
    stream.Write(FileBytes(fileName));
    stream.SetPosition(0);
    TJPEGImage jpeg;
    QImage canvas(preview, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QRect dest;
    try {
        jpeg.LoadFromStream(stream);
        // Not awaited on screen: its decode alone would take gigabytes.
        if (qint64(jpeg.Width()) * jpeg.Height() > kMostAwaitedPixels)
            return {};
        dest = ImageDestRect(QSize(jpeg.Width(), jpeg.Height()), preview, true, true);
        QPainter painter(&canvas);
        jpeg.Draw(painter, dest);
    } catch (const Exception &) {
    }
    return { dest, dest.isEmpty() ? QImage() : Reduced(canvas.copy(dest)) };
}

// What the preview shows now, taken from the window's pixels on the screen.
QImage PreviewOnScreen(const QWidget &preview)
{
    const QWidget *window = preview.window();
    const QPoint at = preview.mapTo(window, QPoint(0, 0));
    return window->screen()
            ->grabWindow(window->winId(), at.x(), at.y(), preview.width(), preview.height())
            .toImage();
}

// The preview and the synchronous path draw one file alike to 0.0 here; two camera photos of
// the benchmark differ by 10.6 and more.
constexpr double kSamePicture = 5;

bool Shows(const QImage &screen, const Glance &glance)
{
    return !glance.pixels.isNull()
            && Difference(Reduced(screen.copy(glance.dest)), glance.pixels) < kSamePicture;
}

void Spin(double ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms + 0.5), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool SpinUntil(const std::function<bool()> &done, double timeoutMs)
{
    const double end = NowMs() + timeoutMs;
    while (!done() && NowMs() < end)
        Spin(1);
    return done();
}

long ResidentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) / (1024 * 1024) : 0;
}

// The peak of resident memory since the last reset, which a blocked thread cannot poll.
long PeakResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
    }
    return 0;
}

void ResetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p / 100 * double(values.size())));
    return values[index];
}

void PrintDistribution(const char *what, const std::vector<double> &values, const char *target)
{
    std::printf("  %-44s p50 %7.1f  p99 %7.1f  max %7.1f ms   (n=%zu; %s)\n", what,
                Percentile(values, 50), Percentile(values, 99), Percentile(values, 100),
                values.size(), target);
}

// Posts key presses to a widget from another thread at fixed moments, whatever the window's
// thread is doing: the times are those of the presses.
std::vector<double> PressAt(QWidget *target, const std::vector<std::pair<Qt::Key, double>> &keys)
{
    std::vector<double> times(keys.size());
    std::atomic<size_t> posted { 0 };
    const double start = NowMs();
    std::thread sender([&] {
        for (size_t i = 0; i < keys.size(); ++i) {
            const double at = start + keys[i].second;
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(at - NowMs()));
            times[i] = NowMs();
            QCoreApplication::postEvent(
                    target, new QKeyEvent(QEvent::KeyPress, keys[i].first, Qt::NoModifier));
            ++posted;
        }
    });
    while (posted < keys.size())
        Spin(1);
    sender.join();
    return times;
}

struct Bench
{
    BenchApplication &app;
    TForm1 &window;
    // Each row's picture at a glance, by file; files with the same content share one.
    QHash<QString, std::shared_ptr<const Glance>> glances;
    int keysHandled = 0;

    // The picture awaited since the last selection, and when it reached the screen.
    std::shared_ptr<const Glance> awaited;
    // The screen showed the awaited picture already at its selection: when it shows the new
    // file cannot be told, and that step is not timed.
    bool alike = false;
    double shownAt = -1;
    ThreadTimes atPress;
    bool pressNoted = false;
    QImage screenBeforePress;
    ThreadTimes atShown;

    // Links in FOLDER to a slow or hung disk are drawn from their files in backing instead.
    Bench(BenchApplication &application, TForm1 &form, const QString &backing)
        : app(application), window(form)
    {
        app.watched = form.ImageSelection;
        MakeGlances(backing);
        g_lastEventAt = NowMs();
        app.beforeEvent = [this](QObject *receiver, QEvent::Type type) {
            if (type == QEvent::KeyPress && receiver == window.ListeImage)
                screenBeforePress = PreviewOnScreen(*window.ImageSelection);
        };
        app.afterEvent = [this](QObject *receiver, QEvent::Type type) {
            AfterEvent(receiver, type);
        };
    }

    ~Bench()
    {
        app.beforeEvent = nullptr;
        app.afterEvent = nullptr;
        app.watched = nullptr;
    }

    void MakeGlances(const QString &backing)
    {
        const QSize preview =
                window.ImageSelection->size() * window.ImageSelection->devicePixelRatioF();
        std::map<std::pair<dev_t, ino_t>, std::shared_ptr<const Glance>> byContent;
        TListItems &rows = window.ListeImage->Items();
        for (int row = 0; row < rows.Count(); ++row) {
            const QString file = FileOfRow(rows[row]->Caption());
            const QFileInfo link(file);
            const QString content = link.isSymLink() && !backing.isEmpty()
                    ? QDir(backing).filePath(QFileInfo(link.symLinkTarget()).fileName())
                    : file;
            struct stat status
            {
            };
            if (stat(QFile::encodeName(content).constData(), &status) != 0)
                continue;
            auto &glance = byContent[{ status.st_dev, status.st_ino }];
            if (!glance)
                glance = std::make_shared<const Glance>(GlanceOfFile(content, preview));
            glances.insert(file, glance);
        }
        double least = 255;
        for (auto a = byContent.begin(); a != byContent.end(); ++a) {
            for (auto b = std::next(a); b != byContent.end(); ++b) {
                if (a->second->dest == b->second->dest && !a->second->pixels.isNull()
                    && !b->second->pixels.isNull())
                    least = std::min(least, Difference(a->second->pixels, b->second->pixels));
            }
        }
        std::printf(
                "%zu pictures; the least difference between two of them at a glance %.1f (the same "
                "picture below %.0f)\n",
                byContent.size(), least, kSamePicture);
    }

    QString FileOfRow(const QString &caption) const
    {
        return QStringLiteral("%1/%2").arg(window.TxtPathImage->text(), caption);
    }

    QString SelectedFile() const
    {
        const TListItem *row = window.ListeImage->Selected();
        return row ? FileOfRow(row->Caption()) : QString();
    }

    void AfterEvent(QObject *receiver, QEvent::Type type)
    {
        const double end = NowMs();
        if (type == QEvent::KeyPress && receiver == window.ListeImage) {
            ++keysHandled;
            if (!pressNoted)
                atPress = ThreadTimes::Now();
            // A picture kept may be painted within the press itself.
            Await(screenBeforePress);
        }
        if (app.watchedPainted && awaited && !Shown()
            && Shows(PreviewOnScreen(*window.ImageSelection), *awaited)) {
            shownAt = end;
            atShown = ThreadTimes::Now();
        }
        app.watchedPainted = false;
    }

    // From now on, waits for the selected row's picture; screen is what the preview showed
    // before the selection.
    void Await(const QImage &screen)
    {
        awaited = glances.value(SelectedFile());
        shownAt = -1;
        alike = awaited && Shows(screen, *awaited);
        pressNoted = false;
    }

    bool Shown() const { return shownAt >= 0 || alike; }
    bool Timed() const { return shownAt >= 0; }
    // The program's other threads' processor time from the press to the picture on screen.
    double DecodingRunMs() const { return atShown.RunMsSince(atPress); }
    int DecodingProcessor() const { return atShown.BusiestProcessorSince(atPress); }

    void SelectRow(int row)
    {
        const QImage before = PreviewOnScreen(*window.ImageSelection);
        app.watchedPainted = false;
        window.ListeImage->selectionModel()->setCurrentIndex(
                window.ListeImage->model()->index(row, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Await(before);
        app.watchedPainted = true;
        SpinUntil([this] { return Shown(); }, 30000);
    }

    // One press; returns the press time, once its picture is on screen (or after a timeout).
    double Press(Qt::Key key, double timeoutMs = 30000)
    {
        awaited = nullptr;
        shownAt = -1;
        atPress = ThreadTimes::Now();
        pressNoted = true;
        const double at = NowMs();
        QCoreApplication::postEvent(window.ListeImage,
                                    new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        SpinUntil([this] { return keysHandled > 0 && awaited && Shown(); }, timeoutMs);
        return at;
    }
};

// The same picture decoded at the preview's size: the decode time alone.
// Decoded as the program decodes it, on a thread of its own while the window's thread waits
// in its event loop, and on the processor the program's decode ran on: the machine's two
// processors do not always run equally fast (the same loop took 171 ms on one, 216 ms on the
// other), which would otherwise count as the program's own delay or hide one.
double DecodeMs(const QString &fileName, QSize preview, int processor)
{
    double ms = -1;
    std::atomic<bool> done { false };
    const QByteArray bytes = FileBytes(fileName);
    std::thread decoder([&] {
        if (processor >= 0) {
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(processor, &only);
            sched_setaffinity(0, sizeof only, &only);
        }
        TMemoryStream stream;
        stream.Write(bytes);
        stream.SetPosition(0);
        TJPEGImage jpeg;
        QImage canvas(preview, QImage::Format_RGB32);
        QPainter painter(&canvas);
        try {
            jpeg.LoadFromStream(stream);
            const QRect dest =
                    ImageDestRect(QSize(jpeg.Width(), jpeg.Height()), preview, true, true);
            const double start = NowMs();
            try {
                jpeg.Draw(painter, dest);
            } catch (const Exception &) {
            }
            ms = NowMs() - start;
        } catch (const Exception &) {
        }
        done = true;
    });
    SpinUntil([&done] { return done.load(); }, 60000);
    decoder.join();
    return ms;
}

// On a shared machine one decode's time varies by tens of milliseconds: the median of three.
double MedianDecodeMs(const QString &fileName, QSize preview, int processor)
{
    std::vector<double> times;
    for (int i = 0; i < 3; ++i)
        times.push_back(DecodeMs(fileName, preview, processor));
    return Percentile(times, 50);
}

QSize PreviewSize(const Bench &bench)
{
    const TImage *preview = bench.window.ImageSelection;
    return preview->size() * preview->devicePixelRatioF();
}

// Steps from row 0 with one key, a pause of 200 ms after each picture shows; the longest
// event within each step and the time to screen, appended.
void Walk(Bench &bench, Qt::Key key, int steps, std::vector<double> &longest,
          std::vector<double> &longestCpu, std::vector<double> &toScreen, int &missed, int &alike)
{
    for (int step = 0; step < steps; ++step) {
        const double at = bench.Press(key, 10000);
        if (bench.Timed())
            toScreen.push_back(bench.shownAt - at);
        else if (bench.alike)
            ++alike;
        else
            ++missed;
        Spin(std::max(0.0, at + 200 - NowMs()));
        longest.push_back(bench.app.LongestSince(at));
        longestCpu.push_back(bench.app.LongestSince(at, true));
    }
}

void PrintWalk(const char *name, const char *longestTarget, const std::vector<double> &longest,
               const std::vector<double> &longestCpu, const std::vector<double> &toScreen,
               int missed, int alike)
{
    PrintDistribution("longest event on the window's thread", longest, longestTarget);
    PrintDistribution("the same in the thread's processor time", longestCpu, "for reference");
    PrintDistribution("key press to picture on screen", toScreen, "target <= 20 when read ahead");
    const auto within =
            std::count_if(toScreen.begin(), toScreen.end(), [](double ms) { return ms <= 20; });
    std::printf("  steps on screen within 20 ms: %lld of %zu; never shown: %d; not timed (the same "
                "picture as the row before): %d\n",
                static_cast<long long>(within), toScreen.size(), missed, alike);
    const QByteArray prefix(name);
    Figure(prefix + ".longest.p99", Percentile(longest, 99));
    Figure(prefix + ".longest.max", Percentile(longest, 100));
    Figure(prefix + ".toscreen.p50", Percentile(toScreen, 50));
    Figure(prefix + ".toscreen.p99", Percentile(toScreen, 99));
    Figure(prefix + ".toscreen.within20", double(within));
    Figure(prefix + ".nevershown", double(missed));
}

void Stepping(Bench &bench, int rows)
{
    std::printf("Stepping down rows 1 to %d, a pause of 200 ms after each picture shows:\n",
                rows - 1);
    bench.SelectRow(0);
    Spin(1000);
    std::vector<double> longest, longestCpu, toScreen;
    int missed = 0;
    int alike = 0;
    Walk(bench, Qt::Key_Down, rows - 1, longest, longestCpu, toScreen, missed, alike);
    PrintWalk("stepping", "target p99 <= 16, max <= 50", longest, longestCpu, toScreen, missed,
              alike);
}

// Down every row and back up: the way down reads ahead, the way up finds what was kept.
void WalkDownAndUp(Bench &bench, const char *name, int rows)
{
    std::printf("%s: down rows 1 to %d and back up, a pause of 200 ms after each picture shows:\n",
                name, rows - 1);
    bench.SelectRow(0);
    Spin(1000);
    std::vector<double> longest, longestCpu, toScreen;
    int missed = 0;
    int alike = 0;
    Walk(bench, Qt::Key_Down, rows - 1, longest, longestCpu, toScreen, missed, alike);
    Walk(bench, Qt::Key_Up, rows - 1, longest, longestCpu, toScreen, missed, alike);
    PrintWalk(name, "target p99 <= 16, max <= 30", longest, longestCpu, toScreen, missed, alike);
}

void Cold(Bench &bench, QSize preview)
{
    std::printf("Jumping a page down (rows not read ahead), a pause of 1 s after each:\n");
    bench.SelectRow(0);
    Spin(1000);
    std::vector<double> toScreen;
    std::vector<double> excess;
    std::vector<double> excessInPlace;
    std::vector<double> longest;
    std::vector<QString> files;
    std::vector<int> processors;
    for (int jump = 0; jump < 15; ++jump) {
        const double at = bench.Press(Qt::Key_PageDown);
        const int processor = bench.DecodingProcessor();
        const double decodingRun = bench.DecodingRunMs();
        const bool timed = bench.Timed();
        const double shownAt = bench.shownAt;
        Spin(std::max(0.0, at + 1000 - NowMs()));
        longest.push_back(bench.app.LongestSince(at));
        if (timed) {
            toScreen.push_back(shownAt - at);
            excessInPlace.push_back(toScreen.back() - decodingRun);
            files.push_back(bench.SelectedFile());
            processors.push_back(processor);
        }
    }
    std::vector<double> decodes;
    for (size_t i = 0; i < files.size(); ++i) {
        decodes.push_back(MedianDecodeMs(files[i], preview, processors[i]));
        excess.push_back(toScreen[i] - decodes.back());
    }
    PrintDistribution("longest event on the window's thread", longest, "target max <= 50");
    PrintDistribution("key press to picture on screen (cold)", toScreen, "for reference");
    PrintDistribution("decode alone, median of 3", decodes, "for reference");
    PrintDistribution("on screen minus decode alone", excess, "target <= 20");
    PrintDistribution("on screen minus that decode's own time", excessInPlace, "target <= 20");
    Figure("cold.longest.max", Percentile(longest, 100));
    Figure("cold.excess.p50", Percentile(excessInPlace, 50));
}

void Burst(Bench &bench)
{
    std::printf("300 presses at 30 a second:\n");
    bench.SelectRow(0);
    Spin(1000);
    std::vector<std::pair<Qt::Key, double>> keys;
    for (int i = 0; i < 300; ++i)
        keys.emplace_back(Qt::Key_Down, i * 1000.0 / 30);
    bench.keysHandled = 0;
    const double since = NowMs();
    const std::vector<double> presses = PressAt(bench.window.ListeImage, keys);
    SpinUntil([&bench] { return bench.keysHandled == 300 && bench.Shown(); }, 60000);
    const int processor = bench.DecodingProcessor();
    const double last = presses.back();
    const double toScreen = bench.Timed() ? bench.shownAt - last : -1.0;
    std::printf("  last row's picture on screen %.1f ms after the last press (target <= 100; its "
                "decode alone %.1f ms%s); presses handled %d; longest event %.1f ms (%.1f ms "
                "processor)\n",
                toScreen, MedianDecodeMs(bench.SelectedFile(), PreviewSize(bench), processor),
                bench.alike ? "; not timed, the same picture as the row before" : "",
                bench.keysHandled, bench.app.LongestSince(since),
                bench.app.LongestSince(since, true));
    if (bench.Timed())
        Figure("burst.last.toscreen", toScreen);
    Spin(1000);
}

// A later modification time, still older than the other rows: the file's kept preview is
// stale, and it is decoded again.
void MakeStale(const QString &fileName)
{
    struct stat status
    {
    };
    stat(QFile::encodeName(fileName).constData(), &status);
    struct timeval times[2] = { { status.st_mtime + 1, 0 }, { status.st_mtime + 1, 0 } };
    utimes(QFile::encodeName(fileName).constData(), times);
}

// Selects the heavy row below the current one, then the row above it after 150 ms.
void Abandon(Bench &bench, const char *what, long before)
{
    const double since = NowMs();
    ResetPeakResident();
    const std::vector<double> presses =
            PressAt(bench.window.ListeImage, { { Qt::Key_Down, 0 }, { Qt::Key_Up, 150 } });
    double backAt = -1;
    const double end = NowMs() + 20000;
    while (NowMs() < end) {
        const long resident = ResidentMiB();
        if (bench.keysHandled >= 2 && resident <= before + 50) {
            backAt = NowMs();
            break;
        }
        Spin(2);
    }
    SpinUntil([&bench] { return bench.Shown(); }, 20000);
    Spin(1000);
    std::printf("  %-22s longest event %.1f ms (%.1f ms processor; target <= 50); resident memory "
                "before %ld MiB, peak %ld MiB, within 50 MiB again %.1f ms after the second press "
                "(target <= 100), %ld MiB 1 s later\n",
                what, bench.app.LongestSince(since), bench.app.LongestSince(since, true), before,
                PeakResidentMiB(), backAt < 0 ? -1.0 : backAt - presses[1], ResidentMiB());
}

void Heavy(Bench &bench, int rows, const QString &large)
{
    std::printf("The two heavy rows at the end of the list:\n");
    bench.SelectRow(rows - 4);
    Spin(2000);
    bench.keysHandled = 0;
    bench.Press(Qt::Key_Down);
    Spin(2000);
    const long before = ResidentMiB();

    // The same decode varies by tens of milliseconds from one run to the next: five presses,
    // each from the row above after a pause of 2 s, and after each the decode alone, after the
    // same pause, as the first decode after a pause is now and then the slowest.
    const QSize preview = PreviewSize(bench);
    std::vector<double> toScreen;
    std::vector<double> decodes;
    std::vector<double> excessInPlace;
    std::vector<double> longest;
    std::vector<double> longestCpu;
    for (int press = 0; press < 5; ++press) {
        if (press > 0) {
            bench.Press(Qt::Key_Up);
            Spin(2000);
            MakeStale(large);
        }
        bench.keysHandled = 0;
        const double since = NowMs();
        const double at = bench.Press(Qt::Key_Down, 60000);
        const int processor = bench.DecodingProcessor();
        if (bench.Timed()) {
            toScreen.push_back(bench.shownAt - at);
            excessInPlace.push_back(toScreen.back() - bench.DecodingRunMs());
        }
        longest.push_back(bench.app.LongestSince(since));
        longestCpu.push_back(bench.app.LongestSince(since, true));
        Spin(2000);
        decodes.push_back(DecodeMs(large, preview, processor));
    }
    std::printf("  %-22s key press to picture on screen %.1f ms (median of %zu, %.1f to %.1f); "
                "decode alone %.1f ms "
                "(median of %zu); difference %.1f ms (target <= 20)\n",
                qPrintable(QFileInfo(large).fileName()), Percentile(toScreen, 50), toScreen.size(),
                Percentile(toScreen, 0), Percentile(toScreen, 100), Percentile(decodes, 50),
                decodes.size(), Percentile(toScreen, 50) - Percentile(decodes, 50));
    std::printf("  %-22s on screen minus that decode's own time: median %.1f ms, most %.1f ms "
                "(target <= 20)\n",
                "", Percentile(excessInPlace, 50), Percentile(excessInPlace, 100));
    PrintDistribution("longest event on the window's thread", longest,
                      "target p99 <= 16, max <= 30");
    PrintDistribution("the same in the thread's processor time", longestCpu, "for reference");
    Figure("100mp.longest.p99", Percentile(longest, 99));
    Figure("100mp.longest.max", Percentile(longest, 100));
    Figure("100mp.excess.p50", Percentile(excessInPlace, 50));
    Spin(1000);

    bench.keysHandled = 0;
    Abandon(bench, "18000 x 18000:", before);

    MakeStale(large);
    bench.Press(Qt::Key_Up);
    Spin(1000);
    bench.keysHandled = 0;
    Abandon(bench, "100 megapixels:", before);
}

// The time to read a whole file alone, on a thread of the benchmark's own.
// The file's read from the disk itself: the kernel's copy of it is dropped first.
double ReadMs(const QString &fileName)
{
    const int file = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
        ::close(file);
    }
    std::atomic<double> ms { -1 };
    std::thread reader([&] {
        const double start = NowMs();
        if (!FileBytes(fileName).isEmpty())
            ms = NowMs() - start;
    });
    SpinUntil([&ms] { return ms >= 0; }, 30000);
    reader.join();
    return ms;
}

// The folder's rows, newest first: local-a, slow-1, local-b, local-c, slow-2, local-d.
// A slow photo selected and left after 300 ms for the local one below it; then a slow photo
// kept selected until it shows.
void SlowDisk(Bench &bench, const QString &backing)
{
    std::printf("A slow disk (rows slow-*.jpg), local rows between them:\n");
    bench.SelectRow(0);
    Spin(1000);
    bench.keysHandled = 0;
    const double since = NowMs();
    const std::vector<double> presses =
            PressAt(bench.window.ListeImage, { { Qt::Key_Down, 0 }, { Qt::Key_Down, 300 } });
    SpinUntil([&bench] { return bench.keysHandled == 2 && bench.Shown(); }, 15000);
    const double localToScreen = bench.Timed() ? bench.shownAt - presses[1] : -1;
    const auto local = bench.awaited;
    const int processor = bench.DecodingProcessor();
    // The slow photo's read ends about 3 s after its press: the local photo must stay.
    Spin(std::max(0.0, presses[0] + 5000 - NowMs()));
    const bool localStayed = local && Shows(PreviewOnScreen(*bench.window.ImageSelection), *local);
    const double leftLongest = bench.app.LongestSince(since);
    std::printf(
            "  slow row left after 300 ms: the local row below on screen %.1f ms after its press "
            "(target: at once; its decode alone %.1f ms); still on screen once the slow read is "
            "over: %s; longest event %.1f ms (target < 16)\n",
            localToScreen, MedianDecodeMs(bench.SelectedFile(), PreviewSize(bench), processor),
            localStayed ? "yes" : "NO", leftLongest);
    TimeFigure("slow.left.local.toscreen", localToScreen);
    Figure("slow.left.localstayed", localStayed ? 1 : 0);
    Figure("slow.left.longest.max", leftLongest);

    bench.keysHandled = 0;
    bench.Press(Qt::Key_Down);
    Spin(1000);
    bench.keysHandled = 0;
    const double kept = NowMs();
    const double at = bench.Press(Qt::Key_Down, 20000);
    const double keptToScreen = bench.Timed() ? bench.shownAt - at : -1;
    const double keptLongest = bench.app.LongestSince(kept);
    const int keptProcessor = bench.DecodingProcessor();
    Spin(500);
    const QString slowFile = QDir(backing).filePath(
            QFileInfo(QFileInfo(bench.SelectedFile()).symLinkTarget()).fileName());
    const double read = ReadMs(bench.SelectedFile());
    const double decode = MedianDecodeMs(slowFile, PreviewSize(bench), keptProcessor);
    std::printf("  slow row kept: on screen %.1f ms after its press; its read alone %.1f ms, its "
                "decode "
                "alone %.1f ms; on screen minus both %.1f ms (target <= 20); longest event %.1f ms "
                "(target < 16)\n",
                keptToScreen, read, decode, keptToScreen - read - decode, keptLongest);
    TimeFigure("slow.kept.toscreen", keptToScreen);
    Figure("slow.kept.read", read);
    if (keptToScreen >= 0)
        Figure("slow.kept.excess", keptToScreen - read - decode);
    Figure("slow.kept.longest.max", keptLongest);
}

// The folder's rows, newest first: local-a, hung-1, local-b, local-c. A photo on a hung disk
// selected and left after 300 ms; then the next local row; then the window is closed, and
// bench/stepping.sh times the process's end from the moment printed.
void HungDisk(Bench &bench)
{
    std::printf("A hung disk (row hung-1.jpg), local rows around it:\n");
    bench.SelectRow(0);
    Spin(1000);
    bench.keysHandled = 0;
    const double since = NowMs();
    const std::vector<double> presses =
            PressAt(bench.window.ListeImage, { { Qt::Key_Down, 0 }, { Qt::Key_Down, 300 } });
    SpinUntil([&bench] { return bench.keysHandled == 2 && bench.Shown(); }, 10000);
    const double localToScreen = bench.Timed() ? bench.shownAt - presses[1] : -1;
    Spin(1000);
    bench.keysHandled = 0;
    const double at = bench.Press(Qt::Key_Down, 10000);
    const double nextToScreen = bench.Timed() ? bench.shownAt - at : -1;
    Spin(500);
    std::printf(
            "  hung row left after 300 ms: the local row below on screen %.1f ms after its press; "
            "the next local row %.1f ms after its press (both target: at once); longest event "
            "%.1f ms (target < 16)\n",
            localToScreen, nextToScreen, bench.app.LongestSince(since));
    TimeFigure("hung.local.toscreen", localToScreen);
    TimeFigure("hung.next.toscreen", nextToScreen);
    Figure("hung.longest.max", bench.app.LongestSince(since));
    Figure("hung.frozen", 0);
}

// Ends the process if the window's thread handles nothing for 5 s: a read that never
// answers holds it, and the benchmark says so instead of waiting with it.
void WatchWindowThread()
{
    g_lastEventAt = NowMs();
    std::thread([] {
        while (NowMs() - g_lastEventAt < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::printf("  the window's thread has handled no event for 5 s: the hung read holds it\n");
        Figure("hung.frozen", 1);
        std::fflush(stdout);
        _exit(3);
    }).detach();
}

// Each scenario gets a new window and program state as the program starts with.
void WithWindow(BenchApplication &app, const QString &folder, const QString &backing,
                const std::function<void(Bench &, int rows)> &scenario)
{
    TForm1 window;
    Form1 = &window;
    window.show();
    window.ShowListeImages(folder);
    window.ListeImage->setFocus();
    Spin(500);
    Bench bench(app, window, backing);
    const double since = NowMs();
    scenario(bench, window.ListeImage->Items().Count());
    app.PrintLongestSince(since);
    Form1 = nullptr;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: bench_stepping FOLDER LARGE.jpg HUGE.jpg\n"
                 "       bench_stepping --walk NAME FOLDER\n"
                 "       bench_stepping --slow FOLDER BACKING\n"
                 "       bench_stepping --hung FOLDER BACKING\n");
    return 2;
}

double RealTimeMs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4)
        return Usage();
    const QByteArray mode(argv[1]);
    const QString first = QString::fromLocal8Bit(argv[2]);
    const QString second = QString::fromLocal8Bit(argv[3]);
    // Each line as it is printed: a watchdog may end the process.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    BenchApplication app(argc, argv);
    // Made here, on the window's thread, rather than by the first key event another thread posts.
    QInputDevice::primaryKeyboard();
    RegisterJPEGImage();
    QTemporaryDir settings;
    qputenv("TEMP", settings.path().toLocal8Bit());
    QStringList errors;
    TApplication::SetErrorBoxPresenter(
            [&errors](const QString &, const QString &text) { errors << text; });

    if (mode == "--walk") {
        WithWindow(app, second, QString(), [&first](Bench &bench, int rows) {
            WalkDownAndUp(bench, qPrintable(first), rows);
        });
    } else if (mode == "--slow") {
        WithWindow(app, first, second, [&second](Bench &bench, int) { SlowDisk(bench, second); });
    } else if (mode == "--hung") {
        WatchWindowThread();
        WithWindow(app, first, second, [](Bench &bench, int) {
            HungDisk(bench);
            std::printf("CLOSED %.0f\n", RealTimeMs());
            bench.window.close();
        });
        // The program's part of its end; the kernel's, until the process is gone, follows.
        g_lastEventAt = std::numeric_limits<double>::infinity();
        std::printf("LEFT %.0f\n", RealTimeMs());
        return 0;
    } else if (mode.startsWith("--")) {
        return Usage();
    } else {
        const QString folder = QString::fromLocal8Bit(argv[1]);
        const QString large = first;
        WithWindow(app, folder, QString(), [](Bench &bench, int rows) {
            const TImage *preview = bench.window.ImageSelection;
            std::printf("%d rows; preview %dx%d at device pixel ratio %.1f; offscreen platform; "
                        "times taken in the program\n",
                        rows, preview->width(), preview->height(), preview->devicePixelRatioF());
            Stepping(bench, rows - 2);
        });
        WithWindow(app, folder, QString(),
                   [](Bench &bench, int) { Cold(bench, PreviewSize(bench)); });
        WithWindow(app, folder, QString(), [](Bench &bench, int) { Burst(bench); });
        WithWindow(app, folder, QString(),
                   [&large](Bench &bench, int rows) { Heavy(bench, rows, large); });
    }
    std::printf("error boxes: %lld%s%s\n", static_cast<long long>(errors.size()),
                errors.isEmpty() ? "" : ", first: ",
                errors.isEmpty() ? "" : qPrintable(errors.first()));
    return 0;
}
