// SPDX-License-Identifier: MIT
#include "components/BrowseForFolderU.h"

#include "toolkit/FileNames.h"
#include "toolkit/FolderTree.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Runs a modal folder chooser in which the path box, not the tree, holds the answer: tree picks
// write into the box, and the box's text decides whether the choice can be accepted. Opening down
// to the start folder happens in steps, as Locate runs once from the constructor and again on each
// FolderRead. Until that ends, m_locating keeps tree changes from overwriting the box. IsFolder,
// the test behind both accepting and creating, uses stat, so a link to a folder counts as one.
bool IsFolder(const QString &path)
{
    struct stat status;
    return !path.isEmpty() && stat(EncodeFileName(path).constData(), &status) == 0
            && S_ISDIR(status.st_mode);
}

const QString newFolderName = QStringLiteral("Nouveau dossier");

} // namespace

TBrowseForFolderDialog::TBrowseForFolderDialog(const QString &title, const QString &initialFolder,
                                               bool mayCreateNewFolder, QWidget *parent)
    : QDialog(parent),
      m_model(new TFolderTreeModel(this)),
      m_tree(new QTreeView(this)),
      m_path(new QLineEdit(this))
{
    setWindowTitle(title);
    setModal(true);
    resize(420, 480);

    m_tree->setObjectName(QStringLiteral("FolderTree"));
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_path->setObjectName(QStringLiteral("FolderPath"));
    // Set before textChanged is connected, because PathEdited uses m_choose, which does not exist
    // yet; the constructor calls PathEdited itself at the end.
    m_path->setText(initialFolder);

    auto *buttons = new QDialogButtonBox(this);
    m_choose = buttons->addButton(QStringLiteral("Choisir"), QDialogButtonBox::AcceptRole);
    m_choose->setObjectName(QStringLiteral("ChooseButton"));
    m_choose->setDefault(true);
    QPushButton *cancel =
            buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    if (mayCreateNewFolder) {
        QPushButton *create =
                buttons->addButton(QStringLiteral("Nouveau dossier"), QDialogButtonBox::ActionRole);
        create->setObjectName(QStringLiteral("NewFolderButton"));
        connect(create, &QPushButton::clicked, this, &TBrowseForFolderDialog::NewFolder);
    }

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tree);
    auto *pathLabel = new QLabel(QStringLiteral("Dossier :"), this);
    pathLabel->setBuddy(m_path);
    layout->addWidget(pathLabel);
    layout->addWidget(m_path);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TBrowseForFolderDialog::CurrentChanged);
    // Clicking the folder that is already current emits no currentChanged, so this connection is
    // what puts its path back after the box was edited.
    connect(m_tree, &QTreeView::clicked, this, &TBrowseForFolderDialog::CurrentChanged);
    connect(m_path, &QLineEdit::textChanged, this, &TBrowseForFolderDialog::PathEdited);
    connect(m_model, &TFolderTreeModel::FolderRead, this, &TBrowseForFolderDialog::Locate);

    // Without a start folder the tree opens on "/" and the box stays as it is.
    m_toLocate = initialFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Must be set before the call, as Locate returns at once when it is false.
    m_locating = true;
    Locate();
    PathEdited();
}

QString TBrowseForFolderDialog::Folder() const
{
    return ResolveTypedPath(m_path->text(), m_model->Path(m_tree->currentIndex()));
}

// Opens the tree down to the start folder, one level each time a folder's sub-folders arrive.
void TBrowseForFolderDialog::Locate()
{
    if (!m_locating)
        return;
    QModelIndex folder = m_model->RootFolder();
    QStringList left = m_toLocate;
    while (!left.isEmpty()) {
        // Each run starts again from the root and stops at the first unread folder. For
        // "/home/photos", one run asks for "/", the next finds "home" and asks for it, and the one
        // after finds "photos".
        if (!m_model->IsRead(folder)) {
            m_model->fetchMore(folder);
            return;
        }
        const QModelIndex child = m_model->Child(folder, left.first());
        if (!child.isValid())
            break;
        m_tree->expand(folder);
        folder = child;
        left.removeFirst();
    }
    m_tree->expand(folder);
    // m_locating is still true here, so CurrentChanged ignores this selection and the box keeps
    // the caller's text.
    m_tree->setCurrentIndex(folder);
    m_tree->scrollTo(folder);
    m_toLocate.clear();
    // Cleared before the CurrentChanged call below, which would otherwise return without writing
    // the box.
    m_locating = false;
    // A start folder that is gone gives way to the nearest folder that is still there.
    if (!left.isEmpty())
        CurrentChanged();
    PathEdited(); // a relative path in the box is taken from the folder now current
}

void TBrowseForFolderDialog::CurrentChanged()
{
    if (m_locating)
        return;
    m_path->setText(m_model->Path(m_tree->currentIndex()));
    // setText emits nothing when the text is unchanged, so the button is refreshed explicitly.
    PathEdited();
}

void TBrowseForFolderDialog::PathEdited()
{
    m_choose->setEnabled(IsFolder(Folder()));
}

void TBrowseForFolderDialog::NewFolder()
{
    const QString parent = Folder();
    if (!IsFolder(parent))
        return;
    // The root already ends in "/", and adding another would give "//Nouveau dossier".
    const QString base = parent
            + (parent.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + newFolderName;
    QString path = base;
    // mkdir itself reports a taken name, so no separate existence check can go stale. Successive
    // tries are "Nouveau dossier", "Nouveau dossier (2)", "Nouveau dossier (3)"; any error other
    // than EEXIST, such as a denied permission, ends the attempt with the box unchanged.
    for (int number = 2; mkdir(EncodeFileName(path).constData(), 0777) != 0; ++number) {
        if (errno != EEXIST)
            return;
        path = base + QStringLiteral(" (%1)").arg(number);
    }
    // The change of text runs PathEdited, which enables the button for the new folder.
    m_path->setText(path);
}

QString BrowseForFolder(const QString &Title, const QString &InitialFolder, bool MayCreateNewFolder)
{
    TBrowseForFolderDialog dialog(Title, InitialFolder, MayCreateNewFolder,
                                  QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.Folder();
}
