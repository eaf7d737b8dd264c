// SPDX-License-Identifier: MIT
// Peak memory of a download whose body never ends, refused at the body limit.
// Usage: bench_download plain|chunked   (run by bench/download.sh)
// A child process serves the endless body on 127.0.0.1, so that only the client's memory
// is measured; the figures are the process's VmHWM before and after the download.

#include "toolkit/Classes.h"
#include "toolkit/IdHTTP.h"
#include "toolkit/SysUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Forks a small server, downloads from it with TIdHTTP into a memory stream, and judges the run by
// how much the process's peak memory grew. The socket is listening before the fork, so the parent
// knows the port and can connect even if the child has not reached accept yet. The peak is read
// just before and just after Get, then the child is stopped and reaped. The exit code is 0 within
// the allowed growth, 2 above it, and 1 if listening fails.
constexpr qint64 kAllowedGrowthMiB = 256 + 64;

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:   51200 kB" loses its label and outer spaces, and the first word
    // left, 51200, is the figure in KiB.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool sendAll(int socket, const char *data, size_t size)
{
    while (size > 0) {
        // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has left into an error return instead of a SIGPIPE that would kill the process.
        const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// The child's whole life: one request, then a body without end until the client leaves.
[[noreturn]] void serveEndlessBody(int listener, bool chunked)
{
    const int client = accept(listener, nullptr, nullptr);
    std::string request;
    char buffer[4096];
    // The request can arrive in several pieces, so reading goes on until the blank line that ends
    // the headers. Its content is not examined.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            _exit(1);
        request.append(buffer, size_t(got));
    }
    // Neither header gives a length. The plain body lasts until the connection closes, and the
    // chunked one until a zero-size chunk, which is not sent.
    const std::string head = chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const std::string data(64 * 1024, 'x');
    // The chunk size is written in hexadecimal: 10000 is 65,536, exactly the 64 * 1024 bytes of
    // data. The two must be changed together.
    const std::string piece = chunked ? "10000\r\n" + data + "\r\n" : data;
    if (sendAll(client, head.data(), head.size()))
        while (sendAll(client, piece.data(), piece.size())) { }
    // _exit skips the exit handlers and the stdio buffers inherited from the parent.
    _exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    const bool chunked = argc > 1 && std::strcmp(argv[1], "chunked") == 0;

    // the server is forked before Qt starts any thread
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so the kernel picks a free one; getsockname then writes it back
    // into address for the URL.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 1) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    const pid_t server = fork();
    if (server == 0)
        serveEndlessBody(listener, chunked);
    // The child keeps its own copy. With this one left open, a connection could wait unanswered if
    // the child had died.
    close(listener);

    QApplication app(argc, argv);
    TIdHTTP http;
    http.ReadTimeout = 30000;
    TMemoryStream stream;
    const QString url = QStringLiteral("http://127.0.0.1:%1/endless").arg(ntohs(address.sin_port));

    const qint64 before = peakResidentKiB();
    QElapsedTimer elapsed;
    elapsed.start();
    QString outcome = QStringLiteral("accepted (wrong: the body has no end)");
    try {
        // An exception is the expected end here; its message replaces the outcome prepared above.
        http.Get(url, stream);
    } catch (const Exception &error) {
        outcome = error.Message();
    }
    // Milliseconds divided by 10 are hundredths of a second: 12,340 ms gives 1234, printed as
    // 12.34.
    const qint64 seconds100 = elapsed.elapsed() / 10;
    const qint64 after = peakResidentKiB();

    kill(server, SIGTERM);
    // Reaps the child, which may already have ended by itself when the client left.
    waitpid(server, nullptr, 0);

    // KiB to whole MiB, with the fraction dropped: a growth of 320.9 MiB counts as 320 and is
    // still within the limit.
    const qint64 growthMiB = (after - before) / 1024;
    std::printf("%-8s VmHWM before %6lld MiB, after %6lld MiB, growth %5lld MiB (at most %lld): %s;"
                " %lld.%02lld s; %s\n",
                chunked ? "chunked" : "plain", before / 1024, after / 1024, growthMiB,
                kAllowedGrowthMiB, growthMiB <= kAllowedGrowthMiB ? "within" : "OVER",
                seconds100 / 100, seconds100 % 100, qUtf8Printable(outcome));
    return growthMiB <= kAllowedGrowthMiB ? 0 : 2;
}
