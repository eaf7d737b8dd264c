// SPDX-License-Identifier: MIT
#include "support/LocalHttpServer.h"
#include "toolkit/Classes.h"
#include "toolkit/Forms.h"
#include "toolkit/IdHTTP.h"
#include "toolkit/SysUtils.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Drives the HTTP client component against servers on the loopback interface and checks what a
// reply, a failure or an interruption leaves behind: the error raised, its French message and the
// content of the stream. A test usually queues its replies first, then calls attemptGet, which
// turns what Get throws into an Outcome that can be compared by kind, message and code. Expected
// messages hold %1 where the host and port go, since the port is known only once a server listens.
// Get keeps events running while it waits, so slots and timers of a test can disconnect, delete or
// quit in the middle of a download.
enum class Kind { Success, Protocol, Socket, Timeout, LineTooLong, Malformed, Abort, Other };

// The defaults describe a success, which is what attemptGet returns when nothing is thrown. code
// stays 0 except for an HTTP status error.
struct Outcome
{
    Kind kind = Kind::Success;
    QString message;
    int code = 0;
};

// Handlers are tried from top to bottom, so the general Exception stands last; placed higher it
// would take the errors derived from it and report them as Other. Anything not derived from
// Exception passes through to the caller.
Outcome attemptGet(TIdHTTP &http, const QString &url, TMemoryStream &stream)
{
    try {
        http.Get(url, stream);
        return {};
    } catch (const EIdHTTPProtocolException &error) {
        return { Kind::Protocol, error.Message(), error.ErrorCode() };
    } catch (const EIdSocketError &error) {
        return { Kind::Socket, error.Message() };
    } catch (const EIdReadTimeout &error) {
        return { Kind::Timeout, error.Message() };
    } catch (const EIdLineTooLong &error) {
        return { Kind::LineTooLong, error.Message() };
    } catch (const EIdMalformedReply &error) {
        return { Kind::Malformed, error.Message() };
    } catch (const EAbort &error) {
        return { Kind::Abort, error.Message() };
    } catch (const Exception &error) {
        return { Kind::Other, error.Message() };
    }
}

const char *kindName(Kind kind)
{
    // There is no default label, so a compiler can warn when an enumerator has no name here. The
    // return after the switch is reached only by a value outside the enumeration.
    switch (kind) {
    case Kind::Success:
        return "success";
    case Kind::Protocol:
        return "HTTP status error";
    case Kind::Socket:
        return "socket error";
    case Kind::Timeout:
        return "read time-out";
    case Kind::LineTooLong:
        return "line too long";
    case Kind::Malformed:
        return "malformed reply";
    case Kind::Abort:
        return "abort";
    case Kind::Other:
        return "other error";
    }
    return "?";
}

QString describe(const Outcome &outcome)
{
    // Both values go into a single arg call, so a %1 or %2 inside the message is not taken for a
    // placeholder.
    return QStringLiteral("%1: %2").arg(QLatin1String(kindName(outcome.kind)), outcome.message);
}

// A port on which nothing listens any more.
quint16 closedPort(const QHostAddress &loopback = QHostAddress(QHostAddress::LocalHost))
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. The number has to be read before close, because a
    // server that no longer listens reports port 0.
    server.listen(loopback, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

bool hasIpv6Loopback()
{
    // Tries to bind the address instead of looking at the configuration; the listener disappears
    // with the local object on return.
    QTcpServer server;
    return server.listen(QHostAddress::LocalHostIPv6, 0);
}

// A listener on a loopback address whose accept queue is full: a backlog of 0 holds one
// connection, made here and never accepted, so the kernel drops every later handshake and
// a client's connect waits for as long as it is willing to.
class FullListener
{
public:
    // Any step that fails returns early and leaves m_full false, so a caller must check isFull
    // before relying on the listener. The object still counts as constructed, and its destructor
    // closes whatever was opened.
    explicit FullListener(const QHostAddress &loopback)
    {
        const bool ipv6 = loopback.protocol() == QAbstractSocket::IPv6Protocol;
        // Large enough for either address family. Being zeroed it also asks for port 0, that is,
        // any free port.
        sockaddr_storage address {};
        socklen_t length = 0;
        if (ipv6) {
            auto &in6 = reinterpret_cast<sockaddr_in6 &>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof in6;
        } else {
            auto &in4 = reinterpret_cast<sockaddr_in &>(address);
            in4.sin_family = AF_INET;
            in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof in4;
        }
        const int family = ipv6 ? AF_INET6 : AF_INET;
        m_listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The chain stops at the first failure. getsockname writes the port the kernel chose back
        // into address, which is then used both for m_port and for the connect below.
        if (m_listener < 0
            || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_listener, 0) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        // Ports are stored in network byte order and must be converted before they are printed in
        // an address.
        m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 &>(address).sin6_port
                            : reinterpret_cast<sockaddr_in &>(address).sin_port);
        // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be
        // bounded by poll.
        m_queued = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_queued < 0)
            return;
        if (::connect(m_queued, reinterpret_cast<sockaddr *>(&address), length) != 0
            && errno != EINPROGRESS)
            return;
        pollfd connecting { m_queued, POLLOUT, 0 };
        int error = -1;
        socklen_t errorLength = sizeof error;
        // POLLOUT reports a finished attempt, whether it worked or not; SO_ERROR tells the two
        // apart. Only an error of 0 within 10 seconds means that the one place in the queue is
        // taken.
        m_full = ::poll(&connecting, 1, 10000) == 1
                && ::getsockopt(m_queued, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0
                && error == 0;
        // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
        // port.
        m_host = ipv6 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1");
    }
    ~FullListener()
    {
        // -1 marks a socket that was never opened. The queued connection has to stay open for the
        // object's whole life, as it is what keeps the queue full.
        for (const int socket : { m_queued, m_listener })
            if (socket >= 0)
                ::close(socket);
    }
    // A copy would close the same descriptors a second time.
    FullListener(const FullListener &) = delete;
    FullListener &operator=(const FullListener &) = delete;

    bool isFull() const { return m_full; }
    QString hostAndPort() const { return QStringLiteral("%1:%2").arg(m_host).arg(m_port); }

private:
    int m_listener = -1;
    int m_queued = -1;
    quint16 m_port = 0;
    bool m_full = false;
    QString m_host;
};

QByteArray binaryBody(qsizetype size)
{
    QByteArray body(size, Qt::Uninitialized);
    // The pattern is the same on each run, and i / 251 keeps it from repeating every 256 bytes:
    // byte 0 is 0, but byte 256 is (1792 + 1) & 0xff = 1. A lost, doubled or shifted block
    // therefore shows up in a comparison.
    for (qsizetype i = 0; i < size; ++i)
        body[i] = char((i * 7 + i / 251) & 0xff);
    return body;
}

