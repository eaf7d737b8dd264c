// SPDX-License-Identifier: MIT
// The folder chooser opened on a folder of 100,000 files: from the dialog's first paint to 2 s
// later, the longest time the window's thread took to answer (a 5 ms timer's worst lateness)
// and how much the resident memory grew. Beside it, Qt's own folder dialog on the same folder.
//   bench_folderchooser [WORK_DIR]          runs both, each in a fresh process, 5 times
//   bench_folderchooser --run ours|qt DIR   (internal) one run, prints "lateness_ms rss_growth_kib"
#include "components/BrowseForFolderU.h"
#include "support/BenchSupport.h"
#include "toolkit/Forms.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int runs = 5;
constexpr int files = 100000;
constexpr int watchMs = 2000;
constexpr int tickMs = 5;

void makeFolder(const QString &folder)
{
    if (QDir(folder).exists() && QDir(folder).entryList(QDir::Files).size() == files)
        return;
    QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        const QByteArray path = QFile::encodeName(
                folder + QStringLiteral("/IMG_%1.jpg").arg(i, 7, 10, QLatin1Char('0')));
        const int file = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        if (file >= 0)
            ::close(file);
    }
}

// Watches the event loop from the first paint of the modal dialog until watchMs later, then closes
// it.
class Watch : public QObject
{
public:
    double worstLatenessMs = 0;
    long startKiB = 0;
    long peakKiB = 0;

    Watch()
    {
        qApp->installEventFilter(this);
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(tickMs);
        connect(&m_ticker, &QTimer::timeout, this, [this] { Tick(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (dialog && !m_dialog && event->type() == QEvent::Paint) {
            m_dialog = dialog;
            startKiB = peakKiB = ResidentKiB();
            m_since.start();
            m_lastTick.start();
            m_ticker.start();
        }
        return false;
    }

private:
    void Tick()
    {
        worstLatenessMs =
                std::max(worstLatenessMs, double(m_lastTick.nsecsElapsed()) / 1e6 - tickMs);
        m_lastTick.start();
        peakKiB = std::max(peakKiB, ResidentKiB());
        if (m_since.elapsed() >= watchMs) {
            m_ticker.stop();
            m_dialog->reject();
        }
    }

    QTimer m_ticker;
    QElapsedTimer m_since;
    QElapsedTimer m_lastTick;
    QDialog *m_dialog = nullptr;
};

int oneRun(const QString &kind, const QString &folder)
{
    Watch watch;
    if (kind == QLatin1String("ours")) {
        BrowseForFolder(QStringLiteral("Sélection du répertoire des Clichés"), folder, false);
    } else {
        // The chooser as it was: Qt's widget folder dialog.
        QFileDialog dialog(nullptr, QStringLiteral("Sélection du répertoire des Clichés"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setOption(QFileDialog::ReadOnly);
        dialog.setDirectory(folder);
        dialog.exec();
    }
    std::printf("%.1f %ld\n", watch.worstLatenessMs, watch.peakKiB - watch.startKiB);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TApplication application(argc, argv);
    if (arguments.size() == 3 && arguments[0] == QLatin1String("--run"))
        return oneRun(arguments[1], arguments[2]);

    const QString work = arguments.isEmpty()
            ? QDir::tempPath() + QStringLiteral("/cliches-bench-chooser")
            : arguments[0];
    const QString folder = work + QStringLiteral("/%1").arg(files);
    makeFolder(folder);
    std::printf("folder chooser on %d files, %d ms from its first paint, median of %d runs\n",
                files, watchMs, runs);
    std::printf("%-22s %18s %18s\n", "dialog", "worst answer ms", "RSS growth MB");
    for (const char *kind : { "ours", "qt" }) {
        std::vector<double> lateness, growth;
        for (int run = 0; run < runs; ++run) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        { QStringLiteral("--run"), QString::fromLatin1(kind), folder });
            child.waitForFinished(-1);
            const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
            if (figures.size() != 2)
                continue;
            lateness.push_back(figures[0].toDouble());
            growth.push_back(figures[1].toDouble() / 1024.0);
        }
        std::sort(lateness.begin(), lateness.end());
        std::sort(growth.begin(), growth.end());
        if (lateness.empty())
            continue;
        std::printf("%-22s %18.1f %18.1f\n",
                    kind[0] == 'o' ? "BrowseForFolder" : "QFileDialog (before)",
                    lateness[lateness.size() / 2], growth[growth.size() / 2]);
    }
    std::printf("targets: every event answered within 50 ms, RSS growth <= 10 MB\n");
    return 0;
}
