// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"
#include "mainwindow/TForm1.h"
#include "toolkit/FilePaths.h"
#include "toolkit/Forms.h"
#include "toolkit/JPEG.h"

#include <cstdio>

namespace {

// Starts the program in two stages: the command line is settled first, and the graphical
// application is built only for a normal run. Help and version go to stdout with exit code 0, a
// refusal goes to stderr with code 2. Texts are written as UTF-8, and each brings its own newline.
void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toUtf8().constData(), stream);
}

} // namespace

int main(int argc, char *argv[])
{
    // Read before the application object exists: --help and --version need no display.
    const TCommandLine commandLine = ParseCommandLine(argc, argv);
    switch (commandLine.action) {
    case TCommandLine::Action::ShowHelp:
        print(stdout, CommandLineHelp());
        return 0;
    case TCommandLine::Action::ShowVersion:
        print(stdout, CommandLineVersion());
        return 0;
    case TCommandLine::Action::Refuse:
        print(stderr, QStringLiteral("cliches : ") + commandLine.error + QLatin1Char('\n'));
        print(stderr, CommandLineHint());
        return CommandLineRefusedExitCode;
    case TCommandLine::Action::Run:
        break;
    }

    // qtArgv points into these copies, and Qt needs argc and argv for the whole life of the
    // application object. They are therefore declared before it and must not change afterwards.
    std::vector<QByteArray> qtArguments = commandLine.qtArguments;
    std::vector<char *> qtArgv;
    for (QByteArray &argument : qtArguments)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = int(qtArguments.size());

    TApplication Application(qtArgc, qtArgv.data());
    RegisterJPEGImage();
    // A null path stays null, which keeps "no argument" distinct from a path.
    const QString startPath =
            commandLine.path.isNull() ? QString() : ExpandFileName(commandLine.path);
    Application.CreateForm(Form1, startPath);
    Application.Run();
    return 0;
}