// What follows prefix to make a line of that length.
QByteArray filler(const QByteArray &prefix, qsizetype lineLength)
{
    // The length is that of the line without its line end. "X-Filler: " has 10 characters, so a
    // line of 50 gets 40 times 'a'. The prefix must not be longer than the line.
    return QByteArray(lineLength - prefix.size(), 'a');
}

// The standard CRC-32 of gzip's trailer.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        // char may be signed; without the cast a byte from 0x80 up would be sign-extended and
        // change the upper 24 bits of the sum.
        crc ^= quint8(byte);
        // Works through the byte from its lowest bit. 0u - (crc & 1u) is all ones when the bit is
        // set and 0 otherwise, so the polynomial is mixed in only for a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray littleEndian32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    // Gives the same bytes whatever the host's byte order: 3000, or 0xbb8, becomes b8 0b 00 00.
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// HTTP's "deflate": a zlib stream (qCompress puts the size in front of one).
QByteArray deflated(const QByteArray &data)
{
    // The size that qCompress adds takes four bytes; what follows is a complete zlib stream with
    // its own header and checksum.
    return qCompress(data).mid(4);
}

QByteArray gzipped(const QByteArray &data)
{
    const QByteArray zlib = deflated(data);
    // Takes off zlib's 2-byte header and its 4-byte checksum, 6 bytes in all, and leaves the bare
    // deflate data that gzip wraps in a header and trailer of its own.
    const QByteArray raw = zlib.mid(2, zlib.size() - 6);
    // The explicit length of 10 is needed because the header contains zero bytes, at which a plain
    // C string would end. The trailer is the checksum and then the size, both of the uncompressed
    // data.
    return QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + raw
            + littleEndian32(crc32(data)) + littleEndian32(quint32(data.size()));
}

// Header lines (each "X-Filler: aaa…" and its line end) that make up exactly size bytes.
QByteArray fillerHeaders(qsizetype size)
{
    // The limit leaves out the line end, while the sizes counted here include it, hence the 2.
    const qsizetype longest = TIdHTTP::MaxLineLength + 2;
    const QByteArray prefix = "X-Filler: ";
    QByteArray lines;
    // A line needs the 10-byte prefix, one 'a' and a 2-byte end, 13 bytes. With longest + 1 bytes
    // to fill, a full line would leave 1 byte, too few for another; next becomes longest - 12
    // instead, and 13 remain for the last line.
    while (size - lines.size() > longest) {
        // never leave less than a whole line's minimum behind
        const qsizetype next = qMin(longest, size - lines.size() - (prefix.size() + 3));
        lines += prefix + QByteArray(next - prefix.size() - 2, 'a') + "\r\n";
    }
    // Takes what remains, so the total comes out exact. size must be at least 12, the prefix and
    // the line end, for that to hold.
    const qsizetype last = size - lines.size();
    return lines + prefix + QByteArray(last - prefix.size() - 2, 'a') + "\r\n";
}

// A whole reply, status line included, sent as it is and followed by a close.
LocalHttpServer::Response verbatim(const QByteArray &reply)
{
    LocalHttpServer::Response response;
    response.body = reply;
    response.ending = LocalHttpServer::Ending::Verbatim;
    return response;
}

// head must end with a line end but without the empty line: the length is added as the last
// header, and the empty line comes after it.
QByteArray withLength(const QByteArray &head, const QByteArray &body)
{
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

const QString samplePath = QStringLiteral("/voimages/V1-001262-01.jpg");

} // namespace

// Test columns carry their values through Qt's meta-type system, so the types used in addColumn
// and QFETCH are declared to it. The macro specialises a Qt template and has to stand outside any
// namespace.
Q_DECLARE_METATYPE(LocalHttpServer::Response)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(LocalHttpServer::Headers)

class TestIdHTTP : public QObject
{
    Q_OBJECT

private slots:
    // The slots run in the order of this list.
    void requestLineAndHeaders_data();
    void requestLineAndHeaders();
    void bodyWrittenIntoStream_data();
    void bodyWrittenIntoStream();
    void readTimeOutEndsSlowTransfers_data();
    void readTimeOutEndsSlowTransfers();
    void connectTimeOut_data();
    void connectTimeOut();
    void ipv6HostBracketed();
    void unixSocketInPlaceOfTheHost();
    void longestLinesAccepted();
    void cookieSentBack();
    void credentialsInAddressNeverSent();
    void failingAnswer_data();
    void failingAnswer();
    void replyAccepted_data();
    void replyAccepted();
    void brokenFramingRefused_data();
    void brokenFramingRefused();
    void endlessBodyRefused_data();
    void endlessBodyRefused();
    void unreachableHost_data();
    void unreachableHost();
    void invalidAddress_data();
    void invalidAddress();
    void disconnectEndsGet_data();
    void disconnectEndsGet();
    void destroyedDuringGet();
    void applicationQuitEndsGet();
    void secondGetWhileBusyRefused();
    void proxySettingsIgnored_data();
    void proxySettingsIgnored();
};

void TestIdHTTP::requestLineAndHeaders_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("sample image") << QStringLiteral("http://%1/voimages/V1-001262-01.jpg")
                                  << QByteArray("/voimages/V1-001262-01.jpg");
    // é is C3 A9 in UTF-8 and becomes %C3%A9, and a space becomes %20 in the path and the query
    // alike. The ?, & and = that structure the query stay as they are.
    QTest::newRow("spaces and accents encoded")
            << QStringLiteral("http://%1/voimages/été 2.jpg?titre=a b&x=é")
            << QByteArray("/voimages/%C3%A9t%C3%A9%202.jpg?titre=a%20b&x=%C3%A9");
}

void TestIdHTTP::requestLineAndHeaders()
{
    QFETCH(QString, address);
    QFETCH(QByteArray, target);
    LocalHttpServer server;
    QVERIFY(server.isListening());
    // Queued before the request is made, so that the server has an answer ready when Get connects.
    server.enqueue(LocalHttpServer::ok("x"));
    TIdHTTP http;
    TMemoryStream stream;

    http.Get(address.arg(server.hostAndPort()), stream);

    QCOMPARE(server.requests().size(), 1);
    const LocalHttpServer::Request request = server.requests().constFirst();
    QCOMPARE(request.requestLine, "GET " + target + " HTTP/1.1");
    // The port belongs in the Host header, because it is not HTTP's default one.
    QCOMPARE(request.header("Host"), server.hostAndPort().toLatin1());
    QCOMPARE(request.header("Accept"), QByteArray("text/html, */*"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    QCOMPARE(request.header("Content-Type"), QByteArray("text/html"));
    // The request is for a whole file and has no body, so neither lengths nor ranges belong in it;
    // nor may a fresh component send credentials or cookies.
    for (const QByteArray name : { "Content-Length", "Content-Range", "Range", "Authorization",
                                   "Proxy-Authorization", "Cookie" })
        QVERIFY2(!request.hasHeader(name), qPrintable(QString::fromLatin1(request.raw)));
}

void TestIdHTTP::bodyWrittenIntoStream_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("small body, empty stream") << QByteArray() << binaryBody(300);
    QTest::newRow("two megabytes") << QByteArray() << binaryBody(2 * 1024 * 1024);
    QTest::newRow("empty body") << QByteArray() << QByteArray();
    // Get appends at the stream's position and does not clear what was there: 4 bytes and then
    // 1000 give a stream of 1004.
    QTest::newRow("after what the stream holds") << QByteArray("head") << binaryBody(1000);
}

void TestIdHTTP::bodyWrittenIntoStream()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, body);
    LocalHttpServer server;
    server.enqueue(LocalHttpServer::ok(body, "image/jpeg"));
    TIdHTTP http;
    TMemoryStream stream;
    // Leaves the position at the end of before, which is where the body has to begin.
    stream.Write(before);

    http.Get(server.url(samplePath), stream);

    QCOMPARE(stream.Size(), before.size() + body.size());
    // The position is left at the end after a download, so a reader has to go back to 0 first, as
    // the next line does.
    QCOMPARE(stream.Position(), stream.Size());
    stream.SetPosition(0);
    QVERIFY(stream.ReadToEnd() == before + body);
}

