// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Where a worker's results go: an object of the window's thread, for as long as it lives.
// Its owner closes it before it goes; a result posted later is dropped. Results wait under
// the port's own mutex and the receiver's thread takes them from there, so the hand-over is
// ordered by a standard mutex that ThreadSanitizer sees, not by Qt's event queue alone.
class TResultPort
{
public:
    explicit TResultPort(QObject *receiver);
    ~TResultPort();
    TResultPort(const TResultPort &) = delete;
    TResultPort &operator=(const TResultPort &) = delete;

    // Runs deliver on the receiver's thread, after every result posted before it.
    void Post(std::function<void()> deliver);
    void Close();

    struct Waiting
    {
        std::mutex mutex;
        bool closed = false;
        std::deque<std::function<void()>> results;
    };

private:
    std::shared_ptr<Waiting> m_waiting;
    // A child of the receiver: gone with it, so used only while the port is open.
    QObject *m_mailbox;
};
