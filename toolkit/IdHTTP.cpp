// SPDX-License-Identifier: MIT
#include "toolkit/IdHTTP.h"

#include "toolkit/Forms.h"

#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <map>
#include <new>
#include <optional>

namespace {

// How a transfer went wrong, whoever noticed it: curl or our own callbacks.
enum class Failure {
    None,
    Status,
    Refused,
    HostNotFound,
    Interrupted,
    ConnectTimedOut,
    Silent,
    TooSlow,
    LineTooLong,
    TooManyHeaderLines,
    Malformed,
    TooLarge,
    OutOfMemory,
    InvalidAddress,
    Internal,
    Other,
};

struct CurlFailure
{
    CURLcode code;
    Failure failure;
};

// What each of curl's results means here; a code not listed is Failure::Other. A time-out is
// told apart by what the transfer had reached when it ended.
constexpr std::array curlFailures {
    CurlFailure { CURLE_URL_MALFORMAT, Failure::InvalidAddress },
    CurlFailure { CURLE_COULDNT_RESOLVE_HOST, Failure::HostNotFound },
    CurlFailure { CURLE_COULDNT_CONNECT, Failure::Refused },
    CurlFailure { CURLE_GOT_NOTHING, Failure::Interrupted },
    CurlFailure { CURLE_SEND_ERROR, Failure::Interrupted },
    // also how curl reports a bad chunk; once the body has begun the reply is cut either way
    CurlFailure { CURLE_RECV_ERROR, Failure::Interrupted },
    CurlFailure { CURLE_WEIRD_SERVER_REPLY, Failure::Malformed },
    // an HTTP/0.9 answer: a body with no status line
    CurlFailure { CURLE_UNSUPPORTED_PROTOCOL, Failure::Malformed },
    CurlFailure { CURLE_PARTIAL_FILE, Failure::Malformed },
    CurlFailure { CURLE_BAD_CONTENT_ENCODING, Failure::Malformed },
    CurlFailure { CURLE_FILESIZE_EXCEEDED, Failure::TooLarge },
    CurlFailure { CURLE_OUT_OF_MEMORY, Failure::OutOfMemory },
};

Failure failureOf(CURLcode code)
{
    for (const CurlFailure &entry : curlFailures)
        if (entry.code == code)
            return entry.failure;
    return Failure::Other;
}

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
    // an IPv6 address is bracketed, as in the address itself, so that the port stands apart
    const QString host = url.host().contains(QLatin1Char(':'))
            ? QStringLiteral("[%1]").arg(url.host())
            : url.host();
    return QStringLiteral("%1:%2").arg(host).arg(url.port(defaultPort));
}

// The time libcurl gives up connecting after when no limit of our own is set.
constexpr int curlConnectTimeoutMs = 300000;

// Below this many bytes a second, for the read time-out, a transfer has failed.
constexpr long lowSpeedLimit = 1024;

// A multi-interface call that failed: the handles are unusable, which no user can mend.
[[noreturn]] void raiseMultiFailure(CURLMcode code)
{
    if (code == CURLM_OUT_OF_MEMORY)
        throw std::bad_alloc();
    throw Exception(QStringLiteral("Erreur interne du client HTTP (code %1)").arg(int(code)));
}

void check(CURLMcode code)
{
    if (code != CURLM_OK)
        raiseMultiFailure(code);
}

// The content codings we read, at most one per reply.
enum class Coding { Identity, Gzip, Deflate, Unsupported };

Coding codingOf(const QList<QByteArray> &names)
{
    Coding coding = Coding::Identity;
    for (const QByteArray &name : names) {
        if (name.isEmpty() || name == "identity")
            continue;
        if (coding != Coding::Identity)
            return Coding::Unsupported;
        if (name == "gzip" || name == "x-gzip")
            coding = Coding::Gzip;
        else if (name == "deflate")
            coding = Coding::Deflate;
        else
            return Coding::Unsupported;
    }
    return coding;
}

bool isDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void initialiseCurlOnce()
{
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK)
        throw std::bad_alloc();
}