void TestIdHTTP::readTimeOutEndsSlowTransfers_data()
{
    QTest::addColumn<LocalHttpServer::Response>("response");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("message");

    // The 2000 ms in both messages is the ReadTimeout that the test sets; the two have to change
    // together.
    const QString tooSlow = QStringLiteral("Délai de lecture dépassé : l'hôte %1 a envoyé moins de "
                                           "1 Kio par seconde pendant 2000 ms");
    const QString silent =
            QStringLiteral("Délai de lecture dépassé : l'hôte %1 n'a rien envoyé pendant 2000 ms");
    // 20 s of data: a missed time-out ends in a success, not a hang
    LocalHttpServer::Response trickle = LocalHttpServer::ok(binaryBody(2000));
    // 10 bytes every 100 ms make 100 B/s, under the floor of 1 KiB/s. As bytes keep arriving, a
    // timer restarted by each of them would never run out, and only a measured rate can end this.
    trickle.ending = LocalHttpServer::Ending::Drip;
    trickle.dripSize = 10;
    trickle.pauseMs = 100;
    QTest::newRow("100 B/s: ends, bytes still coming") << trickle << Kind::Timeout << tooSlow;
    // 24 KiB in pieces of 512 bytes are 48 pieces, and 48 times 125 ms is 6 s, three times the
    // time-out. The time-out therefore must not limit the length of a whole transfer.
    LocalHttpServer::Response steady = LocalHttpServer::ok(binaryBody(24 * 1024));
    steady.ending = LocalHttpServer::Ending::Drip;
    steady.dripSize = 512;
    steady.pauseMs = 125;
    QTest::newRow("4 KiB/s for 6 s: outlasts the time-out, never under the floor")
            << steady << Kind::Success << QString();
    LocalHttpServer::Response silentAfterHeaders = LocalHttpServer::ok(binaryBody(1000));
    silentAfterHeaders.ending = LocalHttpServer::Ending::Drip;
    // A pause of a minute lasts far beyond the time-out, so the wait ends with the message about
    // silence and not the one about speed.
    silentAfterHeaders.pauseMs = 60000;
    QTest::newRow("silent after the headers") << silentAfterHeaders << Kind::Timeout << silent;
}

void TestIdHTTP::readTimeOutEndsSlowTransfers()
{
    QFETCH(LocalHttpServer::Response, response);
    QFETCH(Kind, kind);
    QFETCH(QString, message);
    LocalHttpServer server;
    server.enqueue(response);
    TIdHTTP http;
    http.ReadTimeout = 2000;
    TMemoryStream stream;
    QElapsedTimer elapsed;
    elapsed.start();

    const Outcome outcome = attemptGet(http, server.url(samplePath), stream);

    qInfo("ended after %lld ms", elapsed.elapsed());
    QVERIFY2(outcome.kind == kind, qPrintable(describe(outcome)));
    // The steady row ends here, with the body complete; what follows applies to the two time-outs.
    if (kind == Kind::Success) {
        stream.SetPosition(0);
        QVERIFY(stream.ReadToEnd() == response.body);
        return;
    }
    QCOMPARE(outcome.message, message.arg(server.hostAndPort()));
    // curl measures the rate over its last few seconds (about 5) and checks it once a second
    QVERIFY2(elapsed.elapsed() < http.ReadTimeout + 7000,
             qPrintable(QString::number(elapsed.elapsed())));
    // Bytes that came in before the time-out must not reach the stream.
    QCOMPARE(stream.Size(), 0);
}

void TestIdHTTP::connectTimeOut_data()
{
    QTest::addColumn<QHostAddress>("loopback");

    QTest::newRow("IPv4") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6") << QHostAddress(QHostAddress::LocalHostIPv6);
}

void TestIdHTTP::connectTimeOut()
{
    QFETCH(QHostAddress, loopback);
    // A machine without IPv6 skips this row, since the listener could not be set up there.
    if (loopback.protocol() == QAbstractSocket::IPv6Protocol && !hasIpv6Loopback())
        QSKIP("no IPv6 loopback here");
    const FullListener listener(loopback);
    QVERIFY(listener.isFull());
    TIdHTTP http;
    http.ConnectTimeout = 2000;
    // longer, so that only the connect time-out can end the wait
    http.ReadTimeout = 20000;
    TMemoryStream stream;
    QElapsedTimer elapsed;
    elapsed.start();

    const Outcome outcome = attemptGet(
            http, QStringLiteral("http://") + listener.hostAndPort() + samplePath, stream);

    qInfo("ended after %lld ms", elapsed.elapsed());
    // A connection that never came about counts as a socket error; Timeout is kept for reads.
    QVERIFY2(outcome.kind == Kind::Socket, qPrintable(describe(outcome)));
    QCOMPARE(outcome.message,
             QStringLiteral("Délai de connexion dépassé : l'hôte %1 n'a pas répondu en 2000 ms")
                     .arg(listener.hostAndPort()));
    // Ending before the 20 s read time-out confirms that the 2 s connect time-out ended the wait.
    QVERIFY2(elapsed.elapsed() < http.ReadTimeout, qPrintable(QString::number(elapsed.elapsed())));
}

