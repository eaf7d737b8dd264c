// SPDX-License-Identifier: MIT
// The application object: the program's identity on the desktop, Qt's texts in French whatever
// the locale, the standard error box (title, text) and the guard that shows it.
#include "toolkit/DateTime.h"
#include "toolkit/Forms.h"
#include "toolkit/SysUtils.h"
#include "toolkit/TimeStampTexts.h"

#include <QMessageBox>
#include <QtTest>

#include <stdexcept>

// Puts the application object through what a desktop and a user meet: its names and icon, the
// language of Qt's texts, the title and message of the error box, and the guard around failing
// code. A slot ending in _data supplies the rows for the slot of the same name, which then runs
// once per row. Tests that raise errors install a recording presenter in place of the box and take
// it away at the end, since the presenter is static state that outlives a test. main fixes the C
// locale before the application object is built, and the expected date texts rest on that.
class TestForms : public QObject
{
    Q_OBJECT

private slots:
    // The icon in every size the desktop's icon theme has, and the names a dock ties the window
    // to its desktop entry by; the error box keeps the executable's name.
    void identityOnTheDesktop()
    {
        QList<QSize> sizes;
        for (const int size : { 16, 32, 48, 64, 128, 256 })
            sizes << QSize(size, size);
        // The comparison is ordered: the icon has to report exactly these six sizes, smallest
        // first.
        QCOMPARE(QApplication::windowIcon().availableSizes(), sizes);
        // QIcon may hand back a smaller pixmap than the one asked for, so the size received is
        // checked as well.
        for (const QSize &size : std::as_const(sizes))
            QCOMPARE(QApplication::windowIcon().pixmap(size).size(), size);
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("io.github.cliches.Cliches"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Cliches"));
        // This is the test binary's own name; renaming the executable breaks this line and the
        // title checks further down.
        QCOMPARE(TApplication::Title(), QStringLiteral("tst_forms"));
    }

    // Run in the C locale (see main): Qt's own texts are French all the same, while dates keep
    // the user's formats.
    void qtSpeaksFrenchDatesFollowTheLocale()
    {
        // Context and source text must match Qt's catalogue exactly. Without a match translate
        // returns the English source, and the comparison fails.
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("Cop&ier"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"),
                 QStringLiteral("Annuler"));

        QCOMPARE(QLocale().name(), QStringLiteral("C"));
        const TDateTime when = EncodeDateTime(2024, 5, 17, 14, 23, 44);
        const TFormatSettings c = TFormatSettings::FromLocale(QLocale::c());
        const TFormatSettings french =
                TFormatSettings::FromLocale(QLocale(QLocale::French, QLocale::France));
        const QString cText = DateToStr(when, c) + QLatin1Char(' ') + TimeToStr(when, c);
        // Proves that the two locales write this instant differently; otherwise the last
        // comparison would pass whichever of them was used.
        QVERIFY(cText != DateToStr(when, french) + QLatin1Char(' ') + TimeToStr(when, french));
        QCOMPARE(TTimeStampTexts().Text(when), cText);
    }

    void titleFromTheExecutableName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain name") << "/usr/bin/cliches"
                                    << "cliches";
        QTest::newRow("extension dropped") << "/opt/Cliches.exe"
                                           << "Cliches";
        // The part before the first dot is MonProg; its first character stays and the rest is
        // lowered, which gives Monprog.
        QTest::newRow("up to the first dot, rest lower case") << "/x/MonProg.V2.EXE"
                                                              << "Monprog";
        QTest::newRow("accented capitals lowered") << "/x/CLICHÉS"
                                                   << "Clichés";
        QTest::newRow("first character kept as it is") << "/x/éTÉ.bin"
                                                       << "été";
        // The first dot is the first character of the name, so nothing is left before it.
        QTest::newRow("name starting with a dot") << "/x/.cache"
                                                  << "";
    }

