// SPDX-License-Identifier: MIT
#include "toolkit/ResultPort.h"

#include <utility>

namespace {

// Lives in the receiver's thread and runs the results waiting there, in their order.
class TMailbox : public QObject
{
    Q_OBJECT

public:
    TMailbox(std::shared_ptr<TResultPort::Waiting> waiting, QObject *receiver)
        : QObject(receiver), m_waiting(std::move(waiting))
    {
    }

    Q_INVOKABLE void Deliver()
    {
        std::deque<std::function<void()>> results;
        {
            const std::lock_guard lock(m_waiting->mutex);
            results.swap(m_waiting->results);
        }
        for (const std::function<void()> &deliver : results)
            deliver();
    }

private:
    const std::shared_ptr<TResultPort::Waiting> m_waiting;
};

} // namespace

TResultPort::TResultPort(QObject *receiver)
    : m_waiting(std::make_shared<Waiting>()), m_mailbox(new TMailbox(m_waiting, receiver))
{
}

TResultPort::~TResultPort()
{
    Close();
}

void TResultPort::Post(std::function<void()> deliver)
{
    const std::lock_guard lock(m_waiting->mutex);
    if (m_waiting->closed)
        return;
    const bool wake = m_waiting->results.empty();
    m_waiting->results.push_back(std::move(deliver));
    // Called by name, so that nothing of ours travels in the event: the results stay behind
    // the mutex.
    if (wake)
        QMetaObject::invokeMethod(m_mailbox, "Deliver", Qt::QueuedConnection);
}

void TResultPort::Close()
{
    std::deque<std::function<void()>> dropped;
    const std::lock_guard lock(m_waiting->mutex);
    m_waiting->closed = true;
    dropped.swap(m_waiting->results);
}

#include "ResultPort.moc"
