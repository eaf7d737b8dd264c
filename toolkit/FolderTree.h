// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class QThreadPool;

// The file system's folders as a tree under "/", read lazily: a folder's entries are read when
// its node is first expanded, on a worker thread, and only its sub-folders are kept. A name is
// stat'ed only when its directory entry does not tell its type (or it is a link). Names come
// through DecodeFileName and paths go back through EncodeFileName, so any folder can be reached.
class TFolderTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit TFolderTreeModel(QObject *parent = nullptr);
    ~TFolderTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The node of "/".
    QModelIndex RootFolder() const;
    // The whole path of a node.
    QString Path(const QModelIndex &index) const;
    // Whether a node's sub-folders are known yet.
    bool IsRead(const QModelIndex &index) const;
    // The sub-folder of parent with that name, or an invalid index (also while parent is unread).
    QModelIndex Child(const QModelIndex &parent, const QString &name) const;

    // The sub-folders of a folder, sorted as people read them; empty when it cannot be read.
    static QStringList ReadSubfolders(const QString &folder, const std::atomic<bool> &cancel);

signals:
    // A node's sub-folders have arrived (possibly none).
    void FolderRead(const QModelIndex &folder);

private:
    struct Node;
    enum class State { Unread, Reading, Read };

    Node *NodeOf(const QModelIndex &index) const;
    QModelIndex IndexOf(Node *node) const;
    void Arrived(Node *node, const QStringList &names);

    std::unique_ptr<Node> m_top;   // holds "/" as its one child
    QThreadPool *m_readers;
    std::shared_ptr<std::atomic<bool>> m_cancel;
};
