#include "toolkit/IdHTTP.h"

#include "toolkit/Forms.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

enum class Ending { Waiting, Finished, TimedOut, LineTooLong, TooLarge };

QUrl requestUrl(const QString &text)
{
    QUrl url(text.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw Exception(QStringLiteral("Adresse invalide : %1").arg(text));
    // credentials written in the address would otherwise be sent as Basic authentication
    url.setUserInfo(QString());
    return url;
}

QString hostAndPort(const QUrl &url)
{
    const int defaultPort = url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    return QStringLiteral("%1:%2").arg(url.host()).arg(url.port(defaultPort));
}

EIdSocketError socketError(const QNetworkReply &reply, const QUrl &url)
{
    const QString host = hostAndPort(url);
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return EIdSocketError(QStringLiteral("Connexion refusée par l'hôte %1").arg(host));
    case QNetworkReply::HostNotFoundError:
        return EIdSocketError(QStringLiteral("Hôte introuvable : %1").arg(url.host()));
    case QNetworkReply::RemoteHostClosedError:
        return EIdSocketError(QStringLiteral("Connexion interrompue par l'hôte %1").arg(host));
    case QNetworkReply::TimeoutError:
        return EIdSocketError(QStringLiteral("Délai de connexion dépassé avec l'hôte %1").arg(host));
    case QNetworkReply::ProtocolFailure:
        return EIdSocketError(QStringLiteral("Réponse illisible de l'hôte %1 : %2")
                                  .arg(host, reply.errorString()));
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return EIdSocketError(QStringLiteral("Pas de connexion au réseau pour joindre l'hôte %1")
                                  .arg(host));
    default:
        return EIdSocketError(QStringLiteral("Erreur de connexion avec l'hôte %1 : %2")
                                  .arg(host, reply.errorString()));
    }
}

bool hasOverlongLine(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    // Qt drops every header when the block exceeds its own limits
    if (reply.rawHeaderPairs().isEmpty())
        return true;
    const QByteArray reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    if (qsizetype(sizeof "HTTP/1.1 200 ") - 1 + reason.size() > TIdHTTP::MaxLineLength)
        return true;
    for (const auto &header : reply.rawHeaderPairs())
        if (header.first.size() + 2 + header.second.size() > TIdHTTP::MaxLineLength)
            return true;
    return false;
}

} // namespace

EIdHTTPProtocolException::EIdHTTPProtocolException(int errorCode, const QString &message)
    : Exception(message), m_errorCode(errorCode)
{
}

TIdHTTP::TIdHTTP(QObject *owner) : QObject(owner), m_manager(new QNetworkAccessManager(this))
{
    m_manager->setProxy(QNetworkProxy::NoProxy);
    m_manager->setCookieJar(new QNetworkCookieJar(m_manager));
}

TIdHTTP::~TIdHTTP()
{
    Disconnect();
}

void TIdHTTP::Get(const QString &url, TMemoryStream &stream)
{
    const QUrl target = requestUrl(url);
    if (m_reply)
        throw Exception(QStringLiteral("Un téléchargement est déjà en cours"));

    QNetworkRequest request(target);
    if (!Request.Accept.isEmpty())
        request.setRawHeader("Accept", Request.Accept.toLatin1());
    if (!Request.UserAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, Request.UserAgent);
    if (!Request.ContentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, Request.ContentType);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    m_abortRequested = false;
    QPointer<TIdHTTP> self(this);
    QPointer<QNetworkReply> reply = m_manager->get(request);
    m_reply = reply;

    Ending ending = Ending::Waiting;
    QEventLoop loop;
    QTimer silence;
    silence.setSingleShot(true);
    connect(reply, &QNetworkReply::finished, &loop, [&] {
        if (ending == Ending::Waiting)
            ending = Ending::Finished;
        loop.quit();
    });
    connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (ending == Ending::Waiting && hasOverlongLine(*reply)) {
            ending = Ending::LineTooLong;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 announced) {
        if (ending == Ending::Waiting && qMax(received, announced) > MaxBodySize) {
            ending = Ending::TooLarge;
            reply->abort();
        }
    });
    if (ReadTimeout > 0) {
        silence.setInterval(ReadTimeout);
        const auto heardFromServer = [&silence] { silence.start(); };
        connect(reply, &QNetworkReply::metaDataChanged, &silence, heardFromServer);
        connect(reply, &QNetworkReply::downloadProgress, &silence, heardFromServer);
        connect(&silence, &QTimer::timeout, &loop, [&] {
            ending = Ending::TimedOut;
            reply->abort();
        });
        silence.start();
    }
    {
        TBusyCursor busy;
        TUserInputBlocker noInput;
        loop.exec();
    }
    silence.stop();

    // destroyed while waiting: the manager took the reply with it
    if (!self)
        throw EAbort();
    m_reply.clear();
    std::unique_ptr<QNetworkReply> done(reply.data());
    // the loop also ends when the application quits
    const bool leftByQuit = ending == Ending::Waiting;
    if (!done->isFinished())
        done->abort();
    if (leftByQuit || m_abortRequested)
        throw EAbort();
    if (ending == Ending::TimedOut)
        throw EIdReadTimeout(QStringLiteral("Délai de lecture dépassé : l'hôte %1 n'a rien envoyé "
                                            "pendant %2 ms")
                                 .arg(hostAndPort(target))
                                 .arg(ReadTimeout));
    if (ending == Ending::TooLarge)
        throw Exception(QStringLiteral("Réponse trop volumineuse de l'hôte %1 : plus de %2 octets")
                            .arg(hostAndPort(target))
                            .arg(MaxBodySize));
    if (ending == Ending::LineTooLong)
        throw EIdLineTooLong(QStringLiteral("En-tête de réponse trop long reçu de l'hôte %1")
                                 .arg(hostAndPort(target)));

    const QVariant status = done->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code < 200 || code > 299) {
            const QString reason = QString::fromLatin1(
                done->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
            const QString statusLine = QStringLiteral("HTTP/1.1 %1 %2").arg(code).arg(reason);
            throw EIdHTTPProtocolException(
                code, QStringLiteral("Le serveur %1 a répondu : %2")
                          .arg(hostAndPort(target), statusLine.trimmed()));
        }
    }
    if (done->error() != QNetworkReply::NoError)
        throw socketError(*done, target);

    stream.Write(done->readAll());
}

void TIdHTTP::Disconnect()
{
    if (!m_reply)
        return;
    m_abortRequested = true;
    m_reply->abort();
}
