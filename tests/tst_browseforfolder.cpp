// SPDX-License-Identifier: MIT
// The folder chooser, driven as a user would: the tree, the path box and the two buttons.
#include "components/BrowseForFolderU.h"
#include "support/Files.h"
#include "toolkit/FileNames.h"
#include "toolkit/FolderTree.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString title = QStringLiteral("Sélection du répertoire des Clichés");

// Takes raw bytes rather than a QString, so a name that is not valid UTF-8 reaches the file system
// unchanged. One level is made per call, so the parent must exist already, and a folder that is
// already there fails the check.
void makeFolder(const QByteArray &path)
{
    QCOMPARE(mkdir(path.constData(), 0755), 0);
}

// What a test case works with while the dialog is open. The pointers are borrowed from the dialog
// and its children, so they must not be kept after BrowseForFolder returns.
struct Chooser
{
    TBrowseForFolderDialog *dialog;
    QTreeView *tree;
    TFolderTreeModel *model;
    QLineEdit *path;
    QPushButton *choose;
    QPushButton *cancel;
};

// Runs BrowseForFolder and, once its dialog is open on its start folder, hands it to `use`.
QString browse(const QString &initialFolder, bool mayCreateNewFolder,
               const std::function<void(Chooser &)> &use)
{
    bool used = false;
    // BrowseForFolder returns once its dialog is closed, so the work has to be queued before the
    // call; the zero timer then fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<TBrowseForFolderDialog *>(QApplication::activeModalWidget());
        QVERIFY2(dialog, "no modal folder dialog is open");
        // Waiting this way keeps events running, which lets the dialog finish opening; a case
        // would otherwise act before the start folder is current.
        QVERIFY(QTest::qWaitFor([&] { return !dialog->IsOpening(); }, 5000));
        auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("FolderTree"));
        Chooser chooser { dialog,
                          tree,
                          qobject_cast<TFolderTreeModel *>(tree->model()),
                          dialog->findChild<QLineEdit *>(QStringLiteral("FolderPath")),
                          dialog->findChild<QPushButton *>(QStringLiteral("ChooseButton")),
                          dialog->findChild<QPushButton *>(QStringLiteral("CancelButton")) };
        // Set before the call, so a check that fails inside `use` is reported as that failure
        // alone, without the warning below.
        used = true;
        use(chooser);
        // A case that clicked a button has normally closed the dialog already. One that merely
        // looks, or stops early at a failed check, leaves it open, and rejecting it here is what
        // lets BrowseForFolder return.
        if (dialog->isVisible())
            dialog->reject();
    });
    const QString chosen = BrowseForFolder(title, initialFolder, mayCreateNewFolder);
    if (!used)
        qWarning("the dialog was never used");
    return chosen;
}

// Lists the names in row order, so a comparison checks sorting as well as content. It sees just
// the rows the model holds at that moment: wait for IsRead on the folder first.
QStringList childNames(TFolderTreeModel *model, const QModelIndex &folder)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(folder); ++row)
        names << model->index(row, 0, folder).data().toString();
    return names;
}

} // namespace

class TestBrowseForFolder : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    // Kept as bytes because the tests append names such as "caf\xe9s" to it; DecodeFileName and
    // EncodeFileName convert at the border with the dialog, which speaks QString.
    QByteArray m_root; // the temporary folder's bytes