std::shared_ptr<void> newCookieJar()
{
    initialiseCurlOnce();
    CURLSH *share = curl_share_init();
    if (!share || curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK)
        throw std::bad_alloc();
    return std::shared_ptr<void>(share, [](void *jar) { curl_share_cleanup(jar); });
}

} // namespace

// One GET: curl's handles, the sockets and timer that drive them from the window's event
// loop, and what the callbacks saw of the reply. No exception leaves a callback: each one
// records why it stopped the transfer and returns the value curl expects.
class TIdHTTPTransfer
{
public:
    TIdHTTPTransfer(std::shared_ptr<void> cookies, TMemoryStream &stream, qint64 maxBodySize);
    ~TIdHTTPTransfer();
    TIdHTTPTransfer(const TIdHTTPTransfer &) = delete;
    TIdHTTPTransfer &operator=(const TIdHTTPTransfer &) = delete;

    void Configure(const QUrl &url, const TIdHTTPRequest &request, int readTimeout,
                   int connectTimeout, const QByteArray &abstractUnixSocket);
    // Waits in a local event loop until the transfer ends, is cancelled or the application quits.
    void Run();
    void Cancel();

    bool Finished() const { return m_finished; }
    bool Cancelled() const { return m_cancelled; }
    Failure Outcome() const;
    // The multi interface's failure, when that is what ended the transfer.
    CURLMcode MultiFailure() const { return m_multiFailure; }
    int Status() const { return m_status; }
    const QByteArray &Reason() const { return m_reason; }

private:
    struct Watch
    {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    static size_t onBody(char *data, size_t size, size_t count, void *self) noexcept;
    static size_t onHeader(char *data, size_t size, size_t count, void *self) noexcept;
    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *) noexcept;
    static int onTimer(CURLM *, long timeoutMs, void *self) noexcept;

    size_t header(const QByteArray &line, size_t length);
    Failure startBody();
    Failure keep(const char *data, qint64 count);
    Failure inflateInto(const char *data, size_t length);
    size_t stop(Failure reason);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void arrived();
    Failure timeOut() const;

    std::shared_ptr<void> m_cookies;
    TMemoryStream &m_stream;
    const qint64 m_maxBodySize;
    CURLM *m_multi;
    CURL *m_easy;
    curl_slist *m_headers = nullptr;
    QEventLoop m_loop;
    QTimer m_timer;
    std::map<curl_socket_t, Watch> m_watches;

    using Clock = std::chrono::steady_clock;
    int m_readTimeout = 0;
    // when the pass of curl's that is running began, when the last bytes were read (the
    // start of the pass that read them) and when the transfer ended
    Clock::time_point m_passStart;
    std::optional<Clock::time_point> m_lastArrival;
    Clock::time_point m_endedAt;

    qint64 m_received = 0;
    qint64 m_headerBytes = 0;
    Failure m_stopped = Failure::None;
    CURLcode m_result = CURLE_OK;
    CURLMcode m_multiFailure = CURLM_OK;
    bool m_finished = false;
    bool m_cancelled = false;

    // the reply being read; informational replies before the final one start it again
    int m_status = 0;
    QByteArray m_reason;
    int m_headerLines = 0;
    bool m_chunked = false;
    QByteArray m_contentLength;
    QList<QByteArray> m_codings;
    bool m_bodyStarted = false;

    // a compressed body is inflated here rather than by curl, which takes a cut stream as whole
    z_stream m_zlib {};
    bool m_inflating = false;
    bool m_inflated = false;
};

TIdHTTPTransfer::TIdHTTPTransfer(std::shared_ptr<void> cookies, TMemoryStream &stream,
                                 qint64 maxBodySize)
    : m_cookies(std::move(cookies)),
      m_stream(stream),
      m_maxBodySize(maxBodySize),
      m_multi(curl_multi_init()),
      m_easy(curl_easy_init())
{
    if (!m_multi || !m_easy) {
        curl_easy_cleanup(m_easy);
        curl_multi_cleanup(m_multi);
        throw std::bad_alloc();
    }
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_loop, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    const CURLMcode set[] = {
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &TIdHTTPTransfer::onSocket),
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this),
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &TIdHTTPTransfer::onTimer),
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this),
    };
    for (const CURLMcode code : set) {
        if (code != CURLM_OK) {
            curl_easy_cleanup(m_easy);
            curl_multi_cleanup(m_multi);
            raiseMultiFailure(code);
        }
    }
}

