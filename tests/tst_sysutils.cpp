// SPDX-License-Identifier: MIT
#include "toolkit/SysUtils.h"

#include <QtTest>

#include <cerrno>

// Checks the French text that SystemErrorMessage gives for an errno value. Qt Test calls the _data
// slot first to fill a table, then runs the test slot once per row, and the column names tie the
// two together. Nothing here needs a window, so the program runs without a GUI application.
class TestSysUtils : public QObject
{
    Q_OBJECT

private slots:
    void systemErrorMessage_data();
    void systemErrorMessage();
};

void TestSysUtils::systemErrorMessage_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");

    QTest::newRow("ENOENT") << ENOENT << "fichier introuvable";
    QTest::newRow("ENOTDIR: a folder on the way is a file") << ENOTDIR << "fichier introuvable";
    QTest::newRow("EACCES") << EACCES << "accès refusé";
    QTest::newRow("EPERM") << EPERM << "accès refusé";
    QTest::newRow("EISDIR") << EISDIR << "c'est un dossier";
    QTest::newRow("ENXIO") << ENXIO << "ce n'est pas un fichier ordinaire";
    QTest::newRow("ENODEV") << ENODEV << "ce n'est pas un fichier ordinaire";
    QTest::newRow("ELOOP") << ELOOP << "trop de liens symboliques";
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << "nom trop long";
    QTest::newRow("EIO") << EIO << "erreur de lecture du disque";
    QTest::newRow("EMFILE") << EMFILE << "trop de fichiers ouverts";
    QTest::newRow("ENFILE") << ENFILE << "trop de fichiers ouverts";
    QTest::newRow("ENOMEM") << ENOMEM << "mémoire insuffisante";
    // EROFS gets no wording of its own, so the expected text is built from its number: on Linux,
    // where it is 30, "erreur système 30".
    QTest::newRow("another error, by its number")
            << EROFS << QStringLiteral("erreur système %1").arg(EROFS);
    QTest::newRow("no such error number") << 9999 << "erreur système 9999";
    QTest::newRow("negative") << -1 << "erreur système -1";
}

void TestSysUtils::systemErrorMessage()
{
    QFETCH(int, error);
    QFETCH(QString, message);

    QCOMPARE(SystemErrorMessage(error), message);
}

QTEST_GUILESS_MAIN(TestSysUtils)
#include "tst_sysutils.moc"
