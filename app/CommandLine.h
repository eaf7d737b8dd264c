// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// What the command line asks for: cliches [--help | --version] [FOLDER | PHOTO], with Qt's own
// options (-platform, -style...) anywhere among them.
struct TCommandLine
{
    enum class Action { Run, ShowHelp, ShowVersion, Refuse };

    Action action = Action::Run;
    // The folder or photo given, as typed; null when none was.
    QString path;
    // Why the command line is refused, in French.
    QString error;
    // The program's name, then Qt's options with their values: what Qt is given.
    std::vector<QByteArray> qtArguments;
};

TCommandLine ParseCommandLine(int argc, const char *const *argv);

QString CommandLineHelp();
QString CommandLineVersion();
// "Essayez..." line that follows every refusal.
QString CommandLineHint();

// Exit code of a refused command line, as other command-line tools use.
constexpr int CommandLineRefusedExitCode = 2;
