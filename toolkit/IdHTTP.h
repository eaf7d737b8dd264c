// SPDX-License-Identifier: MIT
#pragma once

#include "toolkit/Classes.h"
#include "toolkit/SysUtils.h"

#include <QObject>
#include <QString>

#include <memory>

class TIdHTTPTransfer;

// The server answered with a status other than 2xx (redirects included).
class EIdHTTPProtocolException : public Exception
{
public:
    EIdHTTPProtocolException(int errorCode, const QString &message);
    int ErrorCode() const noexcept { return m_errorCode; }

private:
    int m_errorCode;
};

// The connection could not be made in time, or was refused or lost.
class EIdSocketError : public Exception
{
public:
    using Exception::Exception;
};

// The server sent nothing, or too little, for longer than the read time-out.
class EIdReadTimeout : public Exception
{
public:
    using Exception::Exception;
};

// The answer's status line, one of its header lines, its header lines' count or their
// total size is over what the client accepts.
class EIdLineTooLong : public Exception
{
public:
    using Exception::Exception;
};

// The answer's framing is broken: a bad chunk or length, damaged compressed data, or a
// body cut short; what arrived is not the resource.
class EIdMalformedReply : public Exception
{
public:
    using Exception::Exception;
};

// The headers sent with every request.
struct TIdHTTPRequest
{
    QString Accept = QStringLiteral("text/html, */*");
    QString UserAgent = QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");
    QString ContentType = QStringLiteral("text/html");
};

// HTTP/1.1 client: no proxy, no credentials, redirects not followed, cookies kept for the run.
class TIdHTTP : public QObject
{
    Q_OBJECT
public:
    explicit TIdHTTP(QObject *owner = nullptr);
    ~TIdHTTP() override;

    TIdHTTPRequest Request;
    // Milliseconds, rounded up to whole seconds, that the transfer may stay under 1 KiB a
    // second, measured over its last few seconds (about 5), before it fails; the time starts
    // once the request is sent and counts the wait for the headers. 0 waits forever.
    int ReadTimeout = 0;
    // Milliseconds allowed to resolve the host and make the connection; 0 keeps libcurl's
    // own limit of 300 s.
    int ConnectTimeout = 0;
    // Largest body accepted: a server that never stops sending must not fill the memory.
    qint64 MaxBodySize = qint64(256) * 1024 * 1024;

    // Longest status or header line accepted in an answer.
    static constexpr qsizetype MaxLineLength = 16 * 1024;
    // Most header lines accepted in one reply.
    static constexpr int MaxHeaderLines = 100;
    // Most header bytes accepted, over every reply of a request (100 Continue and its kin
    // included): under libcurl's own total, whose failure reads like a lost connection.
    static constexpr qint64 MaxHeaderBytes = 256 * 1024;

    // When set, the connection is made to this abstract Unix-domain socket instead of the
    // address's host, which messages still name: replies can be fed without a network.
    QByteArray AbstractUnixSocket;

    // Downloads url into stream at its position, waiting with the window repainting but
    // deaf to user input except Escape, which ends the transfer. Raises EIdSocketError (also
    // for a connection not made within ConnectTimeout), EIdReadTimeout,
    // EIdHTTPProtocolException, EIdLineTooLong, EIdMalformedReply, or EAbort after Escape,
    // Disconnect or the application's quit.
    void Get(const QString &url, TMemoryStream &stream);

    // Ends the transfer in progress, if any.
    void Disconnect();

private:
    // the cookie jar of the run, shared by the transfers and kept by the one running
    std::shared_ptr<void> m_cookies;
    TIdHTTPTransfer *m_transfer = nullptr;
};