void TestIdHTTP::ipv6HostBracketed()
{
    if (!hasIpv6Loopback())
        QSKIP("no IPv6 loopback here");
    LocalHttpServer server { QHostAddress(QHostAddress::LocalHostIPv6) };
    QVERIFY(server.isListening());
    QVERIFY(server.hostAndPort().startsWith(QLatin1String("[::1]:")));
    // Replies are handed out in the order they are queued: the first Get succeeds, and the second
    // fails with a message in which the host must keep its brackets.
    server.enqueue(LocalHttpServer::ok("v6"));
    server.enqueue(LocalHttpServer::status(404, "Not Found"));
    TIdHTTP http;
    http.ReadTimeout = 10000;
    TMemoryStream stream;

    const Outcome found = attemptGet(http, server.url(samplePath), stream);
    const Outcome missing = attemptGet(http, server.url(samplePath), stream);

    QVERIFY2(found.kind == Kind::Success, qPrintable(describe(found)));
    QVERIFY2(missing.kind == Kind::Protocol, qPrintable(describe(missing)));
    QCOMPARE(missing.message,
             QStringLiteral("Le serveur %1 a répondu : HTTP/1.1 404 Not Found")
                     .arg(server.hostAndPort()));
}

void TestIdHTTP::longestLinesAccepted()
{
    LocalHttpServer server;
    LocalHttpServer::Response response = LocalHttpServer::ok("x");
    // Both lines are exactly as long as the limit, line end not counted. The rows of failingAnswer
    // with one character more are refused, and together they fix the edge.
    response.statusLine = "HTTP/1.1 200 " + filler("HTTP/1.1 200 ", TIdHTTP::MaxLineLength);
    response.headers.emplaceBack("X-Filler", filler("X-Filler: ", TIdHTTP::MaxLineLength));
    server.enqueue(response);
    TIdHTTP http;
    TMemoryStream stream;

    const Outcome outcome = attemptGet(http, server.url(samplePath), stream);

    QVERIFY2(outcome.kind == Kind::Success, qPrintable(describe(outcome)));
    QCOMPARE(stream.Size(), 1);
}

void TestIdHTTP::cookieSentBack()
{
    LocalHttpServer server;
    LocalHttpServer::Response first = LocalHttpServer::ok("one");
    // Path=/ makes the cookie valid for the whole host, so what /login sets also applies to the
    // image path.
    first.headers.emplaceBack("Set-Cookie", "session=abc123; Path=/");
    server.enqueue(first);
    server.enqueue(LocalHttpServer::ok("two"));
    TIdHTTP http;
    TMemoryStream stream;

    http.Get(server.url(QStringLiteral("/login")), stream);
    // The same component has to be used again, as the test expects it to carry the cookie from one
    // Get to the next.
    http.Get(server.url(samplePath), stream);

    QCOMPARE(server.requests().size(), 2);
    QVERIFY(!server.requests().at(0).hasHeader("Cookie"));
    QCOMPARE(server.requests().at(1).header("Cookie"), QByteArray("session=abc123"));
}

void TestIdHTTP::credentialsInAddressNeverSent()
{
    LocalHttpServer server;
    server.enqueue(LocalHttpServer::status(401, "Unauthorized",
                                           { { "WWW-Authenticate", "Basic realm=\"cliches\"" } }));
    // Would be the answer to a second attempt made with the credentials. With it queued such an
    // attempt would succeed and be noticed, whereas one request and a 401 show that none was made.
    server.enqueue(LocalHttpServer::ok("secret"));
    TIdHTTP http;
    TMemoryStream stream;

    const Outcome outcome = attemptGet(
            http, QStringLiteral("http://user:secret@%1/voimages/a.jpg").arg(server.hostAndPort()),
            stream);

    QVERIFY2(outcome.kind == Kind::Protocol, qPrintable(describe(outcome)));
    QCOMPARE(outcome.code, 401);
    QCOMPARE(server.requests().size(), 1);
    // The credentials must not go out unasked with the first request either.
    QVERIFY(!server.requests().constFirst().hasHeader("Authorization"));
}

