// SPDX-License-Identifier: MIT
#include "support/LocalHttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Listens on a loopback port and answers each complete HTTP request with the next scripted
// response, driven by socket signals and timers in the event loop. accept() gives a connection an
// entry in m_pending; readFrom() gathers bytes there until a head and its body are complete, then
// records the request, emits it and calls answer(). The entry also marks a connection that still
// takes requests: once answer() removes it, later bytes are ignored. All connections share one
// response queue, so responses must be enqueued in the order the requests will complete.
constexpr char headerEnd[] = "\r\n\r\n";

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const LocalHttpServer::Headers &headers, const QByteArray &name)
{
    for (const auto &header : headers)
        if (sameName(header.first, name))
            return true;
    return false;
}

LocalHttpServer::Request parseHead(const QByteArray &head)
{
    LocalHttpServer::Request request;
    request.raw = head;
    const QList<QByteArray> lines = head.split('\n');
    request.requestLine = lines.value(0).trimmed();
    const QList<QByteArray> words = request.requestLine.split(' ');
    request.method = words.value(0);
    request.target = words.value(1);
    // Trimming drops the carriage return left by the split, and only the first colon divides, so
    // "Host: a:80" keeps its port. The blank closing line has no colon and is skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return request;
}

QByteArray headOf(const LocalHttpServer::Response &response)
{
    QByteArray head = response.statusLine + "\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    // The length is that of the whole body even when answer() sends half, which is how a client
    // can tell that the rest is missing.
    if (response.ending != LocalHttpServer::Ending::Endless
        && !hasHeader(response.headers, "Content-Length")
        && !hasHeader(response.headers, "Transfer-Encoding"))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    return head + "\r\n";
}

} // namespace

bool LocalHttpServer::Request::hasHeader(const QByteArray &name) const
{
    // The :: is needed: an unqualified call would find this one-argument member and not compile.
    return ::hasHeader(headers, name);
}

QByteArray LocalHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &field : headers)
        if (sameName(field.first, name))
            return field.second;
    return {};
}

LocalHttpServer::LocalHttpServer(const QHostAddress &loopback, QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this))
{
    Q_ASSERT(loopback.isLoopback());
    connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::accept);
    // Port 0 lets the system choose a free port, which port() then reports; isListening() tells
    // whether this worked.
    m_server->listen(loopback, 0);
}

LocalHttpServer::~LocalHttpServer()
{
    // the sockets go with the server while the bookkeeping they update still exists
    delete m_server;
}

bool LocalHttpServer::isListening() const
{
    return m_server->isListening();
}

quint16 LocalHttpServer::port() const
{
    return m_server->serverPort();
}

QString LocalHttpServer::hostAndPort() const
{
    const QHostAddress address = m_server->serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]").arg(address.toString())
            : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port());
}

QString LocalHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://") + hostAndPort() + path;
}

void LocalHttpServer::enqueue(const Response &response)
{
    m_responses.enqueue(response);
}

LocalHttpServer::Response LocalHttpServer::ok(const QByteArray &body, const QByteArray &contentType)
{
    Response response;
    response.headers.emplaceBack("Content-Type", contentType);
    response.body = body;
    return response;
}

LocalHttpServer::Response LocalHttpServer::status(int code, const QByteArray &reason,
                                                  const Headers &headers)
{
    Response response;
    response.statusLine = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason;
    response.headers = headers;
    response.headers.emplaceBack("Content-Type", "text/html");
    response.body = "<html><body>" + reason + "</body></html>";
    return response;
}

void LocalHttpServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_pending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
    }
}

