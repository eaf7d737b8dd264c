// SPDX-License-Identifier: MIT
// The HTTP client on arbitrary replies: the bytes are the server's whole answer, fed through
// a local Unix-domain connection that curl makes in place of the TCP one, then closed. The
// header checks, the zlib inflate and the size limit all meet them. Whatever they are, Get
// ends at the close: with the body after what the stream held, within the size limit, or
// with one of the client's own errors naming the host and the stream as it was.
#include "toolkit/Classes.h"
#include "toolkit/IdHTTP.h"
#include "toolkit/SysUtils.h"

#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Small, so that the size limit is met by short inputs and by inflated ones.
constexpr qint64 kMaxBody = 32 * 1024;
// Room for headers past their total limit (256 KiB).
constexpr std::size_t kMaxReply = 320 * 1024;
// Never reached when the close is seen: a time-out is a finding, not a slow run.
constexpr int kReadTimeoutMs = 5000;

const QString kHost = QStringLiteral("127.0.0.1:8080");
const QByteArray kKept = "kept";

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "HTTP reply: %s\n", what);
        std::abort();
    }
}

// The server's side: a listener on an abstract Unix-domain socket, which curl connects to
// in place of the address's host, so the bytes meet no network.
int g_listener = -1;
QByteArray g_listenerName;

// One connection: accepted during Get's wait, given the reply as the socket takes it, then
// the close that ends the reply.
class Server
{
public:
    Server(const std::uint8_t *data, std::size_t size)
        : m_data(data), m_left(size), m_accepting(g_listener, QSocketNotifier::Read)
    {
        QObject::connect(&m_accepting, &QSocketNotifier::activated, &m_accepting,
                         [this] { Accept(); });
    }
    ~Server()
    {
        m_writable.reset();
        if (m_connection >= 0)
            ::close(m_connection);
        // a connection curl gave up before it was accepted must not take the next reply
        while (true) {
            const int stale = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (stale < 0)
                break;
            ::close(stale);
        }
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

private:
    void Accept()
    {
        m_connection = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (m_connection < 0)
            return;
        m_accepting.setEnabled(false);
        m_writable = std::make_unique<QSocketNotifier>(m_connection, QSocketNotifier::Write);
        QObject::connect(m_writable.get(), &QSocketNotifier::activated, m_writable.get(),
                         [this] { Feed(); });
        Feed();
    }

    void Feed()
    {
        while (m_left > 0) {
            const ssize_t written = ::send(m_connection, m_data, m_left, MSG_NOSIGNAL);
            if (written < 0 && errno == EAGAIN)
                return;
            if (written < 0) {
                // curl has stopped reading: it has seen enough to fail
                Check(errno == EPIPE || errno == ECONNRESET, "reply not written");
                break;
            }
            m_data += written;
            m_left -= std::size_t(written);
        }
        m_writable->setEnabled(false);
        ::shutdown(m_connection, SHUT_WR);
    }

    const std::uint8_t *m_data;
    std::size_t m_left;
    QSocketNotifier m_accepting;
    int m_connection = -1;
    std::unique_ptr<QSocketNotifier> m_writable;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_httpreply";
    static char *argv[] = { name, nullptr };
    // the wait shows the busy cursor, which needs the application object
    static QApplication application(argc, argv);

    g_listenerName = "cliches-fuzz_httpreply-" + QByteArray::number(::getpid());
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // abstract: the name starts with a zero byte and leaves no file behind
    std::memcpy(address.sun_path + 1, g_listenerName.constData(),
                std::size_t(g_listenerName.size()));
    const auto length =
            socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(g_listenerName.size()));
    g_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    Check(g_listener >= 0 && ::bind(g_listener, reinterpret_cast<sockaddr *>(&address), length) == 0
                  && ::listen(g_listener, 8) == 0,
          "no listener");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > kMaxReply)
        return 0;
    const Server server(data, size);
    const QByteArray reply(reinterpret_cast<const char *>(data), qsizetype(size));

    TIdHTTP http;
    http.ReadTimeout = kReadTimeoutMs;
    http.MaxBodySize = kMaxBody;
    http.AbstractUnixSocket = g_listenerName;
    TMemoryStream stream;
    stream.Write(kKept);

    QString failure;
    try {
        http.Get(QStringLiteral("http://") + kHost + QStringLiteral("/voimages/V1-001262-01.jpg"),
                 stream);
    } catch (const EIdReadTimeout &) {
        Check(false, "a reply ended by a close timed out");
    } catch (const EAbort &) {
        Check(false, "a transfer nobody cancelled was aborted");
    } catch (const Exception &error) {
        failure = error.Message();
        Check(!failure.isEmpty(), "an error without a message");
    }

    const qint64 position = stream.Position();
    stream.SetPosition(0);
    const QByteArray held = stream.ReadToEnd();
    if (!failure.isNull()) {
        Check(failure.contains(kHost), "an error that does not name the host");
        Check(held == kKept && position == kKept.size(), "a failed transfer changed the stream");
        return 0;
    }
    Check(reply.startsWith("HTTP/"), "a reply without a status line was taken");
    Check(held.startsWith(kKept) && position == held.size(),
          "the body is not after what the stream held");
    Check(held.size() - kKept.size() <= kMaxBody, "a body over the size limit was taken");
    return 0;
}