void TestIdHTTP::unixSocketInPlaceOfTheHost()
{
    QLocalServer server;
    // A name in Linux's abstract namespace has no file behind it, so nothing has to be removed
    // after the test. The process number in it keeps runs at the same time apart.
    server.setSocketOptions(QLocalServer::AbstractNamespaceOption);
    const QString name =
            QStringLiteral("cliches-tst_idhttp-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(server.listen(name));
    QByteArray request;
    connect(&server, &QLocalServer::newConnection, &server, [&] {
        QLocalSocket *socket = server.nextPendingConnection();
        connect(socket, &QLocalSocket::readyRead, socket, [&request, socket] {
            // A request may arrive in several pieces, so they are collected until the empty line.
            // A GET has no body, which makes that line its end.
            request += socket->readAll();
            if (request.endsWith("\r\n\r\n"))
                socket->write(withLength("HTTP/1.1 404 Not Found\r\n", "absent"));
        });
    });
    TIdHTTP http;
    http.ReadTimeout = 10000;
    // Changes only the way the connection is made: the request and the error message still go by
    // the host in the address.
    http.AbstractUnixSocket = name.toLatin1();
    TMemoryStream stream;
    // nothing listens on the address's own port: only the socket can answer
    const QString host = QStringLiteral("127.0.0.1:%1").arg(closedPort());

    const Outcome outcome = attemptGet(http, QStringLiteral("http://") + host + samplePath, stream);

    QVERIFY2(outcome.kind == Kind::Protocol, qPrintable(describe(outcome)));
    QCOMPARE(outcome.message,
             QStringLiteral("Le serveur %1 a répondu : HTTP/1.1 404 Not Found").arg(host));
    QVERIFY2(request.startsWith("GET " + samplePath.toLatin1() + " HTTP/1.1\r\n"),
             request.constData());
}

void TestIdHTTP::failingAnswer_data()
{
    using Response = LocalHttpServer::Response;
    using Ending = LocalHttpServer::Ending;
    // The messages are compared by their beginning only. code is the HTTP status for protocol
    // errors and 0 for the other kinds.
    QTest::addColumn<Response>("response");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // The redirect itself is the failure, even though its Location points to a path on the same
    // server.
    QTest::newRow("redirect not followed")
            << LocalHttpServer::status(302, "Found", { { "Location", "/ailleurs.jpg" } })
            << Kind::Protocol << 302
            << QStringLiteral("Le serveur %1 a répondu : HTTP/1.1 302 Found");
    QTest::newRow("permanent redirect not followed")
            << LocalHttpServer::status(301, "Moved Permanently",
                                       { { "Location", "http://example.invalid/" } })
            << Kind::Protocol << 301
            << QStringLiteral("Le serveur %1 a répondu : HTTP/1.1 301 Moved Permanently");
    QTest::newRow("not found") << LocalHttpServer::status(404, "Not Found") << Kind::Protocol << 404
                               << QStringLiteral(
                                          "Le serveur %1 a répondu : HTTP/1.1 404 Not Found");
    QTest::newRow("server error")
            << LocalHttpServer::status(500, "Internal Server Error") << Kind::Protocol << 500
            << QStringLiteral("Le serveur %1 a répondu : HTTP/1.1 500 Internal Server Error");
    QTest::newRow("authentication challenge not answered")
            << LocalHttpServer::status(401, "Unauthorized",
                                       { { "WWW-Authenticate", "Basic realm=\"x\"" } })
            << Kind::Protocol << 401
            << QStringLiteral("Le serveur %1 a répondu : HTTP/1.1 401 Unauthorized");

    // Once part of the reply has come, a broken connection makes it malformed; the next row, where
    // not a byte is sent, is a socket error instead.
    Response brokenMidBody = LocalHttpServer::ok(binaryBody(20000));
    brokenMidBody.ending = Ending::CloseMidBody;
    QTest::newRow("connection broken mid-body: a cut reply")
            << brokenMidBody << Kind::Malformed << 0
            << QStringLiteral("Réponse mal formée de l'hôte %1.");
    Response closedBeforeAnswer;
    closedBeforeAnswer.ending = Ending::Verbatim;
    QTest::newRow("connection closed before an answer")
            << closedBeforeAnswer << Kind::Socket << 0
            << QStringLiteral("Connexion interrompue par l'hôte %1");
    // 101 is an informational status too, but unlike 100, 102 and 103 no other reply follows it,
    // so it has to count as the final answer.
    QTest::newRow("switching protocols is no answer")
            << verbatim("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                        "Upgrade\r\n\r\n")
            << Kind::Protocol << 101
            << QStringLiteral("Le serveur %1 a répondu : HTTP/1.1 101 Switching Protocols");
    // The 103 is passed over with its headers, and the 404 behind it gives both the code and the
    // message.
    QTest::newRow("early hints, then the final failure decides")
            << verbatim("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
                        + withLength("HTTP/1.1 404 Not Found\r\n", "absent"))
            << Kind::Protocol << 404
            << QStringLiteral("Le serveur %1 a répondu : HTTP/1.1 404 Not Found");
    // The 1000 ms in the expected message is the ReadTimeout set by failingAnswer.
    Response silent;
    silent.ending = Ending::Stall;
    QTest::newRow("silent server") << silent << Kind::Timeout << 0
                                   << QStringLiteral("Délai de lecture dépassé : l'hôte %1 "
                                                     "n'a rien envoyé pendant 1000 ms");
    Response stalledMidBody = LocalHttpServer::ok(binaryBody(20000));
    stalledMidBody.ending = Ending::StallMidBody;
    QTest::newRow("server silent mid-body")
            << stalledMidBody << Kind::Timeout << 0
            << QStringLiteral(
                       "Délai de lecture dépassé : l'hôte %1 n'a rien envoyé pendant 1000 ms");

    const QString tooLong = QStringLiteral("En-tête de réponse trop long reçu de l'hôte %1");
    Response longHeader = LocalHttpServer::ok("x");
    // One character over the limit, where longestLinesAccepted uses exactly the limit.
    longHeader.headers.emplaceBack("X-Filler", filler("X-Filler: ", TIdHTTP::MaxLineLength + 1));
    QTest::newRow("header line over the limit") << longHeader << Kind::LineTooLong << 0 << tooLong;
    Response hugeHeader = LocalHttpServer::ok("x");
    // Here curl's own limit is passed, and the error must still read the same as for the
    // component's limit.
    hugeHeader.headers.emplaceBack("X-Filler", QByteArray(300 * 1024, 'a'));
    QTest::newRow("header line over curl's own limit")
            << hugeHeader << Kind::LineTooLong << 0 << tooLong;
    Response longStatus = LocalHttpServer::ok("x");
    longStatus.statusLine = "HTTP/1.1 200 " + filler("HTTP/1.1 200 ", TIdHTTP::MaxLineLength + 1);
    QTest::newRow("status line over the limit") << longStatus << Kind::LineTooLong << 0 << tooLong;
    Response manyHeaders = LocalHttpServer::ok("x");
    // The loop alone uses up the number of lines allowed, so a single header line of the server's
    // own goes beyond it.
    for (int i = 0; i < TIdHTTP::MaxHeaderLines; ++i)
        manyHeaders.headers.emplaceBack("X-Filler-" + QByteArray::number(i), "a");
    QTest::newRow("more header lines than accepted")
            << manyHeaders << Kind::LineTooLong << 0
            << QStringLiteral(
                       "Trop de lignes d'en-tête dans la réponse de l'hôte %1 (plus de 100).");
    Response cookies = LocalHttpServer::ok("x");
    // 95 lines stay below the 100 named in the message above, but 95 times 4000 bytes make
    // 380,000. It is the total size that is refused here, not the number of lines.
    for (int i = 0; i < 95; ++i)
        cookies.headers.emplaceBack("Set-Cookie",
                                    "c" + QByteArray::number(i) + '=' + QByteArray(4000, 'v'));
    QTest::newRow("95 cookies of 4 KB: headers past curl's own total")
            << cookies << Kind::LineTooLong << 0 << tooLong;
    QByteArray continues;
    // Each of these replies is 25 bytes long, so 12,000 make 300,000 bytes. Headers of
    // informational replies add to the total even though none of them is long.
    for (int i = 0; i < 12000; ++i)
        continues += "HTTP/1.1 100 Continue\r\n\r\n";
    QTest::newRow("12,000 informational replies: past curl's own total")
            << verbatim(continues + withLength("HTTP/1.1 200 OK\r\n", "x")) << Kind::LineTooLong
            << 0 << tooLong;
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n";
    // The total takes in the status line and the 2 bytes of the closing empty line, hence the - 2;
    // the + 1 carries it over the limit. replyAccepted_data has the same row without the extra
    // byte.
    QTest::newRow("headers one byte over the total accepted") << verbatim(
            head + fillerHeaders(TIdHTTP::MaxHeaderBytes - head.size() - 2 + 1) + "\r\nx")
                                                              << Kind::LineTooLong << 0 << tooLong;

    const QString tooLarge =
            QStringLiteral("Réponse trop volumineuse de l'hôte %1 : plus de 100000 octets");
    // One byte more than the MaxBodySize of 100000 that failingAnswer sets.
    QTest::newRow("body over the size limit")
            << LocalHttpServer::ok(binaryBody(100001)) << Kind::Other << 0 << tooLarge;
    // 4 MiB of zeros shrink to a few kilobytes, well below the limit on the wire. The row passes
    // only if the limit counts the bytes after inflating.
    Response compressedBomb = LocalHttpServer::ok(gzipped(QByteArray(4 * 1024 * 1024, '\0')));
    compressedBomb.headers.emplaceBack("Content-Encoding", "gzip");
    QTest::newRow("body over the size limit once inflated")
            << compressedBomb << Kind::Other << 0 << tooLarge;
    Response overLimitInPieces = LocalHttpServer::ok(binaryBody(400000));
    overLimitInPieces.ending = Ending::Trickle;
    QTest::newRow("body over the size limit, in pieces")
            << overLimitInPieces << Kind::Other << 0 << tooLarge;
}

void TestIdHTTP::failingAnswer()
{
    QFETCH(LocalHttpServer::Response, response);
    QFETCH(Kind, kind);
    QFETCH(int, code);
    QFETCH(QString, message);
    LocalHttpServer server;
    server.enqueue(response);
    TIdHTTP http;
    http.ReadTimeout = 1000;
    http.MaxBodySize = 100000;
    TMemoryStream stream;

    const Outcome outcome = attemptGet(http, server.url(samplePath), stream);

    QVERIFY2(outcome.kind == kind, qPrintable(describe(outcome)));
    QCOMPARE(outcome.code, code);
    // startsWith leaves room for detail after the fixed text; several rows give only the beginning
    // of the message.
    QVERIFY2(outcome.message.startsWith(message.arg(server.hostAndPort())),
             qPrintable(outcome.message));
    // A single request shows that the component neither followed the redirects nor tried again by
    // itself.
    QCOMPARE(server.requests().size(), 1);
    // Holds for the rows that break off in the middle of a body too: a failed download leaves no
    // partial data.
    QCOMPARE(stream.Size(), 0);
}

void TestIdHTTP::replyAccepted_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body");

    const QByteArray body = binaryBody(3000);
    // With neither a length nor chunks, the close is the regular end of the body and must not be
    // taken for a broken connection.
    QTest::newRow("no header lines, body up to the close")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\n") + body << body;
    QTest::newRow("100 Continue first")
            << "HTTP/1.1 100 Continue\r\n\r\n" + withLength("HTTP/1.1 200 OK\r\n", body) << body;
    QTest::newRow("102 Processing, twice")
            << "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                    + withLength("HTTP/1.1 200 OK\r\n", body)
            << body;
    // The length of 99 belongs to the early reply only. Carried over to the final one it would
    // clash with the 3000 given there.
    QTest::newRow("103 Early Hints with headers of its own")
            << "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\nContent-Length: "
               "99\r\n\r\n"
                    + withLength("HTTP/1.1 200 OK\r\n", body)
            << body;
    // bb8 is 3000 in hexadecimal (11 * 256 + 11 * 16 + 8). The extension behind the semicolon and
    // the trailer after the last chunk must not end up in the body.
    QTest::newRow("chunked, with an extension and a trailer")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
               "bb8;note=x\r\n"
                    + body + "\r\n0\r\nX-Trailer: y\r\n\r\n"
            << body;
    // The same value three times, in a list and in a second header, leaves no doubt about the
    // length. brokenFramingRefused_data holds the rows where the values differ.
    QTest::newRow("same length repeated")
            << "HTTP/1.1 200 OK\r\nContent-Length: 3000, 3000\r\nContent-Length: 3000\r\n\r\n"
                    + body
            << body;
    QTest::newRow("gzip") << withLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n",
                                        gzipped(body))
                          << body;
    QTest::newRow("deflate") << withLength("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n",
                                           deflated(body))
                             << body;
    const QByteArray compressed = gzipped(body);
    // The trailer names another encoding, but it comes after the body and must not change how that
    // was decoded.
    QTest::newRow("gzip, chunked, with a trailer")
            << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                    + QByteArray::number(compressed.size(), 16) + "\r\n" + compressed
                    + "\r\n0\r\nContent-Encoding: deflate\r\n\r\n"
            << body;
    // A 204 never has a body, so Get must finish at the empty line without a length being given.
    QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << QByteArray();
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n";
    // Status line, length, filler and the empty line add up to exactly MaxHeaderBytes.
    QTest::newRow("headers of exactly the total accepted")
            << head + fillerHeaders(TIdHTTP::MaxHeaderBytes - head.size() - 2) + "\r\n" + body
            << body;
    QByteArray mostLines = head;
    // Starts at 1 because head already holds one header line. The total is then exactly
    // MaxHeaderLines, with the status line not counted.
    for (int i = 1; i < TIdHTTP::MaxHeaderLines; ++i)
        mostLines += "X-Line-" + QByteArray::number(i) + ": a\r\n";
    QTest::newRow("as many header lines as accepted") << mostLines + "\r\n" + body << body;
}

