#pragma once

#include "support/peer_listener.h"
#include "support/test_pki.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How a dkTlsPeer treats every connection.
enum class dkTlsFault
{
    Normal,            // handshake, one complete request read, the reply, close_notify, close
    NoHandshake,       // accepts and reads, never says a word
    ResetInHandshake,  // reads the ClientHello, then resets the connection
    PlainHttp,         // a plain-HTTP server spoken TLS to: answers the first bytes with the reply, unencrypted
};

// Which protocol versions a dkTlsPeer speaks. All but Current run at security
// level 0, without which the library refuses TLS 1.0 and 1.1 signatures.
enum class dkTlsPeerVersions
{
    Current,       // the library's range
    OnlyTls10,     // a server that knows no newer version: every hello is answered in TLS 1.0
    OnlyTls11,     // the same with TLS 1.1
    CappedAtTls10, // today's library limited to TLS 1.0: a hello that offers only newer versions
                   // gets a protocol_version alert and nothing else
};

struct dkTlsPeerScript
{
    dkPemFiles certificate;                 // the chain and key the peer shows
    std::string reply;                      // sent once the request is complete (PlainHttp: at once)
    dkTlsFault fault = dkTlsFault::Normal;
    bool closeAfterReply = true;            // Normal: false keeps the connection open until the client closes
    dkTlsPeerVersions versions = dkTlsPeerVersions::Current;
};

// A TLS origin server on 127.0.0.1 for tests, serving any number of connections at
// once, each on a thread of its own. It records what each connection brought: the
// decrypted request (the raw bytes for NoHandshake and PlainHttp) and the server
// name the client sent. It throws std::runtime_error when its certificate cannot
// be loaded. Every wait is short; the destructor stops and joins everything.
class dkTlsPeer
{
public:
    explicit dkTlsPeer(dkTlsPeerScript script);
    ~dkTlsPeer();
    dkTlsPeer(const dkTlsPeer&) = delete;
    dkTlsPeer& operator=(const dkTlsPeer&) = delete;

    uint16_t Port() const { return m_listener.Port(); }
    std::string Address() const; // "127.0.0.1:PORT"
    int Accepted() const { return m_listener.Accepted(); }

    // Per connection, in the order accepted.
    std::vector<std::string> Requests();
    std::vector<std::string> ServerNames(); // "" where the client sent none
    std::vector<bool> Handshakes();         // whether the handshake completed

    // Waits (bounded) until n connections are done with reading their request (with
    // a fault: have read what they read before they misbehave).
    bool WaitForRequests(int n, int timeoutMs);

private:
    struct Connection
    {
        std::string request;
        std::string serverName;
        bool handshake = false;
    };

    void Serve(int fd, size_t index);
    void ServeTls(int fd, size_t index);
    void Record(size_t index, const std::function<void(Connection&)>& change);
    void RequestDone();

    dkTlsPeerScript m_script;
    struct Context;
    std::unique_ptr<Context> m_context;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Connection> m_connections;
    int m_done = 0;
    dkPeerListener m_listener; // last: it goes first, before the state its handlers use
};
