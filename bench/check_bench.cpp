// The list check: a dead list against its time-out bound, a live list against a bare
// non-blocking client in this binary, the peak memory a 100,000-row check adds, a
// live HTTPS list (CONNECT, TLS, the request) against a bare non-blocking OpenSSL
// client, and a live list of HTTP, SOCKS5 and SOCKS4 proxies checked with their
// kinds found out against the same list with the kinds given. Prints "name value"
// figures for bench/table.awk: times in microseconds, memory in kB.
//
//   bench_check [--smoke] [--quick] [--only dead|live|memory|https|detect]
//                               --only runs that part alone (to profile it)
//   bench_check --unused-port   prints a loopback port on which nothing listens
//   bench_check --serve-https   serves the HTTPS peer of the live HTTPS list until its
//                               standard input ends; prints "PORT CA-FILE" first
#include "base/defaults.h"
#include "bench_files.h"
#include "bench_tls_peer.h"
#include "check/check_engine.h"
#include "support/test_pki.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

int ListenLoopback(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4096) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// The request is whole: the program's LF LF after the headers, and its closing LF
// LF after the body.
bool WholeRequest(const std::string& request)
{
    return request.find("\n\n") != std::string::npos && request.size() >= 4 &&
           request.compare(request.size() - 2, 2, "\n\n") == 0 && request.find("\n\n") != request.size() - 2;
}

// What the live peers answer: a complete response, small.
const char* const LIVE_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// A peer that serves any number of connections at once on one thread: it either
// answers each request at once with a complete response and closes, or accepts
// and never answers.
class Peer
{
public:
    Peer(bool answers) : m_answers(answers)
    {
        m_listenFd = ListenLoopback(&m_port);
        m_thread = std::thread(&Peer::Serve, this);
    }
    ~Peer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listenFd);
    }
    uint16_t Port() const { return m_port; }