void TestIdHTTP::replyAccepted()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    LocalHttpServer server;
    server.enqueue(verbatim(reply));
    TIdHTTP http;
    http.ReadTimeout = 10000;
    TMemoryStream stream;

    const Outcome outcome = attemptGet(http, server.url(samplePath), stream);

    QVERIFY2(outcome.kind == Kind::Success, qPrintable(describe(outcome)));
    stream.SetPosition(0);
    QCOMPARE(stream.ReadToEnd(), body);
}

void TestIdHTTP::brokenFramingRefused_data()
{
    QTest::addColumn<QByteArray>("reply");

    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const QByteArray body = binaryBody(3000);
    QTest::newRow("chunk size not hexadecimal") << chunked + "zz\r\nabc\r\n0\r\n\r\n";
    // The number has more digits than 64 bits can hold. Cut down to 64 bits it would read as 10,
    // so the overflow itself has to be noticed.
    QTest::newRow("chunk size overflowing")
            << chunked + "10000000000000000000a\r\nabc\r\n0\r\n\r\n";
    // After the 2 bytes announced, a c stands where the line end belongs.
    QTest::newRow("chunk longer than its size") << chunked + "2\r\nabc\r\n0\r\n\r\n";
    // All 3000 bytes arrive, yet without the closing chunk of size 0 nothing shows that the body
    // is complete.
    QTest::newRow("last chunk missing") << chunked + "bb8\r\n" + body + "\r\n";
    QTest::newRow("cut inside a chunk") << chunked + "bb8\r\n" + body.left(1000);
    QTest::newRow("negative length") << ok + "Content-Length: -5\r\n\r\n" + body;
    QTest::newRow("length not a number") << ok + "Content-Length: abc\r\n\r\n" + body;
    QTest::newRow("length with garbage after") << ok + "Content-Length: 3000x\r\n\r\n" + body;
    QTest::newRow("two lengths that differ")
            << ok + "Content-Length: 3000\r\nContent-Length: 2999\r\n\r\n" + body;
    QTest::newRow("a list of lengths that differ")
            << ok + "Content-Length: 3000, 2999\r\n\r\n" + body;
    // The chunks are well formed, but the two headers give different ends for the body, so the
    // reply is refused and neither is preferred.
    QTest::newRow("chunked and a length")
            << ok + "Content-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n";
    // 2000 of the 3000 bytes announced: the close comes too early.
    QTest::newRow("closed before the length")
            << ok + "Content-Length: 3000\r\n\r\n" + body.left(2000);
    QTest::newRow("bad gzip data")
            << withLength(ok + "Content-Encoding: gzip\r\n", "\x1f\x8b\x08\x00" + body);
    QTest::newRow("bad deflate data") << withLength(ok + "Content-Encoding: deflate\r\n", body);
    // The length matches the shortened data, so the HTTP framing is in order and only the gzip
    // stream shows that its trailer and some data are gone.
    QTest::newRow("gzip cut short")
            << withLength(ok + "Content-Encoding: gzip\r\n", gzipped(body).chopped(100));
    QTest::newRow("unknown content encoding")
            << withLength(ok + "Content-Encoding: x-unheard-of\r\n", body);
    QTest::newRow("not an HTTP status line") << QByteArray("<html>bonjour</html>\r\n\r\n");
}

