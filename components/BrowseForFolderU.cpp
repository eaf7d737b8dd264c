#include "components/BrowseForFolderU.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

QString BrowseForFolder(const QString &Title, const QString &InitialFolder, bool MayCreateNewFolder)
{
    QFileDialog dialog(QApplication::activeWindow(), Title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!MayCreateNewFolder) {
        // ReadOnly takes "new folder" off the context menu; the toolbar button needs hiding too.
        dialog.setOption(QFileDialog::ReadOnly);
        if (auto *newFolderButton = dialog.findChild<QWidget *>(QStringLiteral("newFolderButton")))
            newFolderButton->hide();
    }
    if (!InitialFolder.isEmpty())
        dialog.setDirectory(InitialFolder);

    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}