    void titleFromTheExecutableName()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(ApplicationTitleFromPath(path), title);
    }

    // The rows fix a rule on the last character alone: a full stop is added when that character
    // sorts after '.' (0x2E). Space (0x20), '!' (0x21) and ')' (0x29) sort before it and end the
    // text as they are; '3' (0x33) gets a stop.
    void textEndsWithAFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("appended") << "Erreur JPEG #53"
                                  << "Erreur JPEG #53.";
        QTest::newRow("already there") << "Fin."
                                       << "Fin.";
        QTest::newRow("exclamation mark sorts before it") << "Attention !"
                                                          << "Attention !";
        QTest::newRow("closing bracket sorts before it")
                << "Extension de fichier image inconnue (.png)"
                << "Extension de fichier image inconnue (.png)";
        QTest::newRow("trailing space sorts before it") << "Oups "
                                                        << "Oups ";
        // '/' is 0x2F, the very next code after the full stop, so this row holds the upper edge of
        // the rule.
        QTest::newRow("slash sorts after it") << "Impossible d'écrire dans /tmp/"
                                              << "Impossible d'écrire dans /tmp/.";
        QTest::newRow("accented letter") << "Opération abandonnée"
                                         << "Opération abandonnée.";
        QTest::newRow("empty message stays empty") << ""
                                                   << "";
    }

    void textEndsWithAFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(ErrorBoxText(message), text);
    }

    void guardShowsTheErrorAndGoesOn_data()
    {
        // An index that the switch in the test turns into a thrown exception; boxes lists the
        // texts expected to be shown for it.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("program error")
                << 0 << QStringList { "Impossible d'écrire dans /x/TForm1.ini." };
        QTest::newRow("silent abort") << 1 << QStringList();
        QTest::newRow("standard exception") << 2 << QStringList { "bad thing." };
        // The text does not come from what(): running out of memory has a French message of its
        // own.
        QTest::newRow("out of memory") << 3 << QStringList { "Mémoire insuffisante." };
    }

    void guardShowsTheErrorAndGoesOn()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, boxes);
        QStringList shown;
        // A failing QCOMPARE leaves the lambda only; the text then goes unrecorded and the
        // comparison of the lists fails too.
        TApplication::SetErrorBoxPresenter([&](const QString &title, const QString &text) {
            QCOMPARE(title, QStringLiteral("tst_forms"));
            shown << text;
        });
        // Proves that the guarded code ran. Without it the silent abort row would also pass with a
        // guard that calls nothing.
        bool changedBeforeTheError = false;
        TApplication::Guard([&] {
            changedBeforeTheError = true;
            switch (kind) {
            case 0:
                throw EInOutError(QStringLiteral("Impossible d'écrire dans /x/TForm1.ini"));
            case 1:
                throw EAbort();
            case 2:
                throw std::runtime_error("bad thing");
            default:
                throw std::bad_alloc();
            }
        });
        QVERIFY(changedBeforeTheError);
        QCOMPARE(shown, boxes);

        // A second error after the first shows that the guard still works once it has caught
        // something.
        shown.clear();
        TApplication::Guard([] { throw Exception(QStringLiteral("Plus tard")); });
        QCOMPARE(shown, QStringList { QStringLiteral("Plus tard.") });
        // The lambda refers to locals of this function, so it must not stay installed after the
        // return.
        TApplication::SetErrorBoxPresenter({});
    }

    void errorFoundWhilePaintingIsShownFromTheLoop()
    {
        QStringList shown;
        TApplication::SetErrorBoxPresenter(
                [&](const QString &, const QString &text) { shown << text; });
        try {
            throw EConvertError(QStringLiteral("Erreur JPEG #120"));
        } catch (...) {
            // Has to be called inside the handler, because the current exception exists only while
            // it is being handled.
            TApplication::HandleCurrentExceptionLater();
        }
        // Nothing may appear during the call itself. QTRY_COMPARE then runs the event loop until
        // the text arrives or its time-out ends the wait.
        QVERIFY(shown.isEmpty());
        QTRY_COMPARE(shown, QStringList { QStringLiteral("Erreur JPEG #120.") });
        TApplication::SetErrorBoxPresenter({});
    }

    void theBoxIsModalWithTheErrorIconAndOk()
    {
        // Queued before the box opens, because ShowException blocks: the timer fires from the
        // box's own event loop, and accept lets the call below return.
        QTimer::singleShot(0, this, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box->windowTitle(), QStringLiteral("tst_forms"));
            QCOMPARE(box->text(), QStringLiteral("Fichier introuvable."));
            box->accept();
        });
        TApplication::ShowException(QStringLiteral("Fichier introuvable"));
    }
};

// The application object of the program itself, made in the C locale as on a system without a
// French one.
int main(int argc, char *argv[])
{
    // Set before the application object exists, since Qt takes the system locale from the
    // environment. LC_ALL overrides LANG, and LANGUAGE could still name other interface languages.
    qputenv("LC_ALL", "C");
    qputenv("LANG", "C");
    qunsetenv("LANGUAGE");
    TApplication application(argc, argv);
    TestForms test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_forms.moc"
