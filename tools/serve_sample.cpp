// SPDX-License-Identifier: MIT
// Serves the sample photograph where the download button looks for it, on 127.0.0.1.
// Usage: serve_sample [port (8080)] [JPEG file (tools/sample/V1-001262-01.jpg)]

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

namespace {

const QByteArray samplePath = "/voimages/V1-001262-01.jpg";
// a request head larger than this is not a browser's or the program's
constexpr qsizetype maxRequestHead = 64 * 1024;

// Content-Length is taken from the body even when withBody is false, so a HEAD reply carries the
// same headers as the matching GET while sending no bytes after the blank line.
QByteArray response(const QByteArray &status, const QByteArray &contentType, const QByteArray &body,
                    bool withBody)
{
    QByteArray head = "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType
            + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n";
    return withBody ? head + body : head;
}

QByteArray answer(const QByteArray &requestLine, const QByteArray &image)
{
    // value() gives an empty array for a missing word, so a blank or one-word request line falls
    // through to 405 or 404 instead of indexing out of range.
    const QList<QByteArray> words = requestLine.split(' ');
    const QByteArray method = words.value(0);
    const QByteArray target = words.value(1);
    // The query is cut off before the comparison, so "/voimages/V1-001262-01.jpg?x=1" still
    // matches samplePath.
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    const bool head = method == "HEAD";
    if (method != "GET" && !head)
        return response("405 Method Not Allowed", "text/plain", "GET only\n", true);
    if (path != samplePath)
        return response("404 Not Found", "text/plain", "Not found: " + path + '\n', !head);
    return response("200 OK", "image/jpeg", image, !head);
}

void serve(QTcpSocket *socket, const QByteArray &image)
{
    // A request head may arrive over several readyRead signals, so the lambda keeps the bytes so
    // far in this shared buffer, one per connection.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, image] {
        *buffer += socket->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        // Keep waiting while the blank line that ends the head is missing and the limit is not
        // passed. Beyond this point, end < 0 can only mean the head is too large.
        if (end < 0 && buffer->size() <= maxRequestHead)
            return;
        // One reply per connection: without this, bytes arriving later would run the lambda again
        // and write a second response.
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        if (end < 0) {
            socket->write(response("431 Request Header Fields Too Large", "text/plain", {}, true));
        } else {
            const QByteArray requestLine = buffer->left(buffer->indexOf("\r\n"));
            const QByteArray reply = answer(requestLine, image);
            std::printf("%s -> %s\n", requestLine.constData(),
                        reply.left(reply.indexOf("\r\n")).constData());
            std::fflush(stdout);
            socket->write(reply);
        }
        // Closes only after the pending reply has been written out, and then leads to the
        // disconnected signal that deletes the socket.
        socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();

    bool portOk = true;
    const quint16 port = arguments.size() > 1 ? arguments.at(1).toUShort(&portOk) : 8080;
    // Text such as "abc" or "70000" clears portOk. The default 8080 passes both tests, so at(1) is
    // reached only when that argument exists.
    if (!portOk || port == 0) {
        std::fprintf(stderr, "serve_sample: invalid port %s\n", qPrintable(arguments.at(1)));
        return 2;
    }
    // The default is found relative to this source file as it was compiled, not to the executable.
    const QString imagePath = arguments.size() > 2
            ? arguments.at(2)
            : QFileInfo(QStringLiteral(__FILE__)).absolutePath()
                    + QStringLiteral("/sample/V1-001262-01.jpg");
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "serve_sample: cannot read %s: %s\n", qPrintable(imagePath),
                     qPrintable(file.errorString()));
        return 1;
    }
    const QByteArray image = file.readAll();

    QTcpServer server;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &image] {
        // Several connections may be waiting when the signal is handled, so take them until none
        // is left.
        while (QTcpSocket *socket = server.nextPendingConnection())
            serve(socket, image);
    });
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "serve_sample: cannot listen on 127.0.0.1:%u: %s\n", unsigned(port),
                     qPrintable(server.errorString()));
        return 1;
    }
    std::printf("Serving %s (%lld bytes) at http://127.0.0.1:%u%s\n", qPrintable(imagePath),
                static_cast<long long>(image.size()), unsigned(port), samplePath.constData());
    std::fflush(stdout);
    return application.exec();
}