TIdHTTPTransfer::~TIdHTTPTransfer()
{
    if (m_inflating)
        inflateEnd(&m_zlib);
    // nothing is left to do if these fail: the handles go either way
    const CURLMcode removed = curl_multi_remove_handle(m_multi, m_easy);
    curl_easy_cleanup(m_easy);
    const CURLMcode cleaned = curl_multi_cleanup(m_multi);
    Q_ASSERT(removed == CURLM_OK && cleaned == CURLM_OK);
    curl_slist_free_all(m_headers);
}

void TIdHTTPTransfer::Configure(const QUrl &url, const TIdHTTPRequest &request, int readTimeout,
                                int connectTimeout, const QByteArray &abstractUnixSocket)
{
    const auto addHeader = [this](const char *name, const QString &value) {
        // an empty value removes the header, curl's own default included
        const QByteArray line =
                QByteArray(name) + ':' + (value.isEmpty() ? "" : " ") + value.toLatin1();
        curl_slist *extended = curl_slist_append(m_headers, line.constData());
        if (!extended)
            throw std::bad_alloc();
        m_headers = extended;
    };
    addHeader("Accept", request.Accept);
    addHeader("Content-Type", request.ContentType);
    addHeader("Accept-Encoding", QStringLiteral("gzip, deflate"));

    CURL *easy = m_easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.toEncoded().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // no proxy, whatever http_proxy and its kin say
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_SHARE, m_cookies.get());
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headers);
    if (!request.UserAgent.isEmpty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, request.UserAgent.toLatin1().constData());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TIdHTTPTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TIdHTTPTransfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxBodySize));
    m_readTimeout = readTimeout;
    if (readTimeout > 0) {
        // curl compares its rate with the limit once a second, over its last few seconds
        const long seconds = (readTimeout + 999) / 1000;
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, lowSpeedLimit);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (connectTimeout > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeout));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    if (!abstractUnixSocket.isEmpty())
        curl_easy_setopt(easy, CURLOPT_ABSTRACT_UNIX_SOCKET, abstractUnixSocket.constData());
}

void TIdHTTPTransfer::Run()
{
    check(curl_multi_add_handle(m_multi, m_easy));
    if (!m_cancelled && !m_finished)
        m_loop.exec();
    m_timer.stop();
}

void TIdHTTPTransfer::Cancel()
{
    m_cancelled = true;
    m_loop.quit();
}

Failure TIdHTTPTransfer::Outcome() const
{
    if (m_multiFailure != CURLM_OK)
        return Failure::Internal;
    if (m_stopped != Failure::None)
        return m_stopped;
    if (m_result == CURLE_OK) {
        if (m_status < 200 || m_status > 299)
            return Failure::Status;
        return m_inflating && !m_inflated ? Failure::Malformed : Failure::None;
    }
    if (m_result == CURLE_OPERATION_TIMEDOUT)
        return timeOut();
    const Failure failure = failureOf(m_result);
    if (failure == Failure::Interrupted && m_bodyStarted)
        return Failure::Malformed;
    // curl refuses a header line past its own limit (100 KiB) as if memory ran out
    if (failure == Failure::OutOfMemory && !m_bodyStarted)
        return Failure::LineTooLong;
    return failure;
}

Failure TIdHTTPTransfer::timeOut() const
{
    curl_off_t connectedAfter = 0;
    if (curl_easy_getinfo(m_easy, CURLINFO_CONNECT_TIME_T, &connectedAfter) != CURLE_OK
        || connectedAfter == 0)
        return Failure::ConnectTimedOut;
    const bool heardFrom =
            m_lastArrival && m_endedAt - *m_lastArrival < std::chrono::milliseconds(m_readTimeout);
    return heardFrom ? Failure::TooSlow : Failure::Silent;
}

void TIdHTTPTransfer::arrived()
{
    // the pass's start, not now: curl's own clock for the pass starts later, so a silence
    // it measures is never shorter than ours
    m_lastArrival = m_passStart;
}

