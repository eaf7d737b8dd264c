// SPDX-License-Identifier: MIT
#include "toolkit/FolderTree.h"

#include "toolkit/FileNames.h"

#include <QApplication>
#include <QCollator>
#include <QIcon>
#include <QStyle>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

// Turns a view's requests for folders into queued readings and grows the node tree from what comes
// back. The tree is touched on the model's thread alone: fetchMore marks a node and queues its
// path, ReadFolders lists that path on a reader thread, and Arrived, back on the model's thread,
// adds the children. The threads share the queue and the closing flag, both under the lock, the
// atomic generation and the port for results. Model indexes carry plain node pointers, which stay
// valid because children are held through unique_ptr and no method removes one.
struct TFolderTreeModel::Node
{
    QString name;
    Node *parent = nullptr;
    // Position in the parent's children, kept so that IndexOf need not search; it holds because
    // children are only ever appended.
    int row = 0;
    State state = State::Unread;
    std::vector<std::unique_ptr<Node>> children;
};

namespace {

// Two folders read at once: one slow folder (a network share) leaves the others to open.
constexpr std::size_t readerThreads = 2;

} // namespace

TFolderTreeModel::TFolderTreeModel(QObject *parent)
    : QAbstractItemModel(parent), m_top(std::make_unique<Node>())
{
    // The top node stands for the invalid index and is no folder: left Unread, it would be offered
    // by canFetchMore and queued with an empty path.
    m_top->state = State::Read;
    auto root = std::make_unique<Node>();
    root->name = QStringLiteral("/");
    root->parent = m_top.get();
    m_top->children.push_back(std::move(root));
}

TFolderTreeModel::~TFolderTreeModel()
{
    // A reader still busy stops at its next entry; its result is dropped with this model.
    ++m_latestGeneration;
    {
        // The flag changes under the lock so that a reader between testing it and going to sleep
        // cannot miss the notification, which would leave join waiting forever.
        const std::lock_guard<std::mutex> lock(m_lock);
        m_closing = true;
    }
    m_asked.notify_all();
    for (std::thread &reader : m_readers)
        reader.join();
}

TFolderTreeModel::Node *TFolderTreeModel::NodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : m_top.get();
}

QModelIndex TFolderTreeModel::IndexOf(Node *node) const
{
    return node == m_top.get() ? QModelIndex() : createIndex(node->row, 0, node);
}

QModelIndex TFolderTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    const Node *node = NodeOf(parent);
    if (column != 0 || row < 0 || std::size_t(row) >= node->children.size())
        return QModelIndex();
    return createIndex(row, 0, node->children[std::size_t(row)].get());
}

QModelIndex TFolderTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return QModelIndex();
    return IndexOf(NodeOf(child)->parent);
}

int TFolderTreeModel::rowCount(const QModelIndex &parent) const
{
    return int(NodeOf(parent)->children.size());
}

int TFolderTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool TFolderTreeModel::hasChildren(const QModelIndex &parent) const
{
    // Unread folders may have sub-folders: finding out would mean reading them all.
    const Node *node = NodeOf(parent);
    // A folder still being read counts as having children too, so its expander stays until Arrived
    // knows the answer.
    return node->state != State::Read || !node->children.empty();
}

QVariant TFolderTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (role == Qt::DisplayRole)
        return NodeOf(index)->name;
    if (role == Qt::DecorationRole)
        return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    return QVariant();
}

bool TFolderTreeModel::canFetchMore(const QModelIndex &parent) const
{
    return NodeOf(parent)->state == State::Unread;
}

void TFolderTreeModel::fetchMore(const QModelIndex &parent)
{
    Node *node = NodeOf(parent);
    if (node->state != State::Unread)
        return;
    // Marked before the request is queued: a view that asks again meanwhile gets false from
    // canFetchMore, and the folder is queued once.
    node->state = State::Reading;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // The path is worked out here because only this thread may walk the tree; the reader
        // carries the node pointer back without following it.
        m_readings.push_back({ node, Path(parent), m_latestGeneration.load() });
    }
    // Notifying before the thread below exists loses nothing, since a new reader looks at the
    // queue before it sleeps. The first two requests each start a reader.
    m_asked.notify_one();
    if (m_readers.size() < readerThreads)
        m_readers.emplace_back([this] { ReadFolders(); });
}

