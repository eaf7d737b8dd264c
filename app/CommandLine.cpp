// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include "toolkit/FileNames.h"
#include "toolkit/FilePaths.h"

#include <QCommandLineParser>
#include <QStringList>

#include <sys/stat.h>

namespace {

// Turns the raw argument vector into a TCommandLine before any application object exists.
// ParseCommandLine decodes the arguments, lets a QCommandLineParser sort them into options and
// paths, and returns early for a refusal, the help or the version. Only a run that goes ahead gets
// a filled qtArguments, a command line rebuilt for Qt from the options the parser recognised. The
// text functions at the end only build strings; printing them and choosing the exit code is left
// to the caller.
const QString programName = QStringLiteral("cliches");

// The options QGuiApplication and QApplication read and remove from the command line.
const char *const qtOptionsWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "style",         "stylesheet",
};
const char *const qtFlags[] = { "reverse", "widgetcount" };

// The argument that names `option`, as the user typed it ("-x", "--x" or "--x=...").
QString asTyped(const QStringList &arguments, const QString &option)
{
    for (const QString &argument : arguments) {
        // The parser reports a name without dashes or value, so each argument is cut down the same
        // way before comparing: "--foo=3" becomes "foo" and is returned as "--foo".
        QString name = argument.section(QLatin1Char('='), 0, 0);
        while (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        if (name == option)
            return argument.section(QLatin1Char('='), 0, 0);
    }
    // Reached when no argument carries exactly that name; the message then shows it without
    // dashes.
    return option;
}

bool namesSomething(const QString &path)
{
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // something that exists.
    struct stat status;
    return ::lstat(EncodeFileName(path).constData(), &status) == 0;
}

TCommandLine refused(const QString &error)
{
    // Starts from a fresh TCommandLine, so a refusal carries no path and no Qt arguments, whatever
    // had been read before it.
    TCommandLine commandLine;
    commandLine.action = TCommandLine::Action::Refuse;
    commandLine.error = error;
    return commandLine;
}

} // namespace

TCommandLine ParseCommandLine(int argc, const char *const *argv)
{
    // argv[0] is kept in the list because QCommandLineParser::parse skips the first entry as the
    // program's name.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << DecodeFileName(argv[i]);

    QCommandLineParser parser;
    // "-platform" is one option, as Qt reads it, not the letters p, l, a...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(
            QStringList { QStringLiteral("v"), QStringLiteral("version") });
    parser.addOption(help);
    parser.addOption(version);
    // The value name is what makes the parser expect a value. Without it, "fusion" in "-style
    // fusion" would be taken for the folder to list.
    for (const char *name : qtOptionsWithValue)
        parser.addOption(
                QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("valeur")));
    for (const char *name : qtFlags)
        parser.addOption(QCommandLineOption(QLatin1String(name)));

    // parse() only reports failure, where process() would print its own message and exit. Errors
    // are handled before the help, so "--help --foo" is refused.
    if (!parser.parse(arguments)) {
        // No unknown name after a failure means a known option was misused: "-style" as the last
        // argument, or "--help=1". Of several unknown options, the first is the one reported.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return refused(QStringLiteral("option inconnue « %1 »")
                                   .arg(asTyped(arguments, unknown.first())));
        return refused(QStringLiteral("option sans la valeur qu'elle attend, ou avec une valeur "
                                      "qu'elle n'attend pas"));
    }

    TCommandLine commandLine;
    // Tested before the paths are counted, so "--help a b" shows the help instead of refusing two
    // paths. With both options given, the help wins over the version.
    if (parser.isSet(help)) {
        commandLine.action = TCommandLine::Action::ShowHelp;
        return commandLine;
    }
    if (parser.isSet(version)) {
        commandLine.action = TCommandLine::Action::ShowVersion;
        return commandLine;
    }
    const QStringList paths = parser.positionalArguments();
    if (paths.size() > 1)
        return refused(QStringLiteral("un seul dossier ou cliché à la fois, et %1 sont donnés")
                               .arg(paths.size()));
    if (!paths.isEmpty()) {
        const QString &path = paths.first();
        // The prefix decides alone, in upper or lower case, without looking for a file of that
        // name on disk. A null result from LocalFileName is treated as a refusal.
        if (path.startsWith(QLatin1String("file://"), Qt::CaseInsensitive)) {
            commandLine.path = LocalFileName(path);
            if (commandLine.path.isNull())
                return refused(QStringLiteral("adresse « %1 » mal formée ou d'un autre ordinateur")
                                       .arg(path));
        } else if (LooksLikeAddress(path) && !namesSomething(path)) {
            // Only an address that matches no existing name gets here. A file or folder whose name
            // merely looks like an address goes to the branch below and is used as a path.
            return refused(QStringLiteral("adresse « %1 » non prise en charge : donnez un chemin "
                                          "ou une adresse file://")
                                   .arg(path));
        } else {
            commandLine.path = path;
        }
    }

    // Qt reads the first entry as the program's name, so this has to come before the options.
    commandLine.qtArguments.push_back(QByteArray(argv[0]));
    // The X11 instance name, first half of the window's class, whatever the executable is called.
    commandLine.qtArguments.push_back("-name");
    commandLine.qtArguments.push_back(programName.toUtf8());
    for (const char *name : qtOptionsWithValue) {
        // values() gives every occurrence in the order typed, and an empty list for an option not
        // given. Each becomes two entries with a single dash, however it was typed:
        // "--style=fusion" is passed on as "-style" then "fusion".
        const QStringList values = parser.values(QLatin1String(name));
        for (const QString &value : values) {
            commandLine.qtArguments.push_back(QByteArray("-") + name);
            commandLine.qtArguments.push_back(EncodeFileName(value));
        }
    }
    for (const char *name : qtFlags)
        if (parser.isSet(QLatin1String(name)))
            commandLine.qtArguments.push_back(QByteArray("-") + name);
    return commandLine;
}

QString CommandLineHelp()
{
    // arg() replaces %1 with the program's name; a percent sign followed by a digit added to this
    // text would be taken for another marker. The final newline belongs to the text, since the
    // print function in main.cpp adds none.
    return QStringLiteral(
                   "Usage : %1 [OPTION] [DOSSIER | CLICHÉ]\n"
                   "Parcourt les clichés JPEG d'un dossier, les plus récents d'abord.\n"
                   "\n"
                   "  DOSSIER         liste ce dossier au lieu du dernier dossier choisi\n"
                   "  CLICHÉ          liste le dossier de ce cliché, le sélectionne s'il est\n"
                   "                  dans la liste (.jpg) et l'affiche\n"
                   "Une adresse file:// vaut le chemin qu'elle désigne.\n"
                   "Un chemin relatif part du dossier courant. Le dossier donné n'est pas\n"
                   "enregistré : seul le bouton dossier de la fenêtre l'enregistre.\n"
                   "Sans argument, le programme liste le dernier dossier choisi.\n"
                   "\n"
                   "Options :\n"
                   "  -h, --help      affiche cette aide et quitte\n"
                   "  -v, --version   affiche la version et quitte\n"
                   "Les options de Qt (-platform, -style, -display...) sont transmises à Qt.\n")
            .arg(programName);
}

QString CommandLineVersion()
{
    // CLICHES_FILE_VERSION has to be a macro that expands to a string literal, because
    // QStringLiteral builds its data at compile time.
    return QStringLiteral("Clichés %1\n").arg(QStringLiteral(CLICHES_FILE_VERSION));
}

QString CommandLineHint()
{
    return QStringLiteral("Essayez « %1 --help » pour en savoir plus.\n").arg(programName);
}
