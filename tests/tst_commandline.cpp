// SPDX-License-Identifier: MIT
// The real program's command line: help, version and refusals answer without a display and
// open no window; Qt's own options still reach Qt.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// No display of any kind: a program that tried to open a window would abort.
QProcessEnvironment withoutDisplay()
{
    // Starts from the real environment, so that the program still finds its libraries and paths,
    // and then takes away what could lead Qt to a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // The expected texts stay French and UTF-8 under the C locale, so the answers must not depend
    // on the user's language.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return environment;
}

} // namespace

// Runs the built program as a separate process. One group of rows must end by itself with an exact
// answer; the other must still be running when its time is up, which shows that the arguments were
// accepted.
class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;

    // Environment and working folder apply to a process when it starts, so they are set before it
    // does. A failed check here leaves this helper alone, not the test that called it.
    void start(QProcess &program, const QStringList &arguments)
    {
        QProcessEnvironment environment = withoutDisplay();
        environment.insert(QStringLiteral("TEMP"), m_temp.path());
        program.setProcessEnvironment(environment);
        // Relative arguments are looked up from here, which is how the program can find the folder
        // made in initTestCase.
        program.setWorkingDirectory(m_temp.path());
        program.start(QStringLiteral(CLICHES_EXECUTABLE), arguments);
        QVERIFY(program.waitForStarted());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        // A folder whose relative path looks like an address.
        QVERIFY(QDir(m_temp.path()).mkpath(QStringLiteral("sftp:/serveur")));
    }

    void answersWithoutAWindow_data()
    {
        // The "output" column holds just the beginning of what is expected, whereas "error" is
        // compared whole.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");

        // Closes the message of every refusal below, so a change of wording in the program is
        // followed here once.
        const QString hint = QStringLiteral("Essayez « cliches --help » pour en savoir plus.\n");
        // Must follow the program's version number.
        const QString version = QStringLiteral("Clichés 1.0.25.0\n");
        QTest::newRow("--help") << QStringList { "--help" } << 0
                                << "Usage : cliches [OPTION] [DOSSIER | CLICHÉ]" << QString();
        QTest::newRow("-h, with a folder")
                << QStringList { "-h", "/tmp" } << 0 << "Usage : cliches" << QString();
        QTest::newRow("--version") << QStringList { "--version" } << 0 << version << QString();
        QTest::newRow("-v") << QStringList { "-v" } << 0 << version << QString();
        // No X display is available to the program, so it must answer before Qt tries to open the
        // xcb platform.
        QTest::newRow("version after a Qt option")
                << QStringList { "-platform", "xcb", "--version" } << 0 << version << QString();
        QTest::newRow("unknown long option") << QStringList { "--couleur" } << 2 << QString()
                                             << "cliches : option inconnue « --couleur »\n" + hint;
        // The message names the option without its value: "--taille=3" is reported as "--taille".
        QTest::newRow("unknown option with a value")
                << QStringList { "--taille=3", "/tmp" } << 2 << QString()
                << "cliches : option inconnue « --taille »\n" + hint;
        QTest::newRow("unknown single-dash option") << QStringList { "-x" } << 2 << QString()
                                                    << "cliches : option inconnue « -x »\n" + hint;
        QTest::newRow("two folders")
                << QStringList { "/tmp", "/usr" } << 2 << QString()
                << "cliches : un seul dossier ou cliché à la fois, et 2 sont donnés\n" + hint;
        // After "--" the "-x" counts as a name, which makes three; the same text is refused as an
        // unknown option in a row above.
        QTest::newRow("three, one after --")
                << QStringList { "/tmp", "/usr", "--", "-x" } << 2 << QString()
                << "cliches : un seul dossier ou cliché à la fois, et 3 sont donnés\n" + hint;
        QTest::newRow("Qt option without its value")
                << QStringList { "-platform" } << 2 << QString()
                << "cliches : option sans la valeur qu'elle attend, ou avec une valeur qu'elle "
                   "n'attend pas\n"
                        + hint;
        QTest::newRow("web address") << QStringList { "http://example.org/a.jpg" } << 2 << QString()
                                     << "cliches : adresse « http://example.org/a.jpg » non prise "
                                        "en charge : donnez un chemin "
                                        "ou une adresse file://\n"
                        + hint;
        // The scheme mixes letters, a digit and the signs + . and -, so recognising letters alone
        // would miss this address and take it for a path.
        QTest::newRow("address of a scheme with + - .")
                << QStringList { "svn+ssh.2-x://serveur/a.jpg" } << 2 << QString()
                << "cliches : adresse « svn+ssh.2-x://serveur/a.jpg » non prise en charge : donnez "
                   "un chemin "
                   "ou une adresse file://\n"
                        + hint;
        QTest::newRow("file:// address of another computer")
                << QStringList { "file://serveur/photos/a.jpg" } << 2 << QString()
                << "cliches : adresse « file://serveur/photos/a.jpg » mal formée ou d'un autre "
                   "ordinateur\n"
                        + hint;
        // "zz" is not a pair of hexadecimal digits, so the address cannot be decoded.
        QTest::newRow("file:// address with a bad escape")
                << QStringList { "file:///photos/50%zz.jpg" } << 2 << QString()
                << "cliches : adresse « file:///photos/50%zz.jpg » mal formée ou d'un autre "
                   "ordinateur\n"
                        + hint;
        QTest::newRow("value given to --version")
                << QStringList { "--version=2" } << 2 << QString()
                << "cliches : option sans la valeur qu'elle attend, ou avec une valeur qu'elle "
                   "n'attend pas\n"
                        + hint;
    }

    void answersWithoutAWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, error);

        QProcess program;
        start(program, arguments);
        // The limit is generous for a slow machine; reaching it means that the program stayed open
        // instead of answering.
        QVERIFY2(program.waitForFinished(20000), "the program did not end by itself");
        const QString standardOutput = QString::fromUtf8(program.readAllStandardOutput());
        const QString standardError = QString::fromUtf8(program.readAllStandardError());
        // Comes before the exit code, which means nothing if the program crashed.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == exitCode, qPrintable(standardError));
        // A prefix is enough, since the help text goes on well after its first words. An empty
        // prefix would match anything, so the next check requires the output to be empty for
        // refusals.
        QVERIFY2(standardOutput.startsWith(output), qPrintable(standardOutput));
        QVERIFY2(!output.isEmpty() || standardOutput.isEmpty(), qPrintable(standardOutput));
        // For the rows that succeed this also requires that nothing be written to standard error.
        QCOMPARE(standardError, error);
    }

    // The help names every option and says what a folder or photo argument does, in French.
    void helpTellsTheWholeUsage()
    {
        QProcess program;
        start(program, { QStringLiteral("--help") });
        QVERIFY(program.waitForFinished(20000));
        const QString help = QString::fromUtf8(program.readAllStandardOutput());
        // One expected text contains a line break, so wrapping the help differently makes this
        // test fail.
        for (const char *expected : { "-h, --help", "-v, --version", "DOSSIER", "CLICHÉ",
                                      "dossier courant", "n'est pas\nenregistré", "-platform" })
            QVERIFY2(help.contains(QString::fromUtf8(expected)), expected);
    }

    // Without a display only Qt's -platform option lets the window open: the program then runs
    // until it is stopped, whichever way the option is written.
    void qtOptionsReachQt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("-platform offscreen") << QStringList { "-platform", "offscreen" };
        QTest::newRow("--platform=offscreen, then a folder")
                << QStringList { "--platform=offscreen", "/tmp" };
        QTest::newRow("a folder, then -platform")
                << QStringList { "/tmp", "-platform", "offscreen" };
        // Without the "--" this name would be refused as an unknown option and the program would
        // end with code 2.
        QTest::newRow("-- before a name that looks like an option")
                << QStringList { "-platform", "offscreen", "--", "-pas-une-option" };
        QTest::newRow("a file:// address")
                << QStringList { "-platform", "offscreen", "file:///tmp" };
        QTest::newRow("a file://localhost address")
                << QStringList { "-platform", "offscreen", "file://localhost/tmp" };
        // Read as a path, the double slash counts as one, so this names the folder sftp:/serveur
        // made in initTestCase. An existing folder wins over the look of an address.
        QTest::newRow("an existing folder named like an address")
                << QStringList { "-platform", "offscreen", "sftp://serveur" };
    }

    void qtOptionsReachQt()
    {
        QFETCH(QStringList, arguments);
        QProcess program;
        start(program, arguments);
        // False means that the time ran out with the program still running, which is the success
        // awaited here; each passing row therefore takes about a second and a half.
        const bool ended = program.waitForFinished(1500);
        // Read before the program is killed, to keep what it said while running by itself.
        const QString standardError = QString::fromUtf8(program.readAllStandardError());
        program.kill();
        // Collects the killed process, so that the QProcess is not destroyed while it is still
        // running.
        program.waitForFinished();
        QVERIFY2(!ended,
                 qPrintable(QStringLiteral("ended with code %1: %2")
                                    .arg(program.exitCode())
                                    .arg(standardError)));
        // Qt uses these words when it cannot load a platform, so a program stuck on that error
        // does not pass for one that opened its window.
        QVERIFY2(!standardError.contains(QStringLiteral("platform plugin")),
                 qPrintable(standardError));
    }
};

// Uses a QCoreApplication, so the test needs no display either.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