size_t TIdHTTPTransfer::onBody(char *data, size_t size, size_t count, void *self) noexcept
{
    auto &transfer = *static_cast<TIdHTTPTransfer *>(self);
    const size_t length = size * count;
    transfer.arrived();
    Failure failure = Failure::None;
    try {
        failure = transfer.m_inflating ? transfer.inflateInto(data, length)
                                       : transfer.keep(data, qint64(length));
    } catch (...) {
        failure = Failure::OutOfMemory;
    }
    return failure == Failure::None ? length : transfer.stop(failure);
}

Failure TIdHTTPTransfer::keep(const char *data, qint64 count)
{
    if (m_received + count > m_maxBodySize)
        return Failure::TooLarge;
    m_stream.Write(data, count);
    m_received += count;
    return Failure::None;
}

Failure TIdHTTPTransfer::inflateInto(const char *data, size_t length)
{
    if (m_inflated)
        return Failure::Malformed;
    std::array<char, 64 * 1024> output;
    m_zlib.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    m_zlib.avail_in = uInt(length);
    for (;;) {
        m_zlib.next_out = reinterpret_cast<Bytef *>(output.data());
        m_zlib.avail_out = uInt(output.size());
        const int status = inflate(&m_zlib, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return Failure::Malformed;
        const Failure kept = keep(output.data(), qint64(output.size() - m_zlib.avail_out));
        if (kept != Failure::None)
            return kept;
        if (status == Z_STREAM_END) {
            m_inflated = true;
            // nothing may follow the compressed stream
            return m_zlib.avail_in == 0 ? Failure::None : Failure::Malformed;
        }
        if (m_zlib.avail_in == 0 && m_zlib.avail_out != 0)
            return Failure::None;
    }
}

size_t TIdHTTPTransfer::onHeader(char *data, size_t size, size_t count, void *self) noexcept
{
    const size_t length = size * count;
    static_cast<TIdHTTPTransfer *>(self)->arrived();
    try {
        QByteArray line(data, qsizetype(length));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return static_cast<TIdHTTPTransfer *>(self)->header(line, length);
    } catch (...) {
        return static_cast<TIdHTTPTransfer *>(self)->stop(Failure::OutOfMemory);
    }
}

size_t TIdHTTPTransfer::header(const QByteArray &line, size_t length)
{
    m_headerBytes += qint64(length);
    if (line.size() > TIdHTTP::MaxLineLength || m_headerBytes > TIdHTTP::MaxHeaderBytes)
        return stop(Failure::LineTooLong);
    // the trailer of a chunked body: nothing in it changes how the body was read
    if (m_bodyStarted)
        return length;
    if (line.startsWith("HTTP/")) {
        m_status = line.split(' ').value(1).toInt();
        const qsizetype reasonStart = line.indexOf(' ', line.indexOf(' ') + 1);
        m_reason = reasonStart < 0 ? QByteArray() : line.mid(reasonStart + 1);
        m_headerLines = 0;
        m_chunked = false;
        m_contentLength.clear();
        m_codings.clear();
        return length;
    }
    if (line.isEmpty()) {
        // 100, 102, 103: the final reply follows; a 101 would switch to another protocol
        if (m_status >= 100 && m_status <= 199 && m_status != 101)
            return length;
        // no body is read for a failure: the status line is all the error needs
        if (m_status < 200 || m_status > 299)
            return stop(Failure::Status);
        const Failure failure = startBody();
        return failure == Failure::None ? length : stop(failure);
    }
    if (++m_headerLines > TIdHTTP::MaxHeaderLines)
        return stop(Failure::TooManyHeaderLines);
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return length;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "transfer-encoding" && value.toLower().contains("chunked"))
        m_chunked = true;
    if (name == "content-encoding")
        for (const QByteArray &coding : value.toLower().split(','))
            m_codings.append(coding.trimmed());
    if (name == "content-length") {
        // repeated values must agree: anything else leaves the body's end in doubt
        for (const QByteArray &item : value.split(',')) {
            const QByteArray number = item.trimmed();
            if (!isDigits(number) || (!m_contentLength.isNull() && number != m_contentLength))
                return stop(Failure::Malformed);
            m_contentLength = number;
        }
    }
    return length;
}

