/*
 * Runs a whole TLS handshake in memory: the constructor builds a server context and two SSL
 * objects joined by a BIO pair, so what one side writes the other reads. Handshake then steps the
 * two by turns in one thread, each giving way with WANT_READ when it needs bytes the other has not
 * produced yet. Both sides share OpenSSL's per-thread error queue, so clearing and taking errors
 * at the right moment decides whose error is reported.
 */
#include "support/tls_memory_pair.h"

#include "wire/tls_client.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdexcept>

dkTlsMemoryPair::dkTlsMemoryPair(SSL_CTX* clientContext, const dkPemFiles& serverCertificate, int serverMaxVersion)
{
    m_serverContext = SSL_CTX_new(TLS_server_method());
    if (!m_serverContext ||
        SSL_CTX_use_certificate_chain_file(m_serverContext, serverCertificate.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_serverContext, serverCertificate.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        (serverMaxVersion != 0 && SSL_CTX_set_max_proto_version(m_serverContext, serverMaxVersion) != 1)) {
        const std::string reason = dkTakeTlsError();
        // A constructor that throws gets no destructor call, so the context is freed here;
        // SSL_CTX_free accepts null.
        SSL_CTX_free(m_serverContext);
        throw std::runtime_error("memory TLS server: " + reason);
    }
    m_client = SSL_new(clientContext);
    m_server = SSL_new(m_serverContext);
    BIO* clientEnd = nullptr;
    BIO* serverEnd = nullptr;
    BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0);
    // Given one BIO for both directions, the SSL object owns it, so SSL_free also releases that
    // end.
    SSL_set_bio(m_client, clientEnd, clientEnd);
    SSL_set_bio(m_server, serverEnd, serverEnd);
    SSL_set_connect_state(m_client);
    SSL_set_accept_state(m_server);
}

dkTlsMemoryPair::~dkTlsMemoryPair()
{
    SSL_free(m_client);
    SSL_free(m_server);
    SSL_CTX_free(m_serverContext);
}

bool dkTlsMemoryPair::Handshake()
{
    bool clientDone = false;
    bool serverDone = false;
    // Each round moves at least one flight; a handshake needs a handful.
    for (int round = 0; round < 20 && !(clientDone && serverDone); ++round) {
        if (!clientDone) {
            // An entry left in the queue would make SSL_get_error report a failure where the
            // client merely wants more bytes.
            ERR_clear_error();
            const int rc = SSL_do_handshake(m_client);
            if (rc == 1) {
                clientDone = true;
            } else if (SSL_get_error(m_client, rc) != SSL_ERROR_WANT_READ) {
                m_clientError = dkTakeTlsError();
                return false;
            }
        }
        if (!serverDone) {
            const int rc = SSL_do_handshake(m_server);
            if (rc == 1)
                serverDone = true;
            else if (SSL_get_error(m_server, rc) != SSL_ERROR_WANT_READ) {
                // Drops the server's own error, so that the one taken next is the client's.
                ERR_clear_error();
                // The client reads the server's alert and fails with its own reason.
                if (!clientDone && SSL_do_handshake(m_client) != 1)
                    m_clientError = dkTakeTlsError();
                return false;
            }
        }
    }
    return clientDone && serverDone;
}

dkClientContext::dkClientContext() : m_ctx(SSL_CTX_new(TLS_client_method()))
{
}

dkClientContext::~dkClientContext()
{
    SSL_CTX_free(m_ctx);
}
