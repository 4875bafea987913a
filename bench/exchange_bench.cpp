// One exchange against a loopback peer that answers at once and closes: the program's
// connection beside a plain POSIX-socket client doing the same work (the limit) and
// libcurl posting the same body through the same peer as its proxy (what a user would
// pick instead). The program's exchange is timed as its event loop runs it, on the
// connection's own thread: from the start of the work that starts the Send there to
// its end there (the same steps as every Send). The plain client is also timed that
// way, on a loop's thread of its own; and the blocking Send, which hands the
// exchange to the connection's thread and waits for its end, for callers on another
// thread. The same three once more over HTTPS: CONNECT to a loopback peer that
// opens the tunnel itself and speaks TLS inside it with a certificate of a test CA
// made for the run, which every client trusts and verifies.

#include "bench_peer.h"
#include "bench_tls_peer.h"

#include "exchange/connection.h"
#include "net/io_loop.h"
#include "support/test_pki.h"
#include "wire/request_text.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// The worked example of the request format, with a loopback host of the same length.
const char* const HOST = "127.0.0.10";
const char* const PATH = "log/zqpost.pl";
const char* const BODY = "Nr=12345&Daten=QWERTZU";
const uint16_t KEEP_ALIVE = 300;
const size_t REPLY_SIZE = 300;
const size_t REQUEST_SIZE = 309;

dkBenchPeer& Peer()
{
    static dkBenchPeer peer(dkBenchReply(REPLY_SIZE));
    return peer;
}

// The request exactly as the program writes it, for the plain client to send.
std::string WorkedExampleRequest()
{
    return std::string("POST http://") + HOST + "/" + PATH + " HTTP/1.1" +
           "\nContent-Type: application/x-www-form-urlencoded" + "\nAccept: text/text, text/html, text/xml" +
           "\nAccept-Language: de, en" + "\nAccept-Charset: utf-8" + "\nUser-Agent: Mozilla/4.0" + "\nHost: " +
           HOST + "\nContent-Length: " + std::to_string(strlen(BODY)) + "\nProxy-Connection: Keep-Alive" +
           "\nKeep-Alive: " + std::to_string(KEEP_ALIVE) + "\n\n" + BODY + "\n\n";
}

// 300 bytes came back, and the peer saw the whole wanted request, or (wantRequest
// empty) a request ending in the body.
bool ReplyAndRequestAsWanted(benchmark::State& state, long reply, const std::string& seen,
                             const std::string& wantRequest)
{
    if (reply != static_cast<long>(REPLY_SIZE)) {
        state.SkipWithError(("reply of " + std::to_string(reply) + " bytes, not 300").c_str());
        return false;
    }
    const std::string body = std::string("\r\n\r\n") + BODY;
    const bool endsInBody = seen.size() >= body.size() && seen.compare(seen.size() - body.size(), body.size(), body) == 0;
    if (wantRequest.empty() ? !endsInBody : seen != wantRequest) {
        state.SkipWithError(("the peer saw other bytes: " + seen).c_str());
        return false;
    }
    return true;
}

// Runs one exchange outside the timing and checks what the peer saw and answered:
// the whole request when wantRequest is given, else that the request ends in the body.
template <class Exchange>
bool CheckOnce(benchmark::State& state, Exchange exchange, const std::string& wantRequest)
{
    Peer().Record(true);
    const long reply = exchange();
    Peer().Record(false);
    return ReplyAndRequestAsWanted(state, reply, Peer().LastRequest(), wantRequest);
}

// The connection to the peer for the program's benchmarks; false (and the benchmark
// skipped) when it fails.
bool ConnectToPeer(benchmark::State& state, dkConnection& connection, uint16_t port)
{
    if (connection.Connect("127.0.0.1", port, 5))
        return true;
    state.SkipWithError("cannot connect to the loopback peer");
    return false;
}

