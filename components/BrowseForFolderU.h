// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLineEdit;
class QPushButton;
class QTreeView;
class TFolderTreeModel;

// The modal folder chooser: opened on InitialFolder when it is not empty, offering a
// new-folder button only when MayCreateNewFolder is true. Returns the chosen folder's
// absolute path, without a trailing "/" (the root is "/"), or "" when the user cancels.
QString BrowseForFolder(const QString &Title, const QString &InitialFolder,
                        bool MayCreateNewFolder);

// The chooser's window: a tree of folders and a path box. The tree reads a folder only when
// it is opened, and only its sub-folders, so that a folder of many files costs no wait.
// Picking a folder in the tree writes its path in the box; "Choisir" returns the folder the box
// names, once it is one: a relative path is taken from the folder current in the tree, "~" is the
// home folder, and the path comes back absolute, without ".", ".." or a trailing "/".
class TBrowseForFolderDialog : public QDialog
{
    Q_OBJECT
public:
    TBrowseForFolderDialog(const QString &title, const QString &initialFolder,
                           bool mayCreateNewFolder, QWidget *parent = nullptr);

    // The folder the path box names, as ResolveTypedPath resolves it; "" for an empty box.
    QString Folder() const;
    // True while the tree still opens down to the start folder, as its folders are read.
    bool IsOpening() const { return m_locating; }

private:
    void Locate();
    void CurrentChanged();
    void PathEdited();
    void NewFolder();

    TFolderTreeModel *m_model;
    QTreeView *m_tree;
    QLineEdit *m_path;
    QPushButton *m_choose;
    QStringList m_toLocate; // what is left of the start folder's path to open in the tree
    bool m_locating = false;
};
