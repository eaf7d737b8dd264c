// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/ResultPort.h"

#include <QAbstractItemModel>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The file system's folders as a tree under "/", read lazily: a folder's entries are read when
// its node is first expanded, on a reader thread, and only its sub-folders are kept. A name is
// stat'ed only when its directory entry does not tell its type (or it is a link). Names come
// through DecodeFileName and paths go back through EncodeFileName, so any folder can be reached.
// The model starts its reader threads and joins them when it goes; a reader hands back the
// names it found, or none when it failed, and stops at its next entry once the model's
// generation has moved past the one its reading was asked in.
class TFolderTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit TFolderTreeModel(QObject *parent = nullptr);
    ~TFolderTreeModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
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

    // The sub-folders of a folder, sorted as people read them; empty when it cannot be read or
    // when latestGeneration leaves generation meanwhile.
    static QStringList ReadSubfolders(const QString &folder,
                                      const std::atomic<std::uint64_t> &latestGeneration,
                                      std::uint64_t generation);

signals:
    // A node's sub-folders have arrived (possibly none).
    void FolderRead(const QModelIndex &folder);

private:
    struct Node;
    enum class State { Unread, Reading, Read };

    struct Reading
    {
        Node *node = nullptr;
        QString folder;
        std::uint64_t generation = 0;
    };

    Node *NodeOf(const QModelIndex &index) const;
    QModelIndex IndexOf(Node *node) const;
    void Arrived(Node *node, const QStringList &names, std::uint64_t generation);
    void ReadFolders();

    std::unique_ptr<Node> m_top; // holds "/" as its one child

    std::atomic<std::uint64_t> m_latestGeneration { 0 };
    std::mutex m_lock;
    std::condition_variable m_asked;
    std::deque<Reading> m_readings; // under m_lock
    bool m_closing = false; // under m_lock
    std::vector<std::thread> m_readers; // started and joined on the model's thread
    TResultPort m_arrivals { this };
};