// Runs work on another thread through post and waits for its end: work gets a call to
// make once it has ended, there or on that thread later. The seconds from the start of
// work to that call, both read on the thread that runs work.
template <class Post, class Work>
double TimedOnItsThread(Post post, Work work)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point start;
    Clock::time_point end;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    post([&] {
        start = Clock::now();
        work([&] {
            end = Clock::now();
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            changed.notify_one();
        });
    });
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ended; });
    return std::chrono::duration<double>(end - start).count();
}

// One Send started on the connection's thread, as its loop runs it: timed from the
// start of the work that starts it there to its end there; the bytes that came back.
// Every Send opens a fresh connection to the address of the Connect, writes, reads
// until the peer closes, and closes.
long SendOnItsThread(dkConnection& connection, const char* host, double* seconds)
{
    *seconds = TimedOnItsThread([&](std::function<void()> work) { connection.RunOnItsThread(std::move(work)); },
                                [&](std::function<void()> ended) {
                                    connection.StartSend(PATH, host, BODY, KEEP_ALIVE, std::move(ended));
                                });
    return connection.FinishSend();
}

void BM_Exchange_Program(benchmark::State& state)
{
    dkConnection connection;
    if (!ConnectToPeer(state, connection, Peer().Port()))
        return;
    double seconds = 0;
    if (!CheckOnce(state, [&] { return SendOnItsThread(connection, HOST, &seconds); }, WorkedExampleRequest()))
        return;
    for (auto _ : state) {
        if (SendOnItsThread(connection, HOST, &seconds) != static_cast<long>(REPLY_SIZE)) {
            state.SkipWithError("a Send did not bring back 300 bytes");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_Exchange_Blocking(benchmark::State& state)
{
    dkConnection connection;
    if (!ConnectToPeer(state, connection, Peer().Port()))
        return;
    auto exchange = [&] { return static_cast<long>(connection.Send(PATH, HOST, BODY, KEEP_ALIVE)); };
    if (!CheckOnce(state, exchange, WorkedExampleRequest()))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(exchange());
}

sockaddr_in PeerAddress(uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// The plain client: blocking socket, connect, write the whole request, read until the
// peer closes or 3000 bytes, close.
long PlainExchange(const sockaddr_in& addr, const std::string& request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    size_t written = 0;
    while (written < request.size()) {
        const ssize_t n = write(fd, request.data() + written, request.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    char buffer[3001];
    size_t count = 0;
    while (count < 3000) {
        const ssize_t n = read(fd, buffer + count, 3000 - count);
        if (n <= 0)
            break;
        count += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<long>(count);
}

void BM_Exchange_Posix(benchmark::State& state)
{
    const std::string request = WorkedExampleRequest();
    const sockaddr_in addr = PeerAddress(Peer().Port());
    auto exchange = [&] { return PlainExchange(addr, request); };
    if (!CheckOnce(state, exchange, request))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(exchange());
}

// The same plain client, timed as the program's exchange is: started on an event
// loop's thread that sleeps between exchanges, from the start of the work there to
// its end there. It shows what waking that thread for every exchange costs the
// exchange itself, beside the program's.
void BM_Exchange_PosixOnLoop(benchmark::State& state)
{
    const std::string request = WorkedExampleRequest();
    const sockaddr_in addr = PeerAddress(Peer().Port());
    dkIoLoop loop;
    long reply = 0;
    auto exchangeOnLoop = [&]() -> double {
        return TimedOnItsThread([&](std::function<void()> work) { loop.Post(std::move(work)); },
                                [&](const std::function<void()>& ended) {
                                    reply = PlainExchange(addr, request);
                                    ended();
                                });
    };
    if (!CheckOnce(state, [&] { exchangeOnLoop(); return reply; }, request))
        return;
    for (auto _ : state) {
        const double seconds = exchangeOnLoop();
        if (reply != static_cast<long>(REPLY_SIZE)) {
            state.SkipWithError("an exchange did not bring back 300 bytes");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

size_t CountReply(char*, size_t size, size_t n, void* total)
{
    *static_cast<long*>(total) += static_cast<long>(size * n);
    return size * n;
}

void BM_Exchange_Curl(benchmark::State& state)
{
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* h : {"Content-Type: application/x-www-form-urlencoded", "Accept: text/text, text/html, text/xml",
                          "Accept-Language: de, en", "Accept-Charset: utf-8", "Proxy-Connection: Keep-Alive",
                          "Keep-Alive: 300"})
        headers = curl_slist_append(headers, h);
    const std::string url = std::string("http://") + HOST + "/" + PATH;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(Peer().Port());
    long received = 0;
    // The easy handle is made once and reused, as a client program would.
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, BODY);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/4.0");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CountReply);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
    auto exchange = [&]() -> long {
        received = 0;
        return curl_easy_perform(curl) == CURLE_OK ? received : -1;
    };
    if (CheckOnce(state, exchange, std::string())) {
        for (auto _ : state)
            benchmark::DoNotOptimize(exchange());
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
}

// HTTPS: the same request for the origin "localhost" (the name is sent as SNI and must
// be in the certificate), through a tunnel the peer opens to itself.
const char* const HTTPS_HOST = "https://localhost";
const char* const HTTPS_CONNECT_LINE = "CONNECT localhost:443 HTTP/1.1\r\n";

dkTestPki& Pki()
{
    static dkTestPki pki;
    return pki;
}

dkBenchTlsPeer& TlsPeer()
{
    static dkBenchTlsPeer peer(Pki().Good().cert, Pki().Good().key, dkBenchReply(REPLY_SIZE));
    return peer;
}

// The request the program writes inside the tunnel.
std::string HttpsRequest()
{
    return dkComposeRequest(MODE_PROXY, PATH, HTTPS_HOST, BODY, KEEP_ALIVE, "");
}

// As CheckOnce, over HTTPS; also that the tunnel was asked for with a CONNECT to the
// origin.
template <class Exchange>
bool CheckHttpsOnce(benchmark::State& state, Exchange exchange, const std::string& wantRequest)
{
    TlsPeer().Record(true);
    const long reply = exchange();
    TlsPeer().Record(false);
    const std::string connect = TlsPeer().LastConnect();
    if (connect.compare(0, strlen(HTTPS_CONNECT_LINE), HTTPS_CONNECT_LINE) != 0) {
        state.SkipWithError(("the peer saw another CONNECT: " + connect).c_str());
        return false;
    }
    return ReplyAndRequestAsWanted(state, reply, TlsPeer().LastRequest(), wantRequest);
}

void BM_Https_Program(benchmark::State& state)
{
    dkConnection connection;
    connection.m_tls.verify = dkTlsVerify::Peer;
    connection.m_tls.extraCaFile = Pki().CaFile();
    if (!ConnectToPeer(state, connection, TlsPeer().Port()))
        return;
    // The TLS context (the system's CA store and the test CA) is made by the first
    // Send and kept, as in the window; that first Send is the check before the timing.
    double seconds = 0;
    auto exchange = [&] { return SendOnItsThread(connection, HTTPS_HOST, &seconds); };
    if (!CheckHttpsOnce(state, exchange, HttpsRequest())) {
        if (!connection.LastFailure().empty())
            fprintf(stderr, "%s\n", connection.LastFailure().c_str());
        return;
    }
    for (auto _ : state) {
        if (exchange() != static_cast<long>(REPLY_SIZE)) {
            state.SkipWithError("a Send did not bring back 300 bytes");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

// The limit: blocking socket, CONNECT, its answer, a full handshake that verifies the
// certificate against the test CA and the name, one write, reads until close_notify.
void BM_Https_OpenSsl(benchmark::State& state)
{
    const std::string request = HttpsRequest();
    const std::string connectHead = std::string(HTTPS_CONNECT_LINE) + "Host: localhost:443\r\n\r\n";
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx || SSL_CTX_load_verify_locations(ctx, Pki().CaFile().c_str(), nullptr) != 1) {
        SSL_CTX_free(ctx);
        state.SkipWithError("cannot set up the TLS context");
        return;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    const sockaddr_in addr = PeerAddress(TlsPeer().Port());
    auto exchange = [&]() -> long {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        long count = -1;
        char buffer[3001];
        size_t head = 0;
        SSL* ssl = nullptr;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            write(fd, connectHead.data(), connectHead.size()) != static_cast<ssize_t>(connectHead.size()))
            goto done;
        // The answer to CONNECT, up to its empty line; the proxy says nothing more
        // before the client's first TLS bytes, so whatever arrives is the answer.
        while (head < 4 || std::string(buffer + head - 4, 4) != "\r\n\r\n") {
            const ssize_t n = read(fd, buffer + head, 3000 - head);
            if (n <= 0)
                goto done;
            head += static_cast<size_t>(n);
            if (head >= 3000)
                goto done;
        }
        if (std::string(buffer, 12) != "HTTP/1.1 200")
            goto done;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        SSL_set1_host(ssl, "localhost");
        if (SSL_connect(ssl) != 1 || SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0)
            goto done;
        count = 0;
        while (count < 3000) {
            const int n = SSL_read(ssl, buffer + count, static_cast<int>(3000 - count));
            if (n <= 0)
                break;
            count += n;
        }
        SSL_shutdown(ssl);
    done:
        SSL_free(ssl);
        ERR_clear_error();
        close(fd);
        return count;
    };
    if (CheckHttpsOnce(state, exchange, request)) {
        for (auto _ : state)
            benchmark::DoNotOptimize(exchange());
    }
    SSL_CTX_free(ctx);
}

void BM_Https_Curl(benchmark::State& state)
{
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* h : {"Content-Type: application/x-www-form-urlencoded", "Accept: text/text, text/html, text/xml",
                          "Accept-Language: de, en", "Accept-Charset: utf-8", "Connection: Keep-Alive",
                          "Keep-Alive: 300"})
        headers = curl_slist_append(headers, h);
    const std::string url = std::string("https://localhost/") + PATH;
    const std::string proxy = "http://127.0.0.1:" + std::to_string(TlsPeer().Port());
    long received = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_CAINFO, Pki().CaFile().c_str());
    // Every exchange a full handshake, as the program and the plain client make it:
    // libcurl would otherwise resume the previous TLS session.
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, BODY);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/4.0");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CountReply);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
    auto exchange = [&]() -> long {
        received = 0;
        const CURLcode result = curl_easy_perform(curl);
        // The proxy's "200 Connection established" reaches the header callback too.
        return result == CURLE_OK ? received - static_cast<long>(strlen("HTTP/1.1 200 Connection established\r\n\r\n"))
                                  : -1;
    };
    if (CheckHttpsOnce(state, exchange, std::string())) {
        for (auto _ : state)
            benchmark::DoNotOptimize(exchange());
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
}

BENCHMARK(BM_Exchange_Program)->Name("exchange/program")->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_Exchange_Blocking)->Name("exchange/program_blocking")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Exchange_Posix)->Name("exchange/posix")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Exchange_PosixOnLoop)->Name("exchange/posix_on_loop")->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_Exchange_Curl)->Name("exchange/libcurl")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Https_Program)->Name("exchange_https/program")->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_Https_OpenSsl)->Name("exchange_https/openssl")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Https_Curl)->Name("exchange_https/libcurl")->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        fprintf(stderr, "cannot initialise the toolkit\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSocketBase::Initialize();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!Peer().Listening()) {
        fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    try {
        if (!TlsPeer().Listening()) {
            fprintf(stderr, "the TLS peer cannot listen on 127.0.0.1 with its certificate\n");
            return 1;
        }
    } catch (const std::runtime_error& error) {
        fprintf(stderr, "cannot make the test certificates: %s\n", error.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    wxSocketBase::Shutdown();
    return 0;
}
