/*
 * Runs the built program as a judge and checks its behaviour from outside, by its replies, its
 * standard output and error, and its exit status. A typical test starts a dkJudgeProcess, reads
 * the port from the URL it prints, sends bytes with Ask or by hand, and passes the reply through
 * Split and dkReadJudgeAnswer to compare the request in it with the one sent. Asking for port 0
 * lets the system choose a free one, so the port must be read before anything connects. The
 * destructor of dkJudgeProcess kills a judge that has not been seen to end.
 */
#include "judge/judge_process.h"
#include "support/test_pki.h"
#include "base/version.h"
#include "wire/judge_answer.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <netinet/tcp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

// The built program as a judge on loopback, asked by real sockets.

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

struct Reply
{
    std::string status;  // the status line
    std::string head;    // the header lines
    std::string body;
};

Reply Split(const std::string& bytes)
{
    Reply reply;
    const size_t end = bytes.find("\r\n\r\n");
    const size_t lineEnd = bytes.find("\r\n");
    // Without the blank line after the head the reply stays empty throughout, so a reply cut short
    // fails the callers' checks.
    if (end == std::string::npos)
        return reply;
    reply.status = bytes.substr(0, lineEnd);
    // Adding 2 to end keeps the CRLF of the last header line, so a line can be searched for with
    // its end. In A CRLF B: c CRLF CRLF xy, lineEnd is 1 and end is 7: the head is the 6
    // characters from 3 and the body starts at 11.
    reply.head = bytes.substr(lineEnd + 2, end + 2 - (lineEnd + 2));
    reply.body = bytes.substr(end + 4);
    return reply;
}

// Sends request on a new connection (then closes its sending side when halfClose)
// and returns the whole reply; fromPort is the connection's own port.
std::string Ask(int port, const std::string& request, bool halfClose = false, int* fromPort = nullptr)
{
    const int fd = dkConnectLoopback(port);
    if (fd < 0)
        return {};
    if (fromPort)
        *fromPort = dkLocalPort(fd);
    dkSendAll(fd, request);
    if (halfClose)
        shutdown(fd, SHUT_WR);
    std::string reply = dkReadToEnd(fd);
    close(fd);
    return reply;
}

// Gives a test a judge of its own on a free port. m_port is initialised by reading from m_judge,
// so it must stay declared after it.
class JudgeTest : public ::testing::Test
{
protected:
    // The error text is read only when the check fails, since ErrorText goes on until the judge
    // closes its standard error.
    void SetUp() override { ASSERT_GT(m_port, 0) << m_judge.ErrorText(); }

    dkJudgeProcess m_judge{{"--judge", "127.0.0.1:0"}};
    int m_port = m_judge.Port();
};

std::string EveryByte()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

