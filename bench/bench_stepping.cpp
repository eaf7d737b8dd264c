// SPDX-License-Identifier: MIT
// Walking a photo folder with the arrow keys, timed inside the program: the longest event on
// the window's thread, key press to picture on screen, a burst of presses, and two heavy files.
// "On screen" is the end of the paint that draws the selected row's new picture. A cold picture's
// time beyond its decode is given two ways: against the same decode run alone afterwards, and
// against the time the program's decoding threads spent on a processor between the press and
// that paint, which does not suffer the spread of one decode to the next.
// Usage: bench_stepping FOLDER LARGE.jpg HUGE.jpg   (run by bench/stepping.sh)
//   LARGE.jpg and HUGE.jpg are the last two rows of FOLDER, in that order.

#include "mainwindow/TForm1.h"
#include "toolkit/ComCtrls.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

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
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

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
    std::function<void(QObject *, QEvent *)> afterEvent;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth > 0)
            return TApplication::notify(receiver, event);
        ++m_depth;
        const QEvent::Type type = event->type();
        const char *name = receiver->metaObject()->className();
        const double start = NowMs();
        const double cpuStart = ThreadCpuMs();
        const bool handled = TApplication::notify(receiver, event);
        events.push_back({start, NowMs() - start, ThreadCpuMs() - cpuStart, type, name});
        --m_depth;
        if (afterEvent && type == QEvent::KeyPress)
            afterEvent(receiver, event);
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

// One /proc file of each of the program's decoding threads ("stat", "schedstat"...), read whole.
QList<QByteArray> DecodingThreadsFile(const char *file)
{
    QList<QByteArray> contents;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (!name.open(QIODevice::ReadOnly) || name.readAll().trimmed() != "cliches-decode")
            continue;
        QFile wanted(tasks.filePath(task + u'/' + QLatin1String(file)));
        if (wanted.open(QIODevice::ReadOnly))
            contents.append(wanted.readAll());
    }
    return contents;
}

// The processor the preview's decoding thread last ran on, or -1: of the program's decoding
// threads, the one that has worked most.
int DecodingProcessor()
{
    int processor = -1;
    long long most = -1;
    for (const QByteArray &line : DecodingThreadsFile("stat")) {
        // From the state, the third field, on: utime and stime are the 14th and 15th, the
        // processor the 39th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 37)
            continue;
        const long long worked = fields[11].toLongLong() + fields[12].toLongLong();
        if (worked > most) {
            most = worked;
            processor = fields[36].toInt();
        }
    }
    return processor;
}

// The time the program's decoding threads have spent on a processor, in ms: the first field of
// each one's schedstat, in ns. Read at a press and at the paint that shows its picture, it is
// the time that decode took in the program itself, whatever the run-to-run spread of decodes.
double DecodingThreadsRunMs()
{
    long long runNs = 0;
    for (const QByteArray &schedstat : DecodingThreadsFile("schedstat"))
        runNs += schedstat.split(' ').value(0).toLongLong();
    return double(runNs) / 1e6;
}

// Notes the end of the first paint that draws the awaited picture, and if asked the processor
// its decode ran on: the decoding thread sleeps until that paint is over.
class PaintWatcher : public QObject
{
public:
    explicit PaintWatcher(TImage *image) : m_image(image) { image->installEventFilter(this); }

    // A picture was asked for and is not on screen yet.
    bool awaiting = false;
    double shownAt = -1;
    bool noteProcessor = false;
    int processor = -1;
    double decodingRunAtPress = 0;
    double decodingRunAtShown = 0;

    // The decoding threads' processor time from the press to the picture on screen.
    double DecodingRunMs() const { return decodingRunAtShown - decodingRunAtPress; }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_painting)
            return false;
        m_painting = true;
        object->event(event);
        m_painting = false;
        const auto *jpeg = dynamic_cast<const TJPEGImage *>(m_image->Picture().Graphic());
        if (awaiting && !m_image->Decoding() && jpeg && m_image->DecodedScale() > 0 && shownAt < 0) {
            shownAt = NowMs();
            decodingRunAtShown = DecodingThreadsRunMs();
            if (noteProcessor)
                processor = DecodingProcessor();
        }
        return true;
    }