Failure TIdHTTPTransfer::startBody()
{
    if (m_chunked && !m_contentLength.isNull())
        return Failure::Malformed;
    const Coding coding = codingOf(m_codings);
    if (coding == Coding::Unsupported)
        return Failure::Malformed;
    if (coding != Coding::Identity) {
        // gzip's own header, or zlib's for HTTP's "deflate"
        const int windowBits = coding == Coding::Gzip ? MAX_WBITS + 16 : MAX_WBITS;
        if (inflateInit2(&m_zlib, windowBits) != Z_OK)
            return Failure::OutOfMemory;
        m_inflating = true;
    }
    m_bodyStarted = true;
    return Failure::None;
}

size_t TIdHTTPTransfer::stop(Failure reason)
{
    if (m_stopped == Failure::None)
        m_stopped = reason;
    // any count other than the one received makes curl end the transfer
    return 0;
}

int TIdHTTPTransfer::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *) noexcept
{
    try {
        static_cast<TIdHTTPTransfer *>(self)->watch(socket, what);
        return 0;
    } catch (...) {
        return -1;
    }
}

int TIdHTTPTransfer::onTimer(CURLM *, long timeoutMs, void *self) noexcept
{
    QTimer &timer = static_cast<TIdHTTPTransfer *>(self)->m_timer;
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(int(qMin(timeoutMs, long(INT_MAX))));
    return 0;
}

void TIdHTTPTransfer::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const auto found = m_watches.find(socket);
        if (found == m_watches.end())
            return;
        // curl may drop a socket from inside that socket's own notification; the loop, their
        // parent, deletes those not yet gone when the transfer ends
        for (std::unique_ptr<QSocketNotifier> *notifier :
             { &found->second.read, &found->second.write }) {
            if (*notifier) {
                (*notifier)->setEnabled(false);
                notifier->release()->deleteLater();
            }
        }
        m_watches.erase(found);
        return;
    }
    Watch &watched = m_watches[socket];
    const auto notifier = [&](std::unique_ptr<QSocketNotifier> &slot, QSocketNotifier::Type type,
                              int event) {
        if (!slot) {
            slot = std::make_unique<QSocketNotifier>(socket, type, &m_loop);
            QObject::connect(slot.get(), &QSocketNotifier::activated, &m_loop,
                             [this, socket, event] { act(socket, event); });
        }
        return slot.get();
    };
    notifier(watched.read, QSocketNotifier::Read, CURL_CSELECT_IN)
            ->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    notifier(watched.write, QSocketNotifier::Write, CURL_CSELECT_OUT)
            ->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

void TIdHTTPTransfer::act(curl_socket_t socket, int events)
{
    if (m_finished)
        return;
    m_passStart = Clock::now();
    // readable: bytes came, even those of a header line not yet whole
    if (events & CURL_CSELECT_IN)
        arrived();
    int running = 0;
    const CURLMcode acted = curl_multi_socket_action(m_multi, socket, events, &running);
    if (acted != CURLM_OK)
        m_multiFailure = acted;
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        m_result = message->data.result;
        m_finished = true;
    }
    if (m_multiFailure != CURLM_OK)
        m_finished = true;
    if (m_finished) {
        m_endedAt = Clock::now();
        m_timer.stop();
        m_loop.quit();
    }
}

EIdHTTPProtocolException::EIdHTTPProtocolException(int errorCode, const QString &message)
    : Exception(message), m_errorCode(errorCode)
{
}

TIdHTTP::TIdHTTP(QObject *owner) : QObject(owner), m_cookies(newCookieJar()) { }

TIdHTTP::~TIdHTTP()
{
    Disconnect();
}

