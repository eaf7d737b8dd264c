#pragma once

#include "toolkit/Classes.h"
#include "toolkit/SysUtils.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// The server answered with a status other than 2xx (redirects included).
class EIdHTTPProtocolException : public Exception
{
public:
    EIdHTTPProtocolException(int errorCode, const QString &message);
    int ErrorCode() const noexcept { return m_errorCode; }

private:
    int m_errorCode;
};

// The connection could not be made or was lost.
class EIdSocketError : public Exception
{
public:
    using Exception::Exception;
};

// Nothing was received from the server for longer than the read time-out.
class EIdReadTimeout : public Exception
{
public:
    using Exception::Exception;
};

// A status or header line of the answer is longer than the client accepts.
class EIdLineTooLong : public Exception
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
    // Milliseconds without a received byte before the transfer fails; 0 waits forever.
    int ReadTimeout = 0;
    // Largest body accepted: a server that never stops sending must not fill the memory.
    qint64 MaxBodySize = qint64(256) * 1024 * 1024;

    // Longest status or header line accepted in an answer.
    static constexpr qsizetype MaxLineLength = 16 * 1024;

    // Downloads url into stream at its position, waiting with the window repainting but
    // deaf to user input. Raises EIdSocketError, EIdReadTimeout, EIdHTTPProtocolException,
    // EIdLineTooLong, or EAbort after Disconnect or the application's quit.
    void Get(const QString &url, TMemoryStream &stream);

    // Ends the transfer in progress, if any.
    void Disconnect();

private:
    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_reply;
    bool m_abortRequested = false;
};
