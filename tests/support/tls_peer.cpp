/*
 * Serves scripted TLS connections on loopback and records what each client sent. The constructor
 * prepares one server context for all connections and then starts the listener, which runs Serve
 * for each connection on a thread of its own. Serve either acts out the script's fault on the raw
 * socket or passes the connection to ServeTls for a real handshake, request and reply. The
 * handlers share the connection records and the done counter under one mutex, and the accessors
 * copy from them under the same lock. WaitForRequests lets a test wait for that counter.
 */
#include "support/tls_peer.h"

#include "support/loopback_peer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

constexpr int STEP_MS = 5000;      // bound on each handshake, read or write
constexpr int KEEP_OPEN_MS = 60000; // closeAfterReply false: the client or Stop ends it first
constexpr int DRAIN_MS = 1000;

// The length of a whole TLS record at the start of bytes, or 0 while it has not
// fully arrived.
size_t WholeRecord(const std::string& bytes)
{
    if (bytes.size() < 5)
        return 0;
    // The record header is five bytes, the last two being the payload length, high byte first.
    // Bytes 0x02 0x00 there give 5 + 512 = 517, so 516 bytes received still return 0. The casts
    // keep a byte above 0x7F from counting as negative.
    const size_t length = 5 + (static_cast<unsigned char>(bytes[3]) << 8) + static_cast<unsigned char>(bytes[4]);
    return bytes.size() >= length ? length : 0;
}

const SSL_METHOD* ServerMethod(dkTlsPeerVersions versions)
{
    // A method for one version answers every hello in that version, as a server
    // from before TLS 1.2 does; the version-flexible method would refuse a hello
    // whose supported_versions lists only newer ones. The library keeps these
    // methods for exactly that, but marks them deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    switch (versions) {
    case dkTlsPeerVersions::OnlyTls10: return TLSv1_server_method();
    case dkTlsPeerVersions::OnlyTls11: return TLSv1_1_server_method();
    case dkTlsPeerVersions::Current:
    // The constructor narrows this one to TLS 1.0 through the protocol limits instead.
    case dkTlsPeerVersions::CappedAtTls10: break;
    }
#pragma GCC diagnostic pop
    return TLS_server_method();
}

} // namespace

struct dkTlsPeer::Context
{
    SSL_CTX* ctx = nullptr;
    // Also frees the context when the peer's constructor throws, as the member holding it is
    // already built. SSL_CTX_free accepts null.
    ~Context() { SSL_CTX_free(ctx); }
};

dkTlsPeer::dkTlsPeer(dkTlsPeerScript script) : m_script(std::move(script)), m_context(std::make_unique<Context>())
{
    m_context->ctx = SSL_CTX_new(ServerMethod(m_script.versions));
    // OpenSSL 3 does not negotiate TLS 1.0 or 1.1 above security level 0.
    if (m_context->ctx && m_script.versions != dkTlsPeerVersions::Current)
        SSL_CTX_set_security_level(m_context->ctx, 0);
    if (m_context->ctx && m_script.versions == dkTlsPeerVersions::CappedAtTls10) {
        SSL_CTX_set_min_proto_version(m_context->ctx, TLS1_VERSION);
        SSL_CTX_set_max_proto_version(m_context->ctx, TLS1_VERSION);
    }
    // The certificate goes in before the key, because OpenSSL checks a key against the certificate
    // already loaded.
    if (!m_context->ctx ||
        SSL_CTX_use_certificate_chain_file(m_context->ctx, m_script.certificate.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context->ctx, m_script.certificate.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        char reason[256] = "";
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        ERR_clear_error();
        throw std::runtime_error("TLS peer: cannot use " + m_script.certificate.cert + ": " + reason);
    }
    // Started last: a handler may run at once and needs the finished context, and a throw above
    // leaves no thread behind.
    m_listener.Start([this](int fd, size_t index) { Serve(fd, index); });
}

dkTlsPeer::~dkTlsPeer()
{
    m_listener.Stop();
}

std::string dkTlsPeer::Address() const
{
    return "127.0.0.1:" + std::to_string(Port());
}

std::vector<std::string> dkTlsPeer::Requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> requests;
    for (const Connection& c : m_connections)
        requests.push_back(c.request);
    return requests;
}

std::vector<std::string> dkTlsPeer::ServerNames()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const Connection& c : m_connections)
        names.push_back(c.serverName);
    return names;
}

std::vector<bool> dkTlsPeer::Handshakes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<bool> handshakes;
    for (const Connection& c : m_connections)
        handshakes.push_back(c.handshake);
    return handshakes;
}

// Counts connections whose request phase is over, failed handshakes included, so a true result
// does not mean that n requests arrived whole.
bool dkTlsPeer::WaitForRequests(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_done >= n; });
}