void LocalHttpServer::readFrom(QTcpSocket *socket)
{
    if (!m_pending.contains(socket))
        return;
    QByteArray &buffer = m_pending[socket];
    buffer += socket->readAll();
    // A client may send several requests without waiting, so the loop runs until what is left is
    // incomplete.
    for (;;) {
        const qsizetype end = buffer.indexOf(headerEnd);
        if (end < 0)
            return;
        Request request = parseHead(buffer.left(end + 4));
        // A missing Content-Length reads as 0. With a 28-byte head (end is 24) and a length of 5,
        // the request waits until 33 bytes are there, and its head is parsed anew on each arrival.
        const qsizetype bodySize = request.header("Content-Length").toLongLong();
        if (buffer.size() < end + 4 + bodySize)
            return;
        request.body = buffer.mid(end + 4, bodySize);
        buffer.remove(0, end + 4 + bodySize);
        m_requests.append(request);
        // A directly connected slot can still enqueue the response here, since answer() takes it
        // from the queue afterwards.
        emit requestReceived(request);
        answer(socket);
        // Once answer() has removed the entry, buffer refers to nothing and must not be touched
        // again.
        if (!m_pending.contains(socket))
            return;
    }
}

// Cases that return leave the connection open to further requests; those that break end its
// service below.
void LocalHttpServer::answer(QTcpSocket *socket)
{
    const Response response =
            m_responses.isEmpty() ? status(404, "Not Found") : m_responses.dequeue();
    const QByteArray head = headOf(response);
    const QByteArray half = response.body.left(response.body.size() / 2);
    switch (response.ending) {
    case Ending::Complete:
        socket->write(head + response.body);
        return;
    case Ending::CloseMidBody:
    case Ending::StallMidBody:
        socket->write(head + half);
        break;
    case Ending::Stall:
        break;
    case Ending::Trickle:
        socket->write(head);
        trickle(socket, response.body, response.pauseMs);
        return;
    case Ending::Drip:
        socket->write(head);
        drip(socket, response.body, response.pauseMs, response.dripSize);
        break;
    case Ending::Verbatim:
        socket->write(response.body);
        break;
    case Ending::Endless: {
        socket->write(head);
        const bool chunked = hasHeader(response.headers, "Transfer-Encoding");
        sendForEver(socket,
                    chunked ? QByteArray::number(response.body.size(), 16) + "\r\n" + response.body
                                    + "\r\n"
                            : response.body);
        break;
    }
    }
    // the connection serves no further request
    m_pending.remove(socket);
    // disconnectFromHost() closes after the bytes already queued are written, so the client still
    // gets them.
    if (response.ending == Ending::CloseMidBody || response.ending == Ending::Verbatim)
        socket->disconnectFromHost();
}

void LocalHttpServer::trickle(QTcpSocket *socket, const QByteArray &body, int pauseMs)
{
    // Rounded up so that four pieces cover the body: 10 bytes go as 3, 3, 3 and 1. The socket is
    // the timers' context, so destroying it cancels the pieces still to come.
    const qsizetype quarter = (body.size() + 3) / 4;
    for (int piece = 0; piece < 4; ++piece) {
        QTimer::singleShot(
                (piece + 1) * pauseMs, socket,
                [socket, chunk = body.mid(piece * quarter, quarter)] { socket->write(chunk); });
    }
}

void LocalHttpServer::drip(QTcpSocket *socket, const QByteArray &body, int pauseMs, qsizetype size)
{
    auto *timer = new QTimer(socket);
    timer->setTimerType(Qt::PreciseTimer);
    timer->start(pauseMs);
    // The lambda keeps sent between ticks, hence mutable. For 5 bytes and size 2 the ticks send 2,
    // 2 and 1, and the fourth, with sent at 6, stops the timer.
    connect(timer, &QTimer::timeout, socket,
            [socket, timer, body, size, sent = qsizetype(0)]() mutable {
                if (sent >= body.size()) {
                    timer->stop();
                    return;
                }
                socket->write(body.mid(sent, size));
                sent += size;
            });
}

void LocalHttpServer::sendForEver(QTcpSocket *socket, const QByteArray &piece)
{
    // An empty piece would never raise bytesToWrite(), so the loop below would not end.
    if (piece.isEmpty())
        return;
    // refilled as the client reads, so that the server side never buffers much
    const auto refill = [socket, piece] {
        // For a 1000-byte piece the limit is 69536, so an empty buffer is filled with 70 pieces.
        while (socket->bytesToWrite() < 4 * piece.size() + 65536)
            socket->write(piece);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    // bytesWritten comes only after something was written, so the first fill is started by hand.
    refill();
}