// The body of a reader thread: its results, an empty list for a failure, come back queued to
// the model's thread, and nothing is thrown out of it.
void TFolderTreeModel::ReadFolders()
{
    try {
        for (;;) {
            Reading reading;
            {
                // The lock covers only taking the request, so a slow folder does not hold up
                // fetchMore or the other reader.
                std::unique_lock<std::mutex> lock(m_lock);
                m_asked.wait(lock, [this] { return m_closing || !m_readings.empty(); });
                if (m_closing)
                    return;
                reading = std::move(m_readings.front());
                m_readings.pop_front();
            }
            QStringList names;
            try {
                names = ReadSubfolders(reading.folder, m_latestGeneration, reading.generation);
            } catch (...) {
                names.clear(); // shown as a folder without sub-folders, as one that cannot be read
            }
            if (m_latestGeneration != reading.generation)
                continue;
            Node *node = reading.node;
            const std::uint64_t generation = reading.generation;
            m_arrivals.Post([this, node, names, generation] { Arrived(node, names, generation); });
        }
    } catch (...) {
        // the lock or the queue failed: this reader ends, the other one goes on
    }
}

void TFolderTreeModel::Arrived(Node *node, const QStringList &names, std::uint64_t generation)
{
    // The reader compared generations before posting, but they can part while the result waits in
    // the queue.
    if (generation != m_latestGeneration)
        return;
    const QModelIndex parent = IndexOf(node);
    if (!names.isEmpty()) {
        beginInsertRows(parent, 0, int(names.size()) - 1);
        node->children.reserve(std::size_t(names.size()));
        for (const QString &name : names) {
            auto child = std::make_unique<Node>();
            child->name = name;
            child->parent = node;
            child->row = int(node->children.size());
            node->children.push_back(std::move(child));
        }
        // Set before endInsertRows, whose signal lets views call straight back: canFetchMore must
        // already answer no.
        node->state = State::Read;
        endInsertRows();
    } else {
        node->state = State::Read;
        // The expander goes: the folder turned out to have no sub-folder.
        emit dataChanged(parent, parent);
    }
    emit FolderRead(parent);
}

QModelIndex TFolderTreeModel::RootFolder() const
{
    return index(0, 0);
}

QString TFolderTreeModel::Path(const QModelIndex &index) const
{
    const Node *node = NodeOf(index);
    if (node == m_top.get())
        return QString();
    QStringList parts;
    // Stops at the "/" node, whose own name is left out: for /usr/lib the parts are "usr" and
    // "lib", and for "/" itself there are none, which leaves just the slash.
    for (; node->parent != m_top.get(); node = node->parent)
        parts.prepend(node->name);
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool TFolderTreeModel::IsRead(const QModelIndex &index) const
{
    return NodeOf(index)->state == State::Read;
}

QModelIndex TFolderTreeModel::Child(const QModelIndex &parent, const QString &name) const
{
    const Node *node = NodeOf(parent);
    for (const std::unique_ptr<Node> &child : node->children) {
        if (child->name == name)
            return createIndex(child->row, 0, child.get());
    }
    return QModelIndex();
}

QStringList TFolderTreeModel::ReadSubfolders(const QString &folder,
                                             const std::atomic<std::uint64_t> &latestGeneration,
                                             std::uint64_t generation)
{
    QStringList names;
    DIR *dir = opendir(EncodeFileName(folder).constData());
    if (!dir)
        return names;
    const int descriptor = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (latestGeneration.load(std::memory_order_relaxed) != generation) {
            names.clear();
            break;
        }
        const char *name = entry->d_name;
        // Hidden folders stay hidden, as in the desktop's file windows; they can still be typed.
        if (name[0] == '.')
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat status;
            // Looked up relative to the open folder, so the bare name is enough. With flags of 0
            // links are followed: a link to a folder is listed, a dangling one fails and is left
            // out.
            isFolder = fstatat(descriptor, name, &status, 0) == 0 && S_ISDIR(status.st_mode);
        }
        if (isFolder)
            names.append(DecodeFileName(name));
    }
    closedir(dir);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Runs of digits compare as numbers, so "disc 2" comes before "disc 10".
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), collator);
    return names;
}
