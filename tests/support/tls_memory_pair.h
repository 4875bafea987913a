#pragma once

#include "support/test_pki.h"

#include <openssl/types.h>

#include <string>

// A client and a server SSL object joined in memory by a BIO pair: a whole TLS
// handshake without a socket. The server shows the given certificate; the client
// is made from a context the test has set up as it wants.
class dkTlsMemoryPair
{
public:
    // serverMaxVersion: the newest protocol the server agrees to (TLS1_2_VERSION,
    // ...); 0 for the library's choice. Throws std::runtime_error when the server's
    // certificate cannot be loaded.
    dkTlsMemoryPair(SSL_CTX* clientContext, const dkPemFiles& serverCertificate, int serverMaxVersion = 0);
    ~dkTlsMemoryPair();
    dkTlsMemoryPair(const dkTlsMemoryPair&) = delete;
    dkTlsMemoryPair& operator=(const dkTlsMemoryPair&) = delete;

    SSL* Client() const { return m_client; }
    SSL* Server() const { return m_server; }

    // Moves the handshake's bytes back and forth until both sides are done (true) or
    // one has failed (false).
    bool Handshake();
    // The error the client's handshake ended with (dkTakeTlsError), "" while none.
    const std::string& ClientError() const { return m_clientError; }

private:
    SSL_CTX* m_serverContext = nullptr;
    SSL* m_client = nullptr;
    SSL* m_server = nullptr;
    std::string m_clientError;
};

// A client context (TLS_client_method) owned by the test.
class dkClientContext
{
public:
    dkClientContext();
    ~dkClientContext();
    dkClientContext(const dkClientContext&) = delete;
    dkClientContext& operator=(const dkClientContext&) = delete;
    SSL_CTX* Get() const { return m_ctx; }

private:
    SSL_CTX* m_ctx = nullptr;
};