private:
    void Serve()
    {
        static const std::string reply = LIVE_REPLY;
        std::unordered_map<int, std::string> clients;
        std::vector<pollfd> fds;
        while (!m_stop) {
            fds.assign(1, pollfd{m_listenFd, POLLIN, 0});
            for (const auto& c : clients)
                fds.push_back({c.first, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                for (int fd; (fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
                    clients[fd];
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const int fd = fds[i].fd;
                char chunk[4096];
                const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                std::string& request = clients[fd];
                if (n > 0)
                    request.append(chunk, static_cast<size_t>(n));
                if (n <= 0 || (m_answers && WholeRequest(request))) {
                    if (n > 0)
                        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                    close(fd);
                    clients.erase(fd);
                }
            }
        }
        for (const auto& c : clients)
            close(c.first);
    }

    bool m_answers;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Proxies of three kinds on one thread, any number of connections at once: an
// HTTP proxy, or a SOCKS5 or SOCKS4 proxy that is itself the far end of the
// tunnel it grants. Each answers the request with LIVE_REPLY and closes. Like real
// servers, a SOCKS peer closes at once on a first byte that is not its version
// (the program's HTTP attempt), and the HTTP peer answers whatever is not HTTP
// with a 400.
class KindPeer
{
public:
    explicit KindPeer(dkProxyKind kind) : m_kind(kind)
    {
        m_listenFd = ListenLoopback(&m_port);
        m_thread = std::thread(&KindPeer::Serve, this);
    }
    ~KindPeer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listenFd);
    }
    uint16_t Port() const { return m_port; }

private:
    enum class Step { Greeting, Request, Tunnel };
    struct Client
    {
        Step step = Step::Greeting;
        std::string in;
    };

    // Takes what the client sent so far; false when the connection is to be closed.
    bool Advance(int fd, Client& c)
    {
        const std::string& in = c.in;
        if (m_kind == dkProxyKind::Http) {
            if (CannotBeRequest(in)) {
                Send(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                return false;
            }
            return Tunnel(fd, c.in);
        }
        const char version = m_kind == dkProxyKind::Socks5 ? 5 : 4;
        if (c.step == Step::Greeting && in[0] != version)
            return false;
        if (m_kind == dkProxyKind::Socks4 && c.step == Step::Greeting) {
            // VN CD DSTPORT DSTIP USERID NUL
            const size_t end = in.size() >= 8 ? in.find('\0', 8) : std::string::npos;
            if (end == std::string::npos)
                return true;
            Send(fd, std::string("\0\x5a\0\0\0\0\0\0", 8));
            c.in.erase(0, end + 1);
            c.step = Step::Tunnel;
        }
        if (c.step == Step::Greeting) {
            if (in.size() < 2 || in.size() < 2u + static_cast<unsigned char>(in[1]))
                return true;
            Send(fd, std::string("\x05\0", 2));
            c.in.erase(0, 2u + static_cast<unsigned char>(in[1]));
            c.step = Step::Request;
        }
        if (c.step == Step::Request) {
            // VER CMD RSV ATYP, then an IPv4 address and the port
            if (in.size() < 10)
                return true;
            Send(fd, std::string("\x05\0\0\x01\0\0\0\0\0\0", 10));
            c.in.erase(0, 10);
            c.step = Step::Tunnel;
        }
        return Tunnel(fd, c.in);
    }

    static bool CannotBeRequest(const std::string& in) { return !in.empty() && (in[0] < 'A' || in[0] > 'Z'); }

    static bool Tunnel(int fd, const std::string& in)
    {
        if (!WholeRequest(in))
            return true;
        Send(fd, LIVE_REPLY);
        return false;
    }

    static void Send(int fd, const std::string& bytes) { send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // epoll: a wake-up costs the same however many connections are open.
    void Serve()
    {
        const int poller = epoll_create1(EPOLL_CLOEXEC);
        epoll_event listening{};
        listening.events = EPOLLIN;
        listening.data.fd = m_listenFd;
        epoll_ctl(poller, EPOLL_CTL_ADD, m_listenFd, &listening);
        std::unordered_map<int, Client> clients;
        epoll_event events[256];
        while (!m_stop) {
            const int ready = epoll_wait(poller, events, 256, 20);
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_listenFd) {
                    for (int client; (client = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                        clients[client];
                        epoll_event event{};
                        event.events = EPOLLIN;
                        event.data.fd = client;
                        epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
                    }
                    continue;
                }
                char chunk[4096];
                const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                Client& client = clients[fd];
                if (n > 0)
                    client.in.append(chunk, static_cast<size_t>(n));
                if (n <= 0 || !Advance(fd, client)) {
                    close(fd); // leaves the epoll set by itself
                    clients.erase(fd);
                }
            }
        }
        for (const auto& c : clients)
            close(c.first);
        close(poller);
    }

    dkProxyKind m_kind;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A row of the list: 127.0.0.1 at port, an HTTP proxy unless told.
dkCheckTarget LoopbackTarget(uint16_t port, uint16_t timeoutSeconds = 80)
{
    dkCheckTarget target;
    target.host = "127.0.0.1";
    target.port = port;
    target.timeoutSeconds = timeoutSeconds;
    target.keepAlive = 300;
    return target;
}

dkCheckRequest Request()
{
    dkCheckRequest request;
    request.mode = MODE_PROXY;
    request.path = DEFAULT_REQUEST_PATH;
    request.host = "127.0.0.1";
    request.body = DEFAULT_DATA_TEXT;
    return request;
}

// The HTTPS origin every proxy is asked to tunnel to; the peer ends the tunnel
// itself, with a certificate for localhost.
const char* const HTTPS_ORIGIN = "localhost";

dkCheckRequest HttpsRequest(const std::string& caFile)
{
    dkCheckRequest request = Request();
    request.host = std::string("https://") + HTTPS_ORIGIN;
    request.tls.verify = dkTlsVerify::Peer;
    request.tls.extraCaFile = caFile;
    return request;
}

// One check to its end; returns its time in microseconds and how many answered;
// the results go to *kept when asked for.
double TimeCheck(std::vector<dkCheckTarget> targets, const dkCheckOptions& options, size_t* answered,
                 const dkCheckRequest& request = Request(), std::vector<dkCheckResult>* kept = nullptr)
{
    dkCheckEngine engine;
    const auto start = Clock::now();
    if (!engine.Start(std::move(targets), request, options)) {
        std::fprintf(stderr, "the check did not start: %s\n", engine.StartProblem().c_str());
        std::exit(1);
    }
    std::vector<dkCheckResult> results;
    while (!engine.TakeResults(&results))
        engine.WaitForResults(std::chrono::milliseconds(100));
    const double us = MicrosSince(start);
    engine.Stop();
    *answered = 0;
    for (const dkCheckResult& r : results)
        *answered += r.verdict == dkVerdict::Answered;
    if (kept)
        *kept = std::move(results);
    return us;
}

// The limit: the same POSTs from a bare poll() client, as many at once, no
// timers, no verdicts.
double TimeBareClient(uint16_t port, size_t rows, size_t concurrency, size_t* answered)
{
    const std::string request = dkCheckRequestBytes(Request(), 300);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    struct Conn { int fd; bool sent; size_t got; };
    std::vector<Conn> live;
    size_t started = 0;
    *answered = 0;
    const auto start = Clock::now();
    std::vector<pollfd> fds;
    while (started < rows || !live.empty()) {
        while (started < rows && live.size() < concurrency) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            live.push_back({fd, false, 0});
            ++started;
        }
        fds.clear();
        for (const Conn& c : live)
            fds.push_back({c.fd, static_cast<short>(c.sent ? POLLIN : POLLOUT), 0});
        poll(fds.data(), fds.size(), 1000);
        for (size_t i = live.size(); i-- > 0;) {
            Conn& c = live[i];
            bool done = false;
            if (!c.sent && (fds[i].revents & POLLOUT)) {
                c.sent = send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
                done = !c.sent;
            } else if (c.sent && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[3000];
                const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    c.got += static_cast<size_t>(n);
                done = n <= 0;
            } else if (fds[i].revents & (POLLHUP | POLLERR)) {
                done = true;
            }
            if (done) {
                *answered += c.got > 0;
                close(c.fd);
                live[i] = live.back();
                live.pop_back();
            }
        }
    }
    return MicrosSince(start);
}

// The HTTPS limit: the same CONNECTs, full handshakes that verify the certificate
// against the test CA and the name, and POSTs from a bare non-blocking OpenSSL client,
// as many at once; no timers, no verdicts. The TLS context is made before the clock
// starts (the check makes its own, with the system's CA store, inside its time).
double TimeBareTlsClient(uint16_t port, size_t rows, size_t concurrency, const std::string& caFile,
                         size_t* answered)
{
    const dkCheckRequest checkRequest = HttpsRequest(caFile);
    const std::string request = dkCheckRequestBytes(checkRequest, 300);
    const std::string connectHead = std::string("CONNECT ") + HTTPS_ORIGIN + ":443 HTTP/1.1\r\nHost: " +
                                    HTTPS_ORIGIN + ":443\r\n\r\n";
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx || SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
        std::fprintf(stderr, "bare TLS client: cannot set up its context\n");
        std::exit(1);
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    enum class Step { Connecting, TunnelAnswer, Handshake, Writing, Reading };
    struct Conn
    {
        int fd;
        Step step;
        short events;
        SSL* ssl;
        std::string head;
        size_t got;
    };
    std::vector<Conn> live;
    size_t started = 0;
    *answered = 0;
    const auto start = Clock::now();
    std::vector<pollfd> fds;
    // Takes one TLS step; returns true when the connection is done.
    auto tlsStep = [&](Conn& c) -> bool {
        for (;;) {
            int rc = 1;
            if (c.step == Step::Handshake) {
                rc = SSL_connect(c.ssl);
                if (rc == 1)
                    c.step = Step::Writing;
            } else if (c.step == Step::Writing) {
                rc = SSL_write(c.ssl, request.data(), static_cast<int>(request.size()));
                if (rc > 0)
                    c.step = Step::Reading;
            } else {
                char buffer[4096];
                rc = SSL_read(c.ssl, buffer, sizeof buffer);
                if (rc > 0)
                    c.got += static_cast<size_t>(rc);
            }
            if (rc > 0)
                continue;
            const int error = SSL_get_error(c.ssl, rc);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                c.events = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                return false;
            }
            return true; // close_notify after the reply, or a failure
        }
    };
    while (started < rows || !live.empty()) {
        while (started < rows && live.size() < concurrency) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            live.push_back({fd, Step::Connecting, POLLOUT, nullptr, std::string(), 0});
            ++started;
        }
        fds.clear();
        for (const Conn& c : live)
            fds.push_back({c.fd, c.events, 0});
        poll(fds.data(), fds.size(), 1000);
        for (size_t i = live.size(); i-- > 0;) {
            Conn& c = live[i];
            if (fds[i].revents == 0)
                continue;
            bool done = false;
            if (c.step == Step::Connecting) {
                done = send(c.fd, connectHead.data(), connectHead.size(), MSG_NOSIGNAL) !=
                       static_cast<ssize_t>(connectHead.size());
                c.step = Step::TunnelAnswer;
                c.events = POLLIN;
            } else if (c.step == Step::TunnelAnswer) {
                char buffer[512];
                const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0)
                    c.head.append(buffer, static_cast<size_t>(n));
                done = n <= 0;
                if (!done && c.head.find("\r\n\r\n") != std::string::npos) {
                    done = c.head.compare(0, 12, "HTTP/1.1 200") != 0;
                    if (!done) {
                        c.ssl = SSL_new(ctx);
                        SSL_set_fd(c.ssl, c.fd);
                        SSL_set_tlsext_host_name(c.ssl, HTTPS_ORIGIN);
                        SSL_set1_host(c.ssl, HTTPS_ORIGIN);
                        c.step = Step::Handshake;
                        done = tlsStep(c);
                    }
                }
            } else {
                done = tlsStep(c);
            }
            if (done) {
                *answered += c.got > 0;
                SSL_free(c.ssl);
                ERR_clear_error();
                close(c.fd);
                live[i] = std::move(live.back());
                live.pop_back();
            }
        }
    }
    const double us = MicrosSince(start);
    SSL_CTX_free(ctx);
    return us;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--unused-port") == 0) {
        uint16_t port = 0;
        close(ListenLoopback(&port));
        std::printf("%u\n", port);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--serve-https") == 0) {
        dkRaiseOpenFileLimit();
        dkTestPki pki;
        dkBenchTlsPeer peer(pki.Good().cert, pki.Good().key, LIVE_REPLY);
        if (!peer.Listening())
            return 1;
        std::printf("%u %s\n", peer.Port(), pki.CaFile().c_str());
        std::fflush(stdout);
        char ignored[256];
        while (read(0, ignored, sizeof ignored) > 0) {
        }
        return 0;
    }
    bool smoke = false;
    bool quick = false;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        smoke = smoke || std::strcmp(argv[i], "--smoke") == 0;
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
    }
    const auto wanted = [only](const char* part) { return !only || std::strcmp(only, part) == 0; };
    dkRaiseOpenFileLimit();
    size_t answered = 0;

    // Dead list: proxies that accept and never answer, time-out 1 s, 500 at once.
    if (wanted("dead")) {
        const size_t rows = smoke ? 20 : 2000;
        Peer silent(false);
        dkCheckOptions options;
        options.concurrency = smoke ? 10 : 500;
        options.timeoutMs = smoke ? 100 : 1000;
        const double us = TimeCheck(std::vector<dkCheckTarget>(rows, LoopbackTarget(silent.Port())),
                                    options, &answered);
        const double bound = double((rows + options.concurrency - 1) / options.concurrency) * options.timeoutMs * 1000;
        std::printf("check/dead %.1f\ncheck/dead_bound %.1f\n", us, bound);
    }

    // Live list: peers that answer at once. The check and the bare client take turns,
    // each starting first in every other pair; the medians of the times and of the
    // pairs' ratios are kept.
    if (wanted("live")) {
        const size_t rows = smoke ? 100 : 10000;
        const int pairs = smoke ? 1 : quick ? 3 : 5;
        Peer answers(true);
        dkCheckOptions options;
        options.concurrency = 256;
        options.keepReplies = false;
        std::vector<double> checks;
        std::vector<double> bares;
        std::vector<double> ratios;
        for (int pair = 0; pair < pairs; ++pair) {
            double check = 0;
            double bare = 0;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (pair % 2 == 0)) {
                    check = TimeCheck(std::vector<dkCheckTarget>(rows, LoopbackTarget(answers.Port())), options,
                                      &answered);
                    if (answered != rows) {
                        std::fprintf(stderr, "live check: %zu of %zu answered\n", answered, rows);
                        return 1;
                    }
                } else {
                    bare = TimeBareClient(answers.Port(), rows, options.concurrency, &answered);
                    if (answered != rows) {
                        std::fprintf(stderr, "bare client: %zu of %zu answered\n", answered, rows);
                        return 1;
                    }
                }
            }
            checks.push_back(check);
            bares.push_back(bare);
            ratios.push_back(check / bare);
            std::fprintf(stderr, "live list, pair %d: check %.0f us, bare %.0f us, %.2f\n", pair + 1, check, bare,
                         check / bare);
        }
        std::printf("check/live %.1f\ncheck/bare %.1f\ncheck/live_ratio %.3f\n", Median(checks), Median(bares),
                    Median(ratios));
        std::fflush(stdout);
    }

    // Memory: the peak added by checking 100,000 rows (every one a real connection
    // that is refused, so that nothing of the peer counts).
    if (wanted("memory")) {
        const size_t rows = smoke ? 1000 : 100000;
        uint16_t port = 0;
        const int fd = ListenLoopback(&port);
        close(fd);
        const long before = dkPeakRssKb();
        dkCheckOptions options;
        options.concurrency = 500;
        options.keepReplies = false;
        TimeCheck(std::vector<dkCheckTarget>(rows, LoopbackTarget(port)), options, &answered);
        std::printf("check/rss_before %ld\ncheck/rss_added %ld\n", before, dkPeakRssKb() - before);
        std::fflush(stdout);
    }

    // Live HTTPS list: every proxy opens the tunnel, the peer speaks TLS inside it
    // (ECDSA P-256 certificate of a test CA made here, which both clients trust) and
    // answers at once. The check and the bare client take turns, each starting first
    // in every other run; the medians are kept.
    if (wanted("https")) {
        const size_t rows = smoke ? 20 : 2000;
        const int runs = smoke ? 1 : quick ? 3 : 7;
        dkTestPki pki;
        dkBenchTlsPeer peer(pki.Good().cert, pki.Good().key, LIVE_REPLY);
        if (!peer.Listening()) {
            std::fprintf(stderr, "the TLS peer cannot listen on 127.0.0.1 with its certificate\n");
            return 1;
        }
        dkCheckOptions options;
        options.concurrency = 256;
        options.keepReplies = false;
        std::vector<double> checks;
        std::vector<double> bares;
        for (int run = 0; run < runs; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == (run % 2 == 0)) {
                    checks.push_back(TimeCheck(std::vector<dkCheckTarget>(rows, LoopbackTarget(peer.Port(), 10)),
                                               options, &answered, HttpsRequest(pki.CaFile())));
                    if (answered != rows) {
                        std::fprintf(stderr, "live HTTPS check: %zu of %zu answered\n", answered, rows);
                        return 1;
                    }
                } else {
                    bares.push_back(TimeBareTlsClient(peer.Port(), rows, options.concurrency, pki.CaFile(), &answered));
                    if (answered != rows) {
                        std::fprintf(stderr, "bare TLS client: %zu of %zu answered\n", answered, rows);
                        return 1;
                    }
                }
            }
        }
        std::printf("check_https/live %.1f\ncheck_https/bare %.1f\n", Median(checks), Median(bares));
        std::fflush(stdout);
    }

    // Kind detection: 2,000 live proxies, half HTTP, a quarter SOCKS5, a quarter
    // SOCKS4, in turn through the list. Checked with detection on (HTTP first, so a
    // SOCKS5 proxy costs one connection more and a SOCKS4 proxy two) and with the
    // kinds given; the two take turns, each starting first in every other run, and
    // the medians are kept. Every row must answer, and in the kind it is.
    if (wanted("detect")) {
        const size_t rows = smoke ? 40 : 2000;
        const int runs = smoke ? 1 : quick ? 3 : 7;
        KindPeer http(dkProxyKind::Http);
        KindPeer socks5(dkProxyKind::Socks5);
        KindPeer socks4(dkProxyKind::Socks4);
        std::vector<dkCheckTarget> given;
        std::vector<dkCheckTarget> unknown;
        for (size_t i = 0; i < rows; ++i) {
            dkCheckTarget target = LoopbackTarget(0, 10);
            target.kind = i % 4 == 2 ? dkProxyKind::Socks5 : i % 4 == 3 ? dkProxyKind::Socks4 : dkProxyKind::Http;
            target.port = target.kind == dkProxyKind::Socks5   ? socks5.Port()
                          : target.kind == dkProxyKind::Socks4 ? socks4.Port()
                                                               : http.Port();
            target.kindGiven = true;
            given.push_back(target);
            target.kind = dkProxyKind::Http;
            target.kindGiven = false;
            unknown.push_back(target);
        }
        dkCheckOptions options;
        options.concurrency = 256;
        options.keepReplies = false;
        std::vector<double> detecting;
        std::vector<double> knowing;
        std::vector<dkCheckResult> results;
        for (int run = 0; run < runs; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool detect = (turn == 0) == (run % 2 == 0);
                options.detectKind = detect;
                const double us = TimeCheck(detect ? unknown : given, options, &answered, Request(), &results);
                (detect ? detecting : knowing).push_back(us);
                size_t right = 0;
                for (const dkCheckResult& r : results)
                    right += r.verdict == dkVerdict::Answered && r.kind == given[r.index].kind &&
                             r.kindDetected == detect;
                if (right != rows) {
                    std::fprintf(stderr, "kind %s: %zu of %zu answered in their kind\n",
                                 detect ? "detection" : "given", right, rows);
                    return 1;
                }
            }
        }
        std::printf("check_detect/detect %.1f\ncheck_detect/given %.1f\n", Median(detecting), Median(knowing));
    }
    return 0;
}
