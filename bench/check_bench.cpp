// The list check: a dead list against its time-out bound, a live list against a bare
// non-blocking client in this binary, and the peak memory a 100,000-row check adds.
// Prints "name value" figures for bench/table.awk: times in microseconds, memory in kB.
//
//   bench_check [--smoke]
//   bench_check --unused-port   prints a loopback port on which nothing listens
#include "bench_files.h"
#include "exchange/check_engine.h"
#include "exchange/defaults.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
        static const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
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
                const bool whole = request.find("\n\n") != std::string::npos &&
                                   request.size() >= 4 && request.compare(request.size() - 2, 2, "\n\n") == 0 &&
                                   request.find("\n\n") != request.size() - 2;
                if (n <= 0 || (m_answers && whole)) {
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

dkCheckRequest Request()
{
    dkCheckRequest request;
    request.mode = MODE_PROXY;
    request.path = DEFAULT_REQUEST_PATH;
    request.host = "127.0.0.1";
    request.body = DEFAULT_DATA_TEXT;
    return request;
}

// One check to its end; returns its time in microseconds and how many answered.
double TimeCheck(std::vector<dkCheckTarget> targets, const dkCheckOptions& options, size_t* answered)
{
    dkCheckEngine engine;
    const auto start = Clock::now();
    engine.Start(std::move(targets), Request(), options);
    std::vector<dkCheckResult> results;
    while (!engine.TakeResults(&results))
        engine.WaitForResults(std::chrono::milliseconds(100));
    const double us = MicrosSince(start);
    engine.Stop();
    *answered = 0;
    for (const dkCheckResult& r : results)
        *answered += r.verdict == dkVerdict::Answered;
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

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--unused-port") == 0) {
        uint16_t port = 0;
        close(ListenLoopback(&port));
        std::printf("%u\n", port);
        return 0;
    }
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    dkRaiseOpenFileLimit();
    size_t answered = 0;

    // Dead list: proxies that accept and never answer, time-out 1 s, 500 at once.
    {
        const size_t rows = smoke ? 20 : 2000;
        Peer silent(false);
        dkCheckOptions options;
        options.concurrency = smoke ? 10 : 500;
        options.timeoutMs = smoke ? 100 : 1000;
        const double us = TimeCheck(std::vector<dkCheckTarget>(rows, {"127.0.0.1", silent.Port(), 80, 300}),
                                    options, &answered);
        const double bound = double((rows + options.concurrency - 1) / options.concurrency) * options.timeoutMs * 1000;
        std::printf("check/dead %.1f\ncheck/dead_bound %.1f\n", us, bound);
    }

    // Live list: peers that answer at once.
    {
        const size_t rows = smoke ? 100 : 10000;
        Peer answers(true);
        dkCheckOptions options;
        options.concurrency = 256;
        options.keepReplies = false;
        const double us = TimeCheck(std::vector<dkCheckTarget>(rows, {"127.0.0.1", answers.Port(), 80, 300}),
                                    options, &answered);
        if (answered != rows) {
            std::fprintf(stderr, "live check: %zu of %zu answered\n", answered, rows);
            return 1;
        }
        const double bare = TimeBareClient(answers.Port(), rows, options.concurrency, &answered);
        if (answered != rows) {
            std::fprintf(stderr, "bare client: %zu of %zu answered\n", answered, rows);
            return 1;
        }
        std::printf("check/live %.1f\ncheck/bare %.1f\n", us, bare);
        std::fflush(stdout);
    }

    // Memory: the peak added by checking 100,000 rows (every one a real connection
    // that is refused, so that nothing of the peer counts).
    {
        const size_t rows = smoke ? 1000 : 100000;
        uint16_t port = 0;
        const int fd = ListenLoopback(&port);
        close(fd);
        const long before = dkPeakRssKb();
        dkCheckOptions options;
        options.concurrency = 500;
        options.keepReplies = false;
        TimeCheck(std::vector<dkCheckTarget>(rows, {"127.0.0.1", port, 80, 300}), options, &answered);
        std::printf("check/rss_before %ld\ncheck/rss_added %ld\n", before, dkPeakRssKb() - before);
    }
    return 0;
}