void dkTlsPeer::Record(size_t index, const std::function<void(Connection&)>& change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Handler threads may get here out of order: if index 2 records first, the list grows to three
    // and 0 and 1 stay default until their turn. Growing can move the entries, so a reference is
    // good only under the lock. The change runs with the lock held and must not call Record.
    if (m_connections.size() <= index)
        m_connections.resize(index + 1);
    change(m_connections[index]);
}

void dkTlsPeer::RequestDone()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_done;
    }
    m_changed.notify_all();
}

void dkTlsPeer::Serve(int fd, size_t index)
{
    // Gives a client that never sends a byte its entry too.
    Record(index, [](Connection&) {});
    const auto readSome = [&](int timeoutMs) {
        char chunk[4096];
        if (!m_listener.Wait(fd, POLLIN, timeoutMs))
            return false;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        Record(index, [&](Connection& c) { c.request.append(chunk, static_cast<size_t>(n)); });
        return true;
    };

    switch (m_script.fault) {
    case dkTlsFault::Normal:
        ServeTls(fd, index);
        return;
    case dkTlsFault::NoHandshake:
        // A client that leaves without sending anything is not counted as done.
        if (readSome(STEP_MS))
            RequestDone();
        while (readSome(KEEP_OPEN_MS)) {
        }
        return;
    case dkTlsFault::ResetInHandshake: {
        std::string hello;
        // The hello may come in several pieces, so reading goes on until its first record is
        // whole. readSome has released the mutex by the time it returns, so taking it here cannot
        // deadlock.
        while (WholeRecord(hello) == 0 && readSome(STEP_MS)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            hello = m_connections[index].request;
        }
        RequestDone();
        dkResetOnClose(fd);
        return;
    }
    case dkTlsFault::PlainHttp:
        readSome(STEP_MS);
        RequestDone();
        dkSendAll(fd, m_script.reply);
        // Closing with unread bytes would reset the connection: let the client close.
        shutdown(fd, SHUT_WR);
        while (readSome(DRAIN_MS)) {
        }
        return;
    }
}

void dkTlsPeer::ServeTls(int fd, size_t index)
{
    // Non-blocking, so that OpenSSL hands back control instead of blocking and the waiting happens
    // in the listener's Wait, which Stop can end.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    SSL* ssl = SSL_new(m_context->ctx);
    SSL_set_fd(ssl, fd);
    // Runs one OpenSSL call on the non-blocking socket until it is done or fails,
    // waiting for what it asks for.
    const auto drive = [&](const std::function<int()>& step, int timeoutMs) {
        // One deadline covers all retries of a call: with 5000 ms allowed and 1200 ms spent, the
        // next wait gets at most 3800 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int rc = step();
            if (rc > 0)
                return rc;
            const int error = SSL_get_error(ssl, rc);
            // The event comes from the error, not from the kind of call, since a TLS read may need
            // to write and the reverse. Any other error, a clean close included, gives 0 and ends
            // the call.
            const short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (events == 0 || left.count() <= 0 || !m_listener.Wait(fd, events, static_cast<int>(left.count())))
                return 0;
        }
    };

    bool complete = false;
    if (drive([&] { return SSL_accept(ssl); }, STEP_MS) > 0) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        Record(index, [&](Connection& c) {
            c.handshake = true;
            c.serverName = name ? name : "";
        });
        std::string request;
        char chunk[4096];
        while (!complete) {
            const int n = drive([&] { return SSL_read(ssl, chunk, sizeof chunk); }, STEP_MS);
            if (n <= 0)
                break;
            request.append(chunk, static_cast<size_t>(n));
            // Recorded after every read, so a client that stops halfway still leaves what it sent.
            Record(index, [&](Connection& c) { c.request = request; });
            complete = dkRequestComplete(request);
        }
    }
    // Comes before the reply, so a waiting test can wake while the reply is still unsent.
    RequestDone();
    if (complete) {
        const std::string& reply = m_script.reply;
        if (!reply.empty())
            drive([&] { return SSL_write(ssl, reply.data(), static_cast<int>(reply.size())); }, STEP_MS);
        char chunk[4096];
        if (!m_script.closeAfterReply)
            while (drive([&] { return SSL_read(ssl, chunk, sizeof chunk); }, KEEP_OPEN_MS) > 0) {
            }
        // Sends the closing alert without waiting for the client's; the raw reads below then
        // discard what still arrives, so that closing does not reset the connection and cost the
        // client its reply.
        SSL_shutdown(ssl);
        shutdown(fd, SHUT_WR);
        while (m_listener.Wait(fd, POLLIN, DRAIN_MS) && recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
    }
    SSL_free(ssl);
    // The error queue belongs to the thread, so leftovers would outlive this connection's SSL
    // object.
    ERR_clear_error();
}