private slots:
    // Builds the tree that the other tests share, parents before children. Adding a sub-folder to
    // photos changes the lists expected by dialogLooksAsDescribed and readingKeepsOnlyFolders.
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        m_root = EncodeFileName(m_temp.path());
        makeFolder(m_root + "/photos");
        makeFolder(m_root + "/photos/2024");
        makeFolder(m_root + "/photos/Été");
        // The hidden folder and the plain file after it are there to be left out of the listings.
        makeFolder(m_root + "/photos/.cache");
        WriteFile(DecodeFileName(m_root + "/photos/a.jpg"));
        // The byte E9 is é in Latin-1 but is not valid UTF-8 here. The hex escape ends at the "s",
        // which is not a hexadecimal digit; a following letter from a to f would be swallowed into
        // it.
        makeFolder(m_root + "/photos/caf\xe9s");
        makeFolder(m_root + "/photos/caf\xe9s/vieux");
        // A relative link target is resolved from the link's own folder, so lien leads to
        // photos/2024 and is expected among the folders.
        QVERIFY(symlink("2024", (m_root + "/photos/lien").constData()) == 0);
        makeFolder(m_root + "/maison");
        makeFolder(m_root + "/maison/x");
        // Gives "~" a known meaning for the rows of typedPathsResolve: "~/x" becomes maison/x
        // under the temporary folder.
        qputenv("HOME", m_root + "/maison");
        // a typed relative path must not be taken from the process's own folder
        QCOMPARE(chdir((m_root + "/photos").constData()), 0);
    }

    // QTemporaryDir cannot remove names that are not UTF-8.
    void cleanupTestCase()
    {
        // Works on the bytes of the names, and deletes the link lien itself without following it.
        std::filesystem::remove_all(std::filesystem::path(m_root.toStdString()));
    }

    // Checks the dialog as it first appears. Nothing is clicked, so browse closes it by rejecting
    // and the answer is ignored.
    void dialogLooksAsDescribed()
    {
        const QString start = DecodeFileName(m_root + "/photos");
        browse(start, false, [&](Chooser &chooser) {
            QCOMPARE(chooser.dialog->windowTitle(), title);
            QVERIFY(chooser.dialog->isModal());
            QCOMPARE(chooser.choose->text(), QStringLiteral("Choisir"));
            QCOMPARE(chooser.cancel->text(), QStringLiteral("Annuler"));
            // Creating folders was not allowed, so the button must be absent rather than disabled;
            // the count of two then rules out further buttons.
            QVERIFY(!chooser.dialog->findChild<QPushButton *>(QStringLiteral("NewFolderButton")));
            QCOMPARE(chooser.dialog->findChildren<QPushButton *>().size(), 2);
            // Opened on the start folder, which is shown open with only its visible sub-folders.
            QCOMPARE(chooser.model->Path(chooser.tree->currentIndex()), start);
            QCOMPARE(chooser.path->text(), start);
            // The sub-folders may arrive after the dialog has opened, so the names are compared
            // once the model says they are read.
            QTRY_VERIFY(chooser.model->IsRead(chooser.tree->currentIndex()));
            QVERIFY(chooser.tree->isExpanded(chooser.tree->currentIndex()));
            // The order counts: "Été" comes after "lien", so the accented capital is not sorted
            // next to "e". The missing .cache and a.jpg show that hidden folders and files are
            // left out.
            QCOMPARE(childNames(chooser.model, chooser.tree->currentIndex()),
                     QStringList({ "2024", DecodeFileName("caf\xe9s"), "lien", "Été" }));
        });
    }

    // Each row gives a start folder, an action and its argument. For "pick" the argument is the
    // name of a child of the start folder; for the typing actions it is a path appended to the
    // temporary folder.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<QByteArray>("expected"); // relative to the temporary folder; "-" for ""

        QTest::newRow("cancel") << QByteArray("/photos") << "cancel" << QByteArray()
                                << QByteArray("-");
        QTest::newRow("choose the start folder")
                << QByteArray("/photos") << "choose" << QByteArray() << QByteArray("/photos");
        QTest::newRow("pick a sub-folder in the tree")
                << QByteArray("/photos") << "pick" << QByteArray("2024")
                << QByteArray("/photos/2024");
        QTest::newRow("pick a Latin-1 sub-folder")
                << QByteArray("/photos") << "pick" << QByteArray("caf\xe9s")
                << QByteArray("/photos/caf\xe9s");
        // Does no more than open and confirm, so the odd byte must survive being decoded for the
        // dialog and encoded again from its answer.
        QTest::newRow("start in a Latin-1 folder")
                << QByteArray("/photos/caf\xe9s") << "choose" << QByteArray()
                << QByteArray("/photos/caf\xe9s");
        QTest::newRow("typed path returned clean")
                << QByteArray("/photos") << "type" << QByteArray("/photos/./2024/")
                << QByteArray("/photos/2024");
        QTest::newRow("typed and confirmed with Enter")
                << QByteArray("/photos") << "type-enter" << QByteArray("/photos/Été")
                << QByteArray("/photos/Été");
        QTest::newRow("typed folder that does not exist")
                << QByteArray("/photos") << "type-enter" << QByteArray("/photos/nulle")
                << QByteArray("-");
        // Neither parti nor loin exists, so the dialog has to climb two levels to reach photos.
        // Clicking the folder current in the tree shows where it ended up.
        QTest::newRow("start folder gone: its parent opens")
                << QByteArray("/photos/parti/loin") << "pick-current" << QByteArray()
                << QByteArray("/photos");
    }

    void answers()
    {
        QFETCH(QByteArray, start);
        QFETCH(QString, action);
        QFETCH(QByteArray, argument);
        QFETCH(QByteArray, expected);

        // The lambda plays one row's action; browse then returns what the dialog answered, which
        // is checked after it has closed.
        const QString chosen = browse(DecodeFileName(m_root + start), false, [&](Chooser &chooser) {
            if (action == u"cancel") {
                QTest::mouseClick(chooser.cancel, Qt::LeftButton);
            } else if (action == u"choose") {
                QTest::mouseClick(chooser.choose, Qt::LeftButton);
            } else if (action == u"pick" || action == u"pick-current") {
                QModelIndex folder = chooser.tree->currentIndex();
                if (action == u"pick") {
                    // Child is asked for a name among the sub-folders, so they must have been read
                    // first.
                    QTRY_VERIFY(chooser.model->IsRead(folder));
                    folder = chooser.model->Child(folder, DecodeFileName(argument));
                    QVERIFY(folder.isValid());
                    // The click below is aimed at the item's rectangle, which must lie inside the
                    // visible part of the tree.
                    chooser.tree->scrollTo(folder);
                }
                // An item view receives its mouse events on the viewport, and visualRect is given
                // in the viewport's coordinates.
                QTest::mouseClick(chooser.tree->viewport(), Qt::LeftButton, {},
                                  chooser.tree->visualRect(folder).center());
                // Picking in the tree must already have copied the path into the box, before the
                // choice is confirmed.
                QCOMPARE(chooser.path->text(), DecodeFileName(m_root + expected));
                QTest::mouseClick(chooser.choose, Qt::LeftButton);
            } else {
                chooser.path->setFocus();
                // Selecting first makes the insertion replace the start folder's path instead of
                // adding to it.
                chooser.path->selectAll();
                // As typed, but QTest types only ASCII.
                chooser.path->insert(DecodeFileName(m_root + argument));
                if (action == u"type")
                    QTest::mouseClick(chooser.choose, Qt::LeftButton);
                else
                    QTest::keyClick(chooser.path, Qt::Key_Return);
            }
        });
        // Emptiness is compared first, so a cancelled row and an answered row cannot be confused;
        // the answer is then compared as bytes, which shows a damaged Latin-1 name.
        QCOMPARE(chosen.isEmpty(), expected == "-");
        if (expected != "-")
            QCOMPARE(EncodeFileName(chosen), m_root + expected);
    }

    // What is typed names a folder as the user reads it: from the folder current in the tree, or
    // home after "~"; what comes back is absolute and clean, and "Choisir" is enabled by that path.
    void typedPathsResolve_data()
    {
        QTest::addColumn<QByteArray>("current"); // the start folder, current in the tree
        QTest::addColumn<QByteArray>("typed"); // "<root>" for the temporary folder
        QTest::addColumn<QByteArray>(
                "expected"); // "<root>" likewise; "-" when "Choisir" stays disabled

        QTest::newRow("rel") << QByteArray("/photos") << QByteArray("2024")
                             << QByteArray("<root>/photos/2024");
        QTest::newRow("./rel/") << QByteArray("/photos") << QByteArray("./2024/")
                                << QByteArray("<root>/photos/2024");
        QTest::newRow("a/../b") << QByteArray("/photos") << QByteArray("2024/../Été")
                                << QByteArray("<root>/photos/Été");
        // With a temporary folder /tmp/t, the typed text becomes //tmp/t//photos//2024/ and must
        // come back as /tmp/t/photos/2024.
        QTest::newRow("//x//y/") << QByteArray("/photos") << QByteArray("/<root>//photos//2024/")
                                 << QByteArray("<root>/photos/2024");
        QTest::newRow("/") << QByteArray("/photos") << QByteArray("/") << QByteArray("/");
        QTest::newRow("/.. stays at the root")
                << QByteArray("/photos") << QByteArray("/../..") << QByteArray("/");
        QTest::newRow("~/x") << QByteArray("/photos") << QByteArray("~/x")
                             << QByteArray("<root>/maison/x");
        QTest::newRow("~") << QByteArray("/photos") << QByteArray("~")
                           << QByteArray("<root>/maison");
        QTest::newRow("Latin-1 name") << QByteArray("/photos") << QByteArray("caf\xe9s/vieux/")
                                      << QByteArray("<root>/photos/caf\xe9s/vieux");
        // Going up must give back the parent's exact bytes, although its name is not valid UTF-8.
        QTest::newRow("up from a Latin-1 folder")
                << QByteArray("/photos/caf\xe9s/vieux") << QByteArray("..")
                << QByteArray("<root>/photos/caf\xe9s");
        // The process runs in photos, which has a 2024, while the folder current in the tree holds
        // just vieux. Resolving from the process's folder would wrongly enable the button.
        QTest::newRow("there in the process's folder only")
                << QByteArray("/photos/caf\xe9s") << QByteArray("2024") << QByteArray("-");
        QTest::newRow("missing") << QByteArray("/photos") << QByteArray("nulle") << QByteArray("-");
    }

    void typedPathsResolve()
    {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, typed);
        QFETCH(QByteArray, expected);
        // Done at run time because the temporary folder's name is not known in advance. Values
        // without the marker, such as "-" or "/", pass through unchanged.
        typed.replace("<root>", m_root);
        expected.replace("<root>", m_root);

        const QString chosen =
                browse(DecodeFileName(m_root + current), false, [&](Chooser &chooser) {
                    // A relative path depends on the current folder, so a wrong start is caught
                    // here rather than showing up as a wrong answer.
                    QCOMPARE(chooser.model->Path(chooser.tree->currentIndex()),
                             DecodeFileName(m_root + current));
                    chooser.path->selectAll();
                    chooser.path->insert(DecodeFileName(typed));
                    // Checked straight after the insertion, without waiting: the button has to
                    // follow the text at once.
                    QCOMPARE(chooser.choose->isEnabled(), expected != "-");
                    // Enter is pressed for the refused rows too, and must then yield no folder.
                    QTest::keyClick(chooser.path, Qt::Key_Return);
                });
        QCOMPARE(EncodeFileName(chosen), expected == "-" ? QByteArray() : expected);
    }

    // The root is current in the tree merely as a place to begin: the box stays empty and nothing
    // can be chosen yet.
    void withoutStartFolderTheTreeOpensOnTheRoot()
    {
        browse(QString(), false, [&](Chooser &chooser) {
            QCOMPARE(chooser.model->Path(chooser.tree->currentIndex()), QStringLiteral("/"));
            QVERIFY(chooser.path->text().isEmpty());
            QVERIFY(!chooser.choose->isEnabled());
        });
    }

    void newFolderWhenAllowed()
    {
        // A folder of its own, outside photos, keeps the shared listings unchanged and leaves the
        // default name free.
        const QByteArray parent = m_root + "/nouveau";
        makeFolder(parent);
        const QString chosen = browse(DecodeFileName(parent), true, [&](Chooser &chooser) {
            auto *create =
                    chooser.dialog->findChild<QPushButton *>(QStringLiteral("NewFolderButton"));
            QVERIFY(create);
            // The choice follows without a wait, so the new folder must be made and its path
            // selected by the time this click returns.
            QTest::mouseClick(create, Qt::LeftButton);
            QTest::mouseClick(chooser.choose, Qt::LeftButton);
        });
        QCOMPARE(EncodeFileName(chosen), parent + "/Nouveau dossier");
        struct stat status;
        // Asks the file system itself, since the returned path alone would not prove that the
        // folder was created.
        QCOMPARE(stat((parent + "/Nouveau dossier").constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
    }

    // Only folders are kept; a name is stat'ed only when its entry does not give its type.
    void readingKeepsOnlyFolders()
    {
        // The last argument of ReadSubfolders is the generation of the request. Here 3 matches the
        // latest and the reading goes through, while 2 further down is out of date and gives an
        // empty list.
        std::atomic<std::uint64_t> latestGeneration { 3 };
        QCOMPARE(TFolderTreeModel::ReadSubfolders(DecodeFileName(m_root + "/photos"),
                                                  latestGeneration, 3),
                 QStringList({ "2024", DecodeFileName("caf\xe9s"), "lien", "Été" }));
        // A folder that does not exist gives an empty list, the same result as a reading called
        // off.
        QVERIFY(TFolderTreeModel::ReadSubfolders(DecodeFileName(m_root + "/absent"),
                                                 latestGeneration, 3)
                        .isEmpty());
        // a reading asked in an older generation is called off
        QVERIFY(TFolderTreeModel::ReadSubfolders(DecodeFileName(m_root + "/photos"),
                                                 latestGeneration, 2)
                        .isEmpty());
    }
};

// Creates a QApplication, which the widgets need; the include after it brings in the meta-object
// code of a Q_OBJECT class declared in a source file.
QTEST_MAIN(TestBrowseForFolder)
#include "tst_browseforfolder.moc"