void TestIdHTTP::brokenFramingRefused()
{
    QFETCH(QByteArray, reply);
    LocalHttpServer server;
    server.enqueue(verbatim(reply));
    TIdHTTP http;
    http.ReadTimeout = 10000;
    TMemoryStream stream;

    const Outcome outcome = attemptGet(http, server.url(samplePath), stream);

    QVERIFY2(outcome.kind == Kind::Malformed, qPrintable(describe(outcome)));
    QCOMPARE(outcome.message,
             QStringLiteral("Réponse mal formée de l'hôte %1.").arg(server.hostAndPort()));
    // Some rows deliver body bytes before the fault shows; none of them may remain in the stream.
    QCOMPARE(stream.Size(), 0);
}

void TestIdHTTP::endlessBodyRefused_data()
{
    QTest::addColumn<LocalHttpServer::Headers>("headers");

    // Neither row states a size, so the limit can only be applied to the bytes as they arrive.
    QTest::newRow("unframed, up to a close that never comes") << LocalHttpServer::Headers();
    QTest::newRow("chunked without a last chunk")
            << LocalHttpServer::Headers { { "Transfer-Encoding", "chunked" } };
}

void TestIdHTTP::endlessBodyRefused()
{
    QFETCH(LocalHttpServer::Headers, headers);
    LocalHttpServer server;
    LocalHttpServer::Response endless;
    endless.headers = headers;
    endless.body = binaryBody(64 * 1024);
    endless.ending = LocalHttpServer::Ending::Endless;
    server.enqueue(endless);
    TIdHTTP http;
    http.ReadTimeout = 10000;
    http.MaxBodySize = 3 * 1024 * 1024;
    TMemoryStream stream;
    // Content from before the download: a refused reply has to leave it as it was, neither emptied
    // nor added to.
    stream.Write("kept");

    const Outcome outcome = attemptGet(http, server.url(samplePath), stream);

    QVERIFY2(outcome.kind == Kind::Other, qPrintable(describe(outcome)));
    QCOMPARE(outcome.message,
             QStringLiteral("Réponse trop volumineuse de l'hôte %1 : plus de %2 octets")
                     .arg(server.hostAndPort())
                     .arg(http.MaxBodySize));
    stream.SetPosition(0);
    QCOMPARE(stream.ReadToEnd(), QByteArray("kept"));
}

void TestIdHTTP::unreachableHost_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");

    const QString refused = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    QTest::newRow("connection refused") << QStringLiteral("http://") + refused
                    + samplePath << QStringLiteral("Connexion refusée par l'hôte ") + refused;
    // with no IPv6 loopback the connection fails all the same
    const QString refusedIpv6 =
            QStringLiteral("[::1]:%1")
                    .arg(hasIpv6Loopback() ? closedPort(QHostAddress(QHostAddress::LocalHostIPv6))
                                           : 9);
    QTest::newRow("connection refused, IPv6") << QStringLiteral("http://") + refusedIpv6
                    + samplePath << QStringLiteral("Connexion refusée par l'hôte ") + refusedIpv6;
    // The .invalid domain is reserved and never resolves. The message names the host without a
    // port, as the address gives none.
    QTest::newRow("host that does not resolve") << QStringLiteral("http://cliches-test.invalid")
                    + samplePath << QStringLiteral("Hôte introuvable : cliches-test.invalid");
}

void TestIdHTTP::unreachableHost()
{
    QFETCH(QString, address);
    QFETCH(QString, message);
    TIdHTTP http;
    // Both limits are wide, since a time-out would put another message in place of the expected
    // one.
    http.ReadTimeout = 20000;
    http.ConnectTimeout = 20000;
    TMemoryStream stream;

    const Outcome outcome = attemptGet(http, address, stream);

    QVERIFY2(outcome.kind == Kind::Socket, qPrintable(describe(outcome)));
    QCOMPARE(outcome.message, message);
    QCOMPARE(stream.Size(), 0);
}

void TestIdHTTP::invalidAddress_data()
{
    QTest::addColumn<QString>("address");

    QTest::newRow("empty") << QString();
    // Three slashes leave the host part empty.
    QTest::newRow("no host") << QStringLiteral("http:///voimages/a.jpg");
    QTest::newRow("other protocol") << QStringLiteral("ftp://127.0.0.1/voimages/a.jpg");
}

void TestIdHTTP::invalidAddress()
{
    QFETCH(QString, address);
    TIdHTTP http;
    TMemoryStream stream;

    const Outcome outcome = attemptGet(http, address, stream);

    QVERIFY2(outcome.kind == Kind::Other, qPrintable(describe(outcome)));
    // The address is quoted as it was given, so the row with an empty one ends right after the
    // colon and space.
    QCOMPARE(outcome.message, QStringLiteral("Adresse invalide : ") + address);
}

void TestIdHTTP::disconnectEndsGet_data()
{
    QTest::addColumn<LocalHttpServer::Ending>("ending");

    // The two rows interrupt Get at different points: while it waits for a status line, and once
    // part of the body has come.
    QTest::newRow("before the answer") << LocalHttpServer::Ending::Stall;
    QTest::newRow("mid-body") << LocalHttpServer::Ending::StallMidBody;
}

void TestIdHTTP::disconnectEndsGet()
{
    QFETCH(LocalHttpServer::Ending, ending);
    LocalHttpServer server;
    LocalHttpServer::Response response = LocalHttpServer::ok(binaryBody(20000));
    response.ending = ending;
    server.enqueue(response);
    TIdHTTP http;
    // long enough for the test to fail on a time-out rather than hang if the abort is lost
    http.ReadTimeout = 10000;
    TMemoryStream stream;
    Qt::CursorShape cursorWhileWaiting = Qt::ArrowCursor;
    // Runs while Get is waiting, the only time at which the wait cursor can be observed.
    // overrideCursor is null when none is set, and the arrow then makes the later check fail.
    connect(&server, &LocalHttpServer::requestReceived, &http, [&] {
        if (const QCursor *cursor = QGuiApplication::overrideCursor())
            cursorWhileWaiting = cursor->shape();
        // The delay lets Get go back to waiting first; Disconnect then comes from the event loop
        // and not from inside the server's signal.
        QTimer::singleShot(50, &http, &TIdHTTP::Disconnect);
    });

    const Outcome outcome = attemptGet(http, server.url(samplePath), stream);

    QVERIFY2(outcome.kind == Kind::Abort, qPrintable(describe(outcome)));
    QCOMPARE(stream.Size(), 0);
    QCOMPARE(cursorWhileWaiting, Qt::WaitCursor);
    // The override cursor has to be taken back on the way out through an exception as well, or the
    // whole application would keep it.
    QVERIFY(!QGuiApplication::overrideCursor());

    // the component is usable again after an abort
    server.enqueue(LocalHttpServer::ok("again"));
    http.Get(server.url(samplePath), stream);
    stream.SetPosition(0);
    QCOMPARE(stream.ReadToEnd(), QByteArray("again"));
}

