/*
 * Drives each connection as a chain of asynchronous steps on one loop thread: plain CONNECT head,
 * fixed 200, TLS handshake, request, reply, shutdown. A step starts the next only on success;
 * after an error no handler is left to hold the session, so it is destroyed and its socket closes.
 * The constructor finishes all setup before it starts the thread, and from then on callers share
 * only atomics and mutex-guarded strings with it.
 */
#include "bench_tls_peer.h"

#include "bench_peer.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

const char ESTABLISHED[] = "HTTP/1.1 200 Connection established\r\n\r\n";

} // namespace

// Sessions and the loop thread refer to this object, so it must outlive the thread. The io member
// stands first because the acceptor is built on it and must be destroyed before it.
struct dkBenchTlsPeer::Impl
{
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor{io};
    std::string reply;
    bool listening = false;
    uint16_t port = 0;
    std::atomic<bool> record{false};
    std::atomic<long> served{0};
    std::mutex mutex;
    std::string lastConnect;
    std::string lastRequest;
    std::thread thread;

    void Accept();
};

namespace {

// One connection from its CONNECT to its close; it owns itself through the handlers
// that wait for it.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(dkBenchTlsPeer::Impl& peer, asio::ip::tcp::socket socket)
        : m_peer(peer), m_stream(std::move(socket), peer.tls)
    {
    }

    void Start()
    {
        // Accept() keeps no pointer to the session, so without this capture it would be gone as
        // soon as Start() returned.
        auto self = shared_from_this();
        // The read may take in bytes past the blank line, and those stay in m_head instead of
        // reaching the TLS stream. A client therefore has to wait for the 200 before it sends its
        // first TLS byte.
        asio::async_read_until(m_stream.next_layer(), asio::dynamic_buffer(m_head), "\r\n\r\n",
                               [this, self](const asio::error_code& error, size_t) {
                                   if (!error)
                                       Establish();
                               });
    }

private:
    void Establish()
    {
        auto self = shared_from_this();
        // The array's terminating NUL is left out; the client would take it for the first byte of
        // the TLS answer.
        asio::async_write(m_stream.next_layer(), asio::buffer(ESTABLISHED, sizeof ESTABLISHED - 1),
                          [this, self](const asio::error_code& error, size_t) {
                              if (!error)
                                  Handshake();
                          });
    }

    void Handshake()
    {
        auto self = shared_from_this();
        m_stream.async_handshake(asio::ssl::stream_base::server, [this, self](const asio::error_code& error) {
            if (!error)
                Read();
        });
    }

    void Read()
    {
        auto self = shared_from_this();
        m_stream.async_read_some(asio::buffer(m_chunk), [this, self](const asio::error_code& error, size_t n) {
            if (error)
                return;
            m_request.append(m_chunk, n);
            if (dkBenchRequestLength(m_request) == 0)
                Read();
            else
                Answer();
        });
    }

    void Answer()
    {
        // Both strings change under one lock and before the reply is sent, so a client that has
        // its reply finds its own data recorded.
        if (m_peer.record) {
            std::lock_guard<std::mutex> lock(m_peer.mutex);
            m_peer.lastConnect = m_head;
            m_peer.lastRequest = m_request;
        }
        auto self = shared_from_this();
        // The buffer only points at the shared reply, which stays unchanged once the thread runs,
        // so no session needs a copy.
        asio::async_write(m_stream, asio::buffer(m_peer.reply), [this, self](const asio::error_code& error, size_t) {
            if (error)
                return;
            // Counted after the write completes, so a client can hold the full reply a moment
            // before Served() rises.
            ++m_peer.served;
            // close_notify goes out at once; the wait for the client's own ends with
            // its close_notify or its close, whichever comes.
            m_stream.async_shutdown([self](const asio::error_code&) {});
        });
    }

    dkBenchTlsPeer::Impl& m_peer;
    asio::ssl::stream<asio::ip::tcp::socket> m_stream;
    std::string m_head;
    std::string m_request;
    char m_chunk[16384];
};

} // namespace

void dkBenchTlsPeer::Impl::Accept()
{
    // One accept is kept pending, which also gives the loop work so that run() does not return.
    // Errors other than an abort re-arm it too, so one failed connection does not end the service.
    acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted)
            return;
        if (!error) {
            // Nagle's algorithm could hold back small writes until earlier ones are acknowledged
            // and add that wait to the measured times.
            socket.set_option(asio::ip::tcp::no_delay(true));
            std::make_shared<Session>(*this, std::move(socket))->Start();
        }
        Accept();
    });
}

dkBenchTlsPeer::dkBenchTlsPeer(const std::string& certFile, const std::string& keyFile, std::string reply)
    : m_impl(std::make_unique<Impl>())
{
    Impl& peer = *m_impl;
    peer.reply = std::move(reply);
    asio::error_code error;
    // The certificate goes first: OpenSSL compares the key with the one already loaded and reports
    // a mismatch as an error.
    peer.tls.use_certificate_chain_file(certFile, error);
    if (!error)
        peer.tls.use_private_key_file(keyFile, asio::ssl::context::pem, error);
    if (error)
        return;
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    peer.acceptor.open(loopback.protocol(), error);
    if (!error)
        peer.acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    if (!error)
        peer.acceptor.bind(loopback, error);
    if (!error)
        peer.acceptor.listen(4096, error);
    if (error)
        return;
    peer.port = peer.acceptor.local_endpoint().port();
    peer.listening = true;
    // The first accept is queued before the thread starts, because run() returns at once when it
    // has no work.
    peer.Accept();
    peer.thread = std::thread([&peer] { peer.io.run(); });
}

dkBenchTlsPeer::~dkBenchTlsPeer()
{
    // Stopping the loop drops every session with it; nothing waits on them.
    m_impl->io.stop();
    // There is no thread to join when the constructor gave up early.
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

bool dkBenchTlsPeer::Listening() const { return m_impl->listening; }
uint16_t dkBenchTlsPeer::Port() const { return m_impl->port; }
void dkBenchTlsPeer::Record(bool on) { m_impl->record = on; }
long dkBenchTlsPeer::Served() const { return m_impl->served; }

// This and LastRequest() lock separately, so while connections are being served two calls may
// return data of different ones.
std::string dkBenchTlsPeer::LastConnect()
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->lastConnect;
}

std::string dkBenchTlsPeer::LastRequest()
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->lastRequest;
}