private:
    TImage *m_image;
    bool m_painting = false;
};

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
    std::atomic<size_t> posted{0};
    const double start = NowMs();
    std::thread sender([&] {
        for (size_t i = 0; i < keys.size(); ++i) {
            const double at = start + keys[i].second;
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(at - NowMs()));
            times[i] = NowMs();
            QCoreApplication::postEvent(target,
                                        new QKeyEvent(QEvent::KeyPress, keys[i].first, Qt::NoModifier));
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
    PaintWatcher watcher;
    int keysHandled = 0;

    Bench(BenchApplication &application, TForm1 &form)
        : app(application), window(form), watcher(form.ImageSelection)
    {
        app.afterEvent = [this](QObject *receiver, QEvent *) {
            if (receiver != window.ListeImage)
                return;
            ++keysHandled;
            // A selection asks for its picture, read and decoded off the window's thread.
            if (window.ImageSelection->Decoding()) {
                watcher.awaiting = true;
                watcher.shownAt = -1;
                watcher.processor = -1;
            }
        };
    }

    void Await()
    {
        watcher.awaiting = false;
        watcher.shownAt = -1;
        watcher.processor = -1;
    }

    bool Shown() const { return watcher.shownAt >= 0; }

    void SelectRow(int row)
    {
        Await();
        window.ListeImage->selectionModel()->setCurrentIndex(
            window.ListeImage->model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        watcher.awaiting = true;
        SpinUntil([this] { return Shown(); }, 30000);
    }

    // One press; returns the press time, once its picture is on screen (or after a timeout).
    double Press(Qt::Key key, double timeoutMs = 30000)
    {
        Await();
        watcher.decodingRunAtPress = DecodingThreadsRunMs();
        const double at = NowMs();
        QCoreApplication::postEvent(window.ListeImage,
                                    new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        SpinUntil([this] { return Shown(); }, timeoutMs);
        return at;
    }

    QString SelectedFile() const
    {
        const TListItem *row = window.ListeImage->Selected();
        return row ? QStringLiteral("%1/%2").arg(window.TxtPathImage->text(), row->Caption()) : QString();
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
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        if (processor >= 0) {
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(processor, &only);
            sched_setaffinity(0, sizeof only, &only);
        }
        TJPEGImage jpeg;
        jpeg.LoadFromFile(fileName);
        const QRect dest = ImageDestRect(QSize(jpeg.Width(), jpeg.Height()), preview, true, true);
        QImage canvas(preview, QImage::Format_RGB32);
        QPainter painter(&canvas);
        const double start = NowMs();
        try {
            jpeg.Draw(painter, dest);
        } catch (const Exception &) {
        }
        ms = NowMs() - start;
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

void Stepping(Bench &bench, int rows)
{
    std::printf("Stepping down rows 1 to %d, a pause of 200 ms after each picture shows:\n", rows - 1);
    bench.SelectRow(0);
    Spin(1000);
    std::vector<double> longest;
    std::vector<double> longestCpu;
    std::vector<double> toScreen;
    int missed = 0;
    for (int row = 1; row < rows; ++row) {
        const double at = bench.Press(Qt::Key_Down, 10000);
        if (bench.Shown())
            toScreen.push_back(bench.watcher.shownAt - at);
        else
            ++missed;
        Spin(std::max(0.0, at + 200 - NowMs()));
        longest.push_back(bench.app.LongestSince(at));
        longestCpu.push_back(bench.app.LongestSince(at, true));
    }
    PrintDistribution("longest event on the window's thread", longest,
                      "target p99 <= 16, max <= 50");
    PrintDistribution("the same in the thread's processor time", longestCpu, "for reference");
    PrintDistribution("key press to picture on screen (neighbour)", toScreen,
                      "target <= 20 when read ahead");
    const auto within = std::count_if(toScreen.begin(), toScreen.end(), [](double ms) { return ms <= 20; });
    std::printf("  steps on screen within 20 ms: %lld of %zu; never shown: %d\n",
                static_cast<long long>(within), toScreen.size(), missed);
}

void Cold(Bench &bench, QSize preview)
{
    std::printf("Jumping a page down (rows not read ahead), a pause of 1 s after each:\n");
    bench.watcher.noteProcessor = true;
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
        const int processor = bench.watcher.processor;
        const double decodingRun = bench.watcher.DecodingRunMs();
        Spin(std::max(0.0, at + 1000 - NowMs()));
        longest.push_back(bench.app.LongestSince(at));
        if (bench.Shown()) {
            toScreen.push_back(bench.watcher.shownAt - at);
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
}

void Burst(Bench &bench)
{
    std::printf("300 presses at 30 a second:\n");
    bench.watcher.noteProcessor = true;
    bench.SelectRow(0);
    Spin(1000);
    std::vector<std::pair<Qt::Key, double>> keys;
    for (int i = 0; i < 300; ++i)
        keys.emplace_back(Qt::Key_Down, i * 1000.0 / 30);
    bench.Await();
    bench.keysHandled = 0;
    const double since = NowMs();
    const std::vector<double> presses = PressAt(bench.window.ListeImage, keys);
    SpinUntil([&bench] { return bench.keysHandled == 300 && bench.Shown(); }, 60000);
    const int processor = bench.watcher.processor;
    const double last = presses.back();
    const TImage *preview = bench.window.ImageSelection;
    std::printf("  last row's picture on screen %.1f ms after the last press (target <= 100; its "
                "decode alone %.1f ms); presses handled %d; longest event %.1f ms (%.1f ms processor)\n",
                bench.Shown() ? bench.watcher.shownAt - last : -1.0,
                MedianDecodeMs(bench.SelectedFile(), preview->size() * preview->devicePixelRatioF(), processor),
                bench.keysHandled, bench.app.LongestSince(since), bench.app.LongestSince(since, true));
    Spin(1000);
}

// A later modification time, still older than the other rows: the file's kept preview is
// stale, and it is decoded again.
void MakeStale(const QString &fileName)
{
    struct stat status {};
    stat(QFile::encodeName(fileName).constData(), &status);
    struct timeval times[2] = {{status.st_mtime + 1, 0}, {status.st_mtime + 1, 0}};
    utimes(QFile::encodeName(fileName).constData(), times);
}

// Selects the heavy row below the current one, then the row above it after 150 ms.
void Abandon(Bench &bench, const char *what, long before)
{
    bench.Await();
    const double since = NowMs();
    ResetPeakResident();
    const std::vector<double> presses =
        PressAt(bench.window.ListeImage, {{Qt::Key_Down, 0}, {Qt::Key_Up, 150}});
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
                PeakResidentMiB(),
                backAt < 0 ? -1.0 : backAt - presses[1], ResidentMiB());
}

void Heavy(Bench &bench, int rows, const QString &large)
{
    std::printf("The two heavy rows at the end of the list:\n");
    bench.watcher.noteProcessor = true;
    bench.SelectRow(rows - 4);
    Spin(2000);
    bench.keysHandled = 0;
    bench.Press(Qt::Key_Down);
    Spin(2000);
    const long before = ResidentMiB();

    // The same decode varies by tens of milliseconds from one run to the next: five presses,
    // each from the row above after a pause of 2 s, and after each the decode alone, after the
    // same pause, as the first decode after a pause is now and then the slowest.
    const QSize preview = bench.window.ImageSelection->size() * bench.window.ImageSelection->devicePixelRatioF();
    std::vector<double> toScreen;
    std::vector<double> decodes;
    std::vector<double> excessInPlace;
    double longest = 0;
    double longestCpu = 0;
    for (int press = 0; press < 5; ++press) {
        if (press > 0) {
            bench.Press(Qt::Key_Up);
            Spin(2000);
            MakeStale(large);
        }
        bench.keysHandled = 0;
        const double since = NowMs();
        const double at = bench.Press(Qt::Key_Down, 60000);
        const int processor = bench.watcher.processor;
        if (bench.Shown()) {
            toScreen.push_back(bench.watcher.shownAt - at);
            excessInPlace.push_back(toScreen.back() - bench.watcher.DecodingRunMs());
        }
        longest = std::max(longest, bench.app.LongestSince(since));
        longestCpu = std::max(longestCpu, bench.app.LongestSince(since, true));
        Spin(2000);
        decodes.push_back(DecodeMs(large, preview, processor));
    }
    std::printf("  %-22s key press to picture on screen %.1f ms (median of %zu, %.1f to %.1f); decode alone %.1f ms "
                "(median of %zu); difference %.1f ms (target <= 20); longest event %.1f ms (%.1f ms "
                "processor; target <= 50)\n",
                qPrintable(QFileInfo(large).fileName()), Percentile(toScreen, 50), toScreen.size(),
                Percentile(toScreen, 0), Percentile(toScreen, 100), Percentile(decodes, 50), decodes.size(),
                Percentile(toScreen, 50) - Percentile(decodes, 50), longest, longestCpu);
    std::printf("  %-22s on screen minus that decode's own time: median %.1f ms, most %.1f ms (target <= 20)\n", "",
                Percentile(excessInPlace, 50), Percentile(excessInPlace, 100));
    Spin(1000);

    bench.keysHandled = 0;
    Abandon(bench, "18000 x 18000:", before);

    MakeStale(large);
    bench.Press(Qt::Key_Up);
    Spin(1000);
    bench.keysHandled = 0;
    Abandon(bench, "100 megapixels:", before);
}

// Each scenario gets a new window: nothing decoded before it is kept.
void WithWindow(BenchApplication &app, const QString &folder,
                const std::function<void(Bench &, int rows)> &scenario)
{
    TForm1 window;
    Form1 = &window;
    window.show();
    window.ShowListeImages(folder);
    window.ListeImage->setFocus();
    Spin(500);
    Bench bench(app, window);
    const double since = NowMs();
    scenario(bench, window.ListeImage->Items().Count());
    app.PrintLongestSince(since);
    app.afterEvent = nullptr;
    Form1 = nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_stepping FOLDER LARGE.jpg HUGE.jpg\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString large = QString::fromLocal8Bit(argv[2]);
    BenchApplication app(argc, argv);
    RegisterJPEGImage();
    QTemporaryDir settings;
    qputenv("TEMP", settings.path().toLocal8Bit());
    QStringList errors;
    TApplication::SetErrorBoxPresenter([&errors](const QString &, const QString &text) { errors << text; });

    WithWindow(app, folder, [](Bench &bench, int rows) {
        const TImage *preview = bench.window.ImageSelection;
        std::printf("%d rows; preview %dx%d at device pixel ratio %.1f; offscreen platform; "
                    "times taken in the program\n",
                    rows, preview->width(), preview->height(), preview->devicePixelRatioF());
        Stepping(bench, rows - 2);
    });
    WithWindow(app, folder, [](Bench &bench, int) {
        const TImage *preview = bench.window.ImageSelection;
        Cold(bench, preview->size() * preview->devicePixelRatioF());
    });
    WithWindow(app, folder, [](Bench &bench, int) { Burst(bench); });
    WithWindow(app, folder, [&large](Bench &bench, int rows) { Heavy(bench, rows, large); });
    std::printf("error boxes: %lld%s%s\n", static_cast<long long>(errors.size()),
                errors.isEmpty() ? "" : ", first: ", errors.isEmpty() ? "" : qPrintable(errors.first()));
    return 0;
}