void TestIdHTTP::destroyedDuringGet()
{
    LocalHttpServer server;
    LocalHttpServer::Response silent;
    silent.ending = LocalHttpServer::Ending::Stall;
    server.enqueue(silent);
    QObject owner;
    // Made on the heap because the test deletes it. Deleting a child also takes it off its
    // parent's list, so owner does not delete it again.
    auto *http = new TIdHTTP(&owner);
    http->ReadTimeout = 10000;
    QPointer<TIdHTTP> watched(http);
    TMemoryStream stream;
    // The zero timer puts the delete off until the signal has been handled, so it happens in the
    // event loop that Get itself is running.
    connect(&server, &LocalHttpServer::requestReceived, &owner,
            [http] { QTimer::singleShot(0, http, [http] { delete http; }); });

    // When this returns the object is gone and http dangles; only watched may be asked about it,
    // as QPointer turns null by itself. Get must notice the loss and end with an abort.
    const Outcome outcome = attemptGet(*http, server.url(samplePath), stream);

    QVERIFY2(outcome.kind == Kind::Abort, qPrintable(describe(outcome)));
    QVERIFY(watched.isNull());
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestIdHTTP::applicationQuitEndsGet()
{
    LocalHttpServer server;
    LocalHttpServer::Response silent;
    silent.ending = LocalHttpServer::Ending::Stall;
    server.enqueue(silent);
    TIdHTTP http;
    http.ReadTimeout = 10000;
    TMemoryStream stream;
    QList<QString> boxes;
    TApplication::SetErrorBoxPresenter(
            [&boxes](const QString &, const QString &text) { boxes.append(text); });
    // Queued, so that quit is called from the event loop and not in the middle of the server's
    // signal.
    connect(&server, &LocalHttpServer::requestReceived, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
    // A starting value that the checks reject, in case the timer below never fires.
    Outcome outcome { Kind::Other, QStringLiteral("never ran") };
    // Fires once exec is running, so the download waits inside the main loop.
    QTimer::singleShot(0, &http, [&] {
        TApplication::Guard([&] {
            outcome = attemptGet(http, server.url(samplePath), stream);
            // attemptGet has swallowed the exception, so it is thrown again for Guard to see; an
            // abort must not open an error box.
            if (outcome.kind == Kind::Abort)
                throw EAbort();
        });
    });

    // as in the program: the download runs from the main loop, which the quit ends too
    const int code = QCoreApplication::exec();
    // The presenter refers to the local list and has to go before this function returns.
    TApplication::SetErrorBoxPresenter({});

    QCOMPARE(code, 0);
    QVERIFY2(outcome.kind == Kind::Abort, qPrintable(describe(outcome)));
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
    QCOMPARE(stream.Size(), 0);
}

void TestIdHTTP::secondGetWhileBusyRefused()
{
    LocalHttpServer server;
    LocalHttpServer::Response silent;
    silent.ending = LocalHttpServer::Ending::Stall;
    server.enqueue(silent);
    TIdHTTP http;
    http.ReadTimeout = 10000;
    TMemoryStream first;
    TMemoryStream second;
    // Success is the wrong answer here, so the test fails if the nested Get never runs.
    Outcome nested { Kind::Success, QStringLiteral("never ran") };
    connect(&server, &LocalHttpServer::requestReceived, &http, [&] {
        QTimer::singleShot(0, &http, [&] {
            // Starts on the same component while the first Get is still waiting further down the
            // call stack. Disconnect then releases that first one, which would otherwise wait for
            // its time-out.
            nested = attemptGet(http, server.url(samplePath), second);
            http.Disconnect();
        });
    });

    const Outcome outcome = attemptGet(http, server.url(samplePath), first);

    QVERIFY2(outcome.kind == Kind::Abort, qPrintable(describe(outcome)));
    QVERIFY2(nested.kind == Kind::Other, qPrintable(describe(nested)));
    QCOMPARE(nested.message, QStringLiteral("Un téléchargement est déjà en cours"));
    // The refusal comes before anything is sent: the server has seen the first request only.
    QCOMPARE(server.requests().size(), 1);
}

void TestIdHTTP::proxySettingsIgnored_data()
{
    QTest::addColumn<bool>("environment");

    QTest::newRow("http_proxy in the environment") << true;
    QTest::newRow("application-wide proxy") << false;
}

void TestIdHTTP::proxySettingsIgnored()
{
    QFETCH(bool, environment);
    // a live proxy, so that a request sent through it would succeed and be seen
    LocalHttpServer proxy;
    proxy.enqueue(LocalHttpServer::ok("through the proxy"));
    const QByteArray proxyAddress = "http://" + proxy.hostAndPort().toLatin1();
    if (environment) {
        // Programs differ in which spelling they read, so both are set; no_proxy is cleared
        // because it could exempt the hosts used here.
        qputenv("http_proxy", proxyAddress);
        qputenv("HTTP_PROXY", proxyAddress);
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        // Tells Qt to look up the system's proxy settings, so that the variables would count for
        // requests made through Qt too.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    } else {
        QNetworkProxy::setApplicationProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    }
    // Proxy settings are shared by the whole process. The guard also runs when a failed check
    // returns early, so later tests do not inherit them.
    const auto restore = qScopeGuard([] {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::DefaultProxy);
    });
    LocalHttpServer server;
    server.enqueue(LocalHttpServer::ok("direct"));
    TIdHTTP http;
    http.ReadTimeout = 20000;
    http.ConnectTimeout = 20000;
    TMemoryStream stream;

    const Outcome local = attemptGet(http, server.url(samplePath), stream);
    // Qt never proxies loopback addresses: only a remote name shows the proxy being used
    const Outcome remote =
            attemptGet(http, QStringLiteral("http://cliches-test.invalid") + samplePath, stream);

    QVERIFY2(local.kind == Kind::Success, qPrintable(describe(local)));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().constFirst().requestLine,
             "GET " + samplePath.toLatin1() + " HTTP/1.1");
    // The name does not resolve, so a direct attempt must fail; through the proxy it would have
    // succeeded with the reply queued there.
    QVERIFY2(remote.kind == Kind::Socket, qPrintable(describe(remote)));
    QVERIFY(proxy.requests().isEmpty());
    stream.SetPosition(0);
    // Only the first download is in the stream; the failed second one added nothing to it.
    QCOMPARE(stream.ReadToEnd(), QByteArray("direct"));
}

// The macro supplies main and picks the application class by the Qt modules in use. The cursor
// checks need a graphical one, so Qt Gui or Widgets has to be among them.
QTEST_MAIN(TestIdHTTP)
#include "tst_idhttp.moc"