void TIdHTTP::Get(const QString &url, TMemoryStream &stream)
{
    const QUrl target = requestUrl(url);
    if (m_transfer)
        throw Exception(QStringLiteral("Un téléchargement est déjà en cours"));

    // the body goes into the stream as it arrives; a failed transfer puts back what it held
    const qint64 startPosition = stream.Position();
    stream.SetPosition(0);
    const QByteArray before = stream.ReadToEnd();
    stream.SetPosition(startPosition);
    auto restoreUnlessDone = qScopeGuard([&] {
        stream.Clear();
        stream.Write(before);
        stream.SetPosition(startPosition);
    });

    TIdHTTPTransfer transfer(m_cookies, stream, MaxBodySize);
    transfer.Configure(target, Request, ReadTimeout, ConnectTimeout, AbstractUnixSocket);
    QPointer<TIdHTTP> self(this);
    m_transfer = &transfer;
    {
        const auto forget = qScopeGuard([&] {
            if (self)
                m_transfer = nullptr;
        });
        TBusyCursor busy;
        TUserInputBlocker noInput([&transfer] { transfer.Cancel(); });
        transfer.Run();
    }

    // the loop also ends when the application quits
    if (!self || transfer.Cancelled() || !transfer.Finished())
        throw EAbort();

    const QString host = hostAndPort(target);
    switch (transfer.Outcome()) {
    case Failure::None:
        restoreUnlessDone.dismiss();
        return;
    case Failure::Status:
        throw EIdHTTPProtocolException(
                transfer.Status(),
                QStringLiteral("Le serveur %1 a répondu : %2")
                        .arg(host,
                             QStringLiteral("HTTP/1.1 %1 %2")
                                     .arg(transfer.Status())
                                     .arg(QString::fromLatin1(transfer.Reason()))
                                     .trimmed()));
    case Failure::Refused:
        throw EIdSocketError(QStringLiteral("Connexion refusée par l'hôte %1").arg(host));
    case Failure::HostNotFound:
        throw EIdSocketError(QStringLiteral("Hôte introuvable : %1").arg(target.host()));
    case Failure::Interrupted:
        throw EIdSocketError(QStringLiteral("Connexion interrompue par l'hôte %1").arg(host));
    case Failure::ConnectTimedOut:
        throw EIdSocketError(
                QStringLiteral("Délai de connexion dépassé : l'hôte %1 n'a pas "
                               "répondu en %2 ms")
                        .arg(host)
                        .arg(ConnectTimeout > 0 ? ConnectTimeout : curlConnectTimeoutMs));
    case Failure::Silent:
        throw EIdReadTimeout(QStringLiteral("Délai de lecture dépassé : l'hôte %1 n'a rien envoyé "
                                            "pendant %2 ms")
                                     .arg(host)
                                     .arg(ReadTimeout));
    case Failure::TooSlow:
        throw EIdReadTimeout(QStringLiteral("Délai de lecture dépassé : l'hôte %1 a envoyé moins "
                                            "de 1 Kio par seconde pendant %2 ms")
                                     .arg(host)
                                     .arg(ReadTimeout));
    case Failure::LineTooLong:
        throw EIdLineTooLong(
                QStringLiteral("En-tête de réponse trop long reçu de l'hôte %1").arg(host));
    case Failure::TooManyHeaderLines:
        throw EIdLineTooLong(QStringLiteral("Trop de lignes d'en-tête dans la réponse de l'hôte %1 "
                                            "(plus de %2).")
                                     .arg(host)
                                     .arg(MaxHeaderLines));
    case Failure::Malformed:
        throw EIdMalformedReply(QStringLiteral("Réponse mal formée de l'hôte %1.").arg(host));
    case Failure::TooLarge:
        throw Exception(QStringLiteral("Réponse trop volumineuse de l'hôte %1 : plus de %2 octets")
                                .arg(host)
                                .arg(MaxBodySize));
    case Failure::OutOfMemory:
        throw std::bad_alloc();
    case Failure::InvalidAddress:
        throw Exception(QStringLiteral("Adresse invalide : %1").arg(url));
    case Failure::Internal:
        raiseMultiFailure(transfer.MultiFailure());
    case Failure::Other:
        break;
    }
    throw EIdSocketError(QStringLiteral("Erreur de connexion avec l'hôte %1").arg(host));
}

void TIdHTTP::Disconnect()
{
    if (m_transfer)
        m_transfer->Cancel();
}
