// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QString>

class QTcpServer;
class QTcpSocket;

// An HTTP server on a loopback address (127.0.0.1 unless told ::1) and a free port, for tests: it
// records every request and answers each one with the next scripted response (404 Not Found once
// none is left). It runs in the test's event loop, so a synchronous client waiting in a local loop
// reaches it.
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // How a response is sent.
    enum class Ending {
        Complete, // status line, headers and the whole body; the connection stays open
        CloseMidBody, // status line, headers announcing the whole body, half of it, then a close
        StallMidBody, // status line, headers, half of the body, then silence on an open connection
        Stall, // not a byte, on an open connection
        Trickle, // status line and headers, then the body a quarter at a time, pauseMs apart
        Drip, // status line and headers, then the body dripSize bytes at a time, pauseMs
              // apart
        Verbatim, // the body alone is the whole reply, sent as it is; then a close
        Endless, // status line and headers, then the body over and over until the client
                 // leaves: chunked if a Transfer-Encoding header says so, else unframed
    };

    struct Response
    {
        QByteArray statusLine = "HTTP/1.1 200 OK";
        Headers headers; // sent in order; Content-Length is added unless present or endless
        QByteArray body;
        Ending ending = Ending::Complete;
        int pauseMs = 100;
        qsizetype dripSize = 1;
    };

    struct Request
    {
        QByteArray raw; // request line and header block, as received
        QByteArray requestLine; // "GET /path HTTP/1.1"
        QByteArray method;
        QByteArray target;
        Headers headers;
        QByteArray body;

        bool hasHeader(const QByteArray &name) const;
        // The first header of that name (case-insensitive), empty when absent.
        QByteArray header(const QByteArray &name) const;
    };

    explicit LocalHttpServer(const QHostAddress &loopback = QHostAddress(QHostAddress::LocalHost),
                             QObject *parent = nullptr);
    ~LocalHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // "127.0.0.1:<port>", or "[::1]:<port>"
    QString hostAndPort() const;
    // "http://" and hostAndPort() followed by path.
    QString url(const QString &path) const;

    void enqueue(const Response &response);
    QList<Request> requests() const { return m_requests; }

    static Response ok(const QByteArray &body,
                       const QByteArray &contentType = "application/octet-stream");
    static Response status(int code, const QByteArray &reason, const Headers &headers = {});

signals:
    // Emitted once a request has been recorded, before it is answered.
    void requestReceived(const LocalHttpServer::Request &request);

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket);
    static void trickle(QTcpSocket *socket, const QByteArray &body, int pauseMs);
    static void drip(QTcpSocket *socket, const QByteArray &body, int pauseMs, qsizetype size);
    static void sendForEver(QTcpSocket *socket, const QByteArray &piece);

    QTcpServer *m_server;
    QQueue<Response> m_responses;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_pending;
};