TEST_F(JudgeTest, AnswersWithExactlyTheRequestThatArrived)
{
    const std::string binary = EveryByte() + EveryByte();
    // The s suffix and the explicit length of 5 keep the NUL bytes, at which a plain literal would
    // be cut. halfClose is set where the bytes themselves show no end, so the end of sending must
    // serve as one.
    const struct
    {
        const char* what;
        std::string sent;
        bool halfClose;
        std::string echoed; // "" when all that was sent
    } cases[] = {
        {"GET", "GET /path?q=1 HTTP/1.1\r\nHost: judge\r\nUser-Agent: x\r\n\r\n", false, ""},
        {"bare LF lines", "GET / HTTP/1.0\nHost: judge\n\n", false, ""},
        {"POST with a binary body",
         "POST /p HTTP/1.1\r\nHost: j\r\nContent-Length: " + std::to_string(binary.size()) + "\r\n\r\n" + binary,
         false, ""},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\0\xff\n\r\n0\r\n\r\n"s, false, ""},
        {"a second request after the first is not echoed", "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", false,
         "GET /1 HTTP/1.1\r\n\r\n"},
        {"a request cut short by its sender", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", true, ""},
        {"a body without framing, ended by its sender",
         "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n\x1f\x8b\x08", true, ""},
        {"not HTTP at all", std::string("\x16\x03\x01\0\0", 5), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fromPort = 0;
        const Reply reply = Split(Ask(m_port, c.sent, c.halfClose, &fromPort));
        ASSERT_EQ(reply.status, "HTTP/1.1 200 OK");
        for (const char* line :
             {"Content-Type: text/plain; charset=utf-8\r\n", "X-Content-Type-Options: nosniff\r\n",
              "Cache-Control: no-store\r\n", "Connection: close\r\n"})
            EXPECT_NE(reply.head.find(line), std::string::npos) << line;
        EXPECT_NE(reply.head.find("Content-Length: " + std::to_string(reply.body.size()) + "\r\n"),
                  std::string::npos);
        dkJudgeAnswer answer;
        ASSERT_EQ(dkReadJudgeAnswer(reply.body, &answer), "") << reply.body;
        EXPECT_EQ(answer.request, c.echoed.empty() ? c.sent : c.echoed);
        EXPECT_EQ(answer.fromAddress, "127.0.0.1");
        EXPECT_EQ(answer.fromPort, fromPort);
        EXPECT_EQ(answer.version, RELAYPROBER_VERSION);
    }
}

// Sent a byte at a time, a request is answered once its last byte is there, not
// before and not later: the end of a body without a line end included.
TEST_F(JudgeTest, AnswersARequestSentAByteAtATime)
{
    for (const std::string& request :
         {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab\0cd"s,
          "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"s}) {
        const int fd = dkConnectLoopback(m_port);
        // Without TCP_NODELAY the kernel could gather the single bytes, and the judge would not
        // see them one by one.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string early;
        for (size_t i = 0; i < request.size(); ++i) {
            ASSERT_TRUE(dkSendAll(fd, request.substr(i, 1)));
            pollfd p{fd, POLLIN, 0};
            // Waits 2 ms after each byte but the last for an answer that must not come yet. A
            // close by the judge also makes the socket readable and so counts as early.
            if (i + 1 < request.size() && poll(&p, 1, 2) > 0)
                early = "answered after byte " + std::to_string(i);
        }
        EXPECT_EQ(early, "");
        const Reply reply = Split(dkReadToEnd(fd, 3000));
        close(fd);
        dkJudgeAnswer answer;
        ASSERT_EQ(dkReadJudgeAnswer(reply.body, &answer), "");
        EXPECT_EQ(answer.request, request);
    }
}

// A request of 64 KiB is answered; one byte more is refused, whether the head says
// so or the bytes show it, and nothing of it comes back.
TEST_F(JudgeTest, RefusesARequestOver64KiB)
{
    // Builds a request of exactly total bytes. The five zeros hold the place of the length, so the
    // head is 58 bytes whatever the number: for 65536 the body is 65478 bytes, for 65537 it is
    // 65479. total must be at least 58 and the body under 100,000 bytes, or the unsigned
    // subtractions would wrap around.
    const auto post = [](size_t total) {
        const std::string head = "POST / HTTP/1.1\r\nX-Marker: here\r\nContent-Length: 00000\r\n\r\n";
        std::string request = head;
        const std::string length = std::to_string(total - head.size());
        request.replace(request.find("00000"), 5, std::string(5 - length.size(), '0') + length);
        request.append(total - head.size(), 'b');
        return request;
    };
    const struct
    {
        const char* what;
        std::string sent;
        const char* status;
    } cases[] = {
        {"64 KiB", post(65536), "HTTP/1.1 200 OK"},
        {"a byte more", post(65537), "HTTP/1.1 413 Content Too Large"},
        {"a length too large, its body not sent",
         "POST / HTTP/1.1\r\nX-Marker: here\r\nContent-Length: 1000000\r\n\r\n", "HTTP/1.1 413 Content Too Large"},
        {"a head that never ends", "GET / HTTP/1.1\r\nX-Marker: here\r\n" + std::string(70000, 'h'),
         "HTTP/1.1 413 Content Too Large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = Split(Ask(m_port, c.sent));
        EXPECT_EQ(reply.status, c.status);
        if (reply.status == "HTTP/1.1 200 OK") {
            dkJudgeAnswer answer;
            ASSERT_EQ(dkReadJudgeAnswer(reply.body, &answer), "");
            EXPECT_EQ(answer.request, c.sent);
        } else {
            // A refusal must not echo, and every request here carries the marker.
            EXPECT_EQ(reply.body.find("Marker"), std::string::npos) << reply.body;
        }
    }
}

// However the peer behaves, its connection ends when its time is up, unanswered.
TEST(JudgeDeadline, EndsASlowOrSilentPeerInTime)
{
    dkJudgeProcess judge({"--judge", "127.0.0.1:0", "--judge-test-deadline-ms", "1000"});
    const int port = judge.Port();
    ASSERT_GT(port, 0);
    const int silent = dkConnectLoopback(port);
    const int slow = dkConnectLoopback(port);
    const auto start = Clock::now();
    // One byte every 100 ms: never a whole request.
    std::string got;
    // 30 rounds of 100 ms make 3 s, past the limit of 2.5 s below. A judge that restarted its time
    // with each byte would be caught, because the gaps stay far below the deadline of 1000 ms.
    for (int i = 0; i < 30; ++i) {
        if (!dkSendAll(slow, "G"))
            break;
        pollfd p{slow, POLLIN, 0};
        // The poll is also the pause between bytes. A socket turned readable may bring an answer
        // or the close, and reading it tells which: got stays empty for a close.
        if (poll(&p, 1, 100) > 0) {
            got = dkReadToEnd(slow, 100);
            break;
        }
    }
    const double slowSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(got, "");
    EXPECT_GT(slowSeconds, 0.8);
    EXPECT_LT(slowSeconds, 2.5);
    EXPECT_EQ(dkReadToEnd(silent, 3000), "");
    // An empty string also comes back when dkReadToEnd runs out of time, so the clock decides:
    // waiting out its 3000 ms would break the limit of 2.5 s.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.5);
    close(silent);
    close(slow);
}

// The time-out as it ships: 10 s.
TEST_F(JudgeTest, EndsASilentPeerAfterTenSeconds)
{
    const int fd = dkConnectLoopback(m_port);
    const auto start = Clock::now();
    EXPECT_EQ(dkReadToEnd(fd, 15000), "");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(seconds, 9.5);
    EXPECT_LT(seconds, 11.0);
    close(fd);
}

// Lets this process hold over a thousand sockets at once where the hard limit allows it. The soft
// limit may be raised to the hard one without privileges, and children started later inherit it.
void RaiseOwnDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// More connections than it serves at once: all of them open before the first
// request is sent, so 1,000 are served together and the rest wait their turn in the
// listen queue; every one gets its own request back.
TEST_F(JudgeTest, ServesAThousandConnectionsAtOnce)
{
    // The fixture's judge is already running and is not touched by this, so it must come by its
    // own thousand descriptors itself.
    RaiseOwnDescriptorLimit();
    const int count = 1100;
    std::vector<int> fds;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        // connect succeeds once the kernel has queued the connection, so the last ones need not
        // have been accepted by the judge yet.
        const int fd = dkConnectLoopback(m_port);
        ASSERT_GE(fd, 0) << "connection " << i;
        fds.push_back(fd);
        ports.push_back(dkLocalPort(fd));
    }
    const auto request = [](int i) { return "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: j\r\n\r\n"; };
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(dkSendAll(fds[i], request(i)));
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        const Reply reply = Split(dkReadToEnd(fds[i], 15000));
        close(fds[i]);
        dkJudgeAnswer answer;
        // Path and port are unique to a connection, so an answer sent to the wrong one is not
        // counted.
        if (dkReadJudgeAnswer(reply.body, &answer) == "" && answer.request == request(i) &&
            answer.fromPort == ports[i])
            ++answered;
        else
            ADD_FAILURE() << "connection " << i << ": " << reply.status;
    }
    EXPECT_EQ(answered, count);
}

// A flood of peers that each send as much as a request may hold and never end it:
// the judge holds each at most 64 KiB and a little, and every one is cut at its time.
TEST(JudgeFlood, HoldsBoundedMemoryAndEndsEveryConnection)
{
    RaiseOwnDescriptorLimit();
    dkJudgeProcess judge({"--judge", "127.0.0.1:0", "--judge-test-deadline-ms", "2000"});
    const int port = judge.Port();
    ASSERT_GT(port, 0);
    const long before = judge.PeakKiB();
    // 16 bytes of request line, 3 of header name and 65,000 of filling make 65,019, below the
    // 65,536 above which the judge would refuse with 413 instead of waiting.
    const std::string unended = "GET / HTTP/1.1\r\nX: " + std::string(65000, 'a');
    std::vector<int> fds;
    for (int i = 0; i < 1000; ++i) {
        const int fd = dkConnectLoopback(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(dkSendAll(fd, unended));
        fds.push_back(fd);
    }
    const auto sent = Clock::now();
    for (const int fd : fds) {
        EXPECT_EQ(dkReadToEnd(fd, 5000), "");
        close(fd);
    }
    // Measured from the last send: with a deadline of 2 s the newest connection ends about then,
    // the older ones sooner.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 3.0);
    // VmHWM is a peak that does not fall again, so reading it after the connections have ended
    // still shows the flood.
    const long grown = judge.PeakKiB() - before;
    std::printf("the judge grew by %ld KiB\n", grown);
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's own bookkeeping is no figure of the judge's
    // 1,000 connections of 64 KiB each are 64 MB; a quarter more for what goes with them.
    EXPECT_LT(grown, 80 * 1024);
#endif
}

// Without an address it listens on every one and prints a URL for each of the
// machine's addresses; an IPv4 peer of the dual-stack socket is seen as IPv4.
TEST(JudgeStart, ServesEveryAddressWhenNoneIsGiven)
{
    dkJudgeProcess judge({"--judge", "0"});
    std::vector<std::string> urls;
    // The judge goes on running, so the list has no end mark: after the first line, 300 ms without
    // another one is taken as the end.
    for (std::string line = judge.Line(); !line.empty(); line = judge.Line(300))
        urls.push_back(line);
    ASSERT_FALSE(urls.empty());
    const std::string& first = urls.front();
    const std::string port = first.substr(first.rfind(':') + 1);
    bool loopback = false;
    for (const std::string& url : urls) {
        EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
        EXPECT_EQ(url.substr(url.rfind(':') + 1), port) << url;
        const std::string host = url.substr(7, url.rfind(':') - 7);
        if (host.find(':') != std::string::npos) {
            EXPECT_TRUE(host.front() == '[' && host.back() == ']') << url;
        }
        loopback = loopback || host == "127.0.0.1";
    }
    EXPECT_TRUE(loopback);
    const Reply reply = Split(Ask(std::atoi(port.c_str()), "GET / HTTP/1.1\r\n\r\n"));
    dkJudgeAnswer answer;
    ASSERT_EQ(dkReadJudgeAnswer(reply.body, &answer), "");
    EXPECT_EQ(answer.fromAddress, "127.0.0.1");
}

TEST(JudgeStop, EndsCleanlyOnSigtermAndSigint)
{
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        dkJudgeProcess judge({"--judge", "127.0.0.1:0"});
        const int port = judge.Port();
        ASSERT_GT(port, 0);
        // An open connection in the middle of its request does not hold the stop up.
        const int fd = dkConnectLoopback(port);
        dkSendAll(fd, "GET / HT");
        // Gives the judge time to accept the connection and read the half request before the
        // signal comes.
        usleep(100000);
        judge.Signal(number);
        // 3 s is well under the 10 s a silent peer is allowed, so a judge that waited for the open
        // connection would fail here. Exit gives -1 for death by a signal, so the judge has to
        // catch it and return 0 by itself.
        EXPECT_EQ(judge.Exit(3000), 0) << judge.ErrorText();
        close(fd);
    }
}

TEST(JudgeStart, ExitsWith3WhenItCannotListen)
{
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    const int port = dkLocalPort(taken);
    // The second place is in a block kept for documentation, so no interface here is expected to
    // have it, and binding fails for another reason than the first.
    for (const std::string& place : {"127.0.0.1:" + std::to_string(port), std::string("192.0.2.200:8080")}) {
        dkJudgeProcess judge({"--judge", place});
        EXPECT_EQ(judge.Exit(), 3) << place;
        EXPECT_NE(judge.ErrorText().find("cannot listen on"), std::string::npos) << place;
    }
    close(taken);
}

TEST(JudgeStart, ExitsWith2ForABadOption)
{
    dkTestPki pki;
    const dkPemFiles good = pki.Good();
    const dkPemFiles other = pki.SelfSigned();
    // Each row is one start that must be refused; says is a part of what must then appear on
    // standard error. The last two rows pass a certificate as the key, and a key that belongs to
    // another certificate.
    const struct
    {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--judge"}, "needs [ADDRESS:]PORT"},
        {{"--judge", "http"}, "not [ADDRESS:]PORT"},
        {{"--judge", "70000"}, "not [ADDRESS:]PORT"},
        {{"--judge", "::1:80"}, "not [ADDRESS:]PORT"},
        {{"--judge", "[::1]"}, "not [ADDRESS:]PORT"},
        {{"--judge", "nohost:80"}, "not [ADDRESS:]PORT"},
        {{"--judge", "1", "--judge", "2"}, "given twice"},
        {{"--judge", "0", "--colour"}, "not an option of the judge"},
        {{"--judge-https", "0", "--judge-cert", good.cert, "--judge-key", good.key}, "--judge [ADDRESS:]PORT is needed"},
        {{"--judge", "0", "--judge-https", "0", "--judge-cert", good.cert}, "go together"},
        {{"--judge", "0", "--judge-https", "0", "--judge-cert", "/nonexistent.pem", "--judge-key", good.key},
         "--judge-cert /nonexistent.pem: "},
        {{"--judge", "0", "--judge-https", "0", "--judge-cert", good.cert, "--judge-key", good.cert},
         "--judge-key"},
        {{"--judge", "0", "--judge-https", "0", "--judge-cert", good.cert, "--judge-key", other.key},
         "key values mismatch"},
    };
    for (const auto& c : cases) {
        dkJudgeProcess judge(c.args);
        EXPECT_EQ(judge.Exit(), 2) << c.says;
        const std::string said = judge.ErrorText();
        EXPECT_NE(said.find(c.says), std::string::npos) << c.says << ": " << said;
    }
}

// Sends request over TLS, trusting caFile for "localhost", and returns the reply.
std::string AskOverTls(int port, const std::string& caFile, const std::string& request, int* fromPort)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    // With SSL_VERIFY_PEER the handshake fails on a chain that caFile does not vouch for or a name
    // other than localhost, and the reply stays empty. So a reply proves that the certificate was
    // accepted.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set1_host(ssl, "localhost");
    SSL_set_tlsext_host_name(ssl, "localhost");
    const int fd = dkConnectLoopback(port);
    *fromPort = dkLocalPort(fd);
    SSL_set_fd(ssl, fd);
    std::string reply;
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        char chunk[4096];
        int n;
        while ((n = SSL_read(ssl, chunk, sizeof chunk)) > 0)
            reply.append(chunk, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // SSL_set_fd leaves the socket the caller's, so SSL_free does not close it.
    close(fd);
    return reply;
}

TEST(JudgeHttps, AnswersOverTlsAsOverPlainHttp)
{
    dkTestPki pki;
    dkJudgeProcess judge({"--judge", "127.0.0.1:0", "--judge-https", "127.0.0.1:0", "--judge-cert", pki.Good().cert,
                          "--judge-key", pki.Good().key});
    // The judge prints the plain address first and the TLS one second, one line each, so the order
    // of these reads matters.
    const std::string plainUrl = judge.Line();
    const std::string tlsUrl = judge.Line();
    ASSERT_EQ(plainUrl.rfind("http://127.0.0.1:", 0), 0u) << judge.ErrorText();
    ASSERT_EQ(tlsUrl.rfind("https://127.0.0.1:", 0), 0u);
    const int port = std::atoi(tlsUrl.c_str() + tlsUrl.rfind(':') + 1);
    const std::string request = "POST /s HTTP/1.1\r\nHost: localhost\r\nContent-Length: 4\r\n\r\n\0\r\n\xff"s;
    int fromPort = 0;
    const Reply reply = Split(AskOverTls(port, pki.CaFile(), request, &fromPort));
    ASSERT_EQ(reply.status, "HTTP/1.1 200 OK");
    dkJudgeAnswer answer;
    ASSERT_EQ(dkReadJudgeAnswer(reply.body, &answer), "");
    EXPECT_EQ(answer.request, request);
    EXPECT_EQ(answer.fromPort, fromPort);
}

} // namespace
