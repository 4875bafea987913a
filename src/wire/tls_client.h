#pragma once

#include <openssl/types.h>

#include <string>
#include <string_view>

// TLS as the program speaks it to a server, set up in one place for Send and for
// the list check. Both functions work on OpenSSL's own handles, so they serve an
// asio::ssl::context / asio::ssl::stream (pass native_handle()) as well as SSL
// objects over memory BIOs.

enum class dkTlsVerify
{
    Peer, // the handshake fails unless the certificate is trusted and covers the host
    Off,  // the handshake goes on whatever the certificate is; the result is still recorded
};

// The protocol versions a client agrees to.
enum class dkTlsVersions
{
    Modern, // TLS 1.2 and newer, at the library's own security level
    Legacy, // TLS 1.0 and newer, at security level 0: the signatures TLS 1.0 and 1.1 make
            // (MD5 and SHA-1) are refused at any higher level
};

// Sets up ctx, made for a client (TLS_client_method(), asio's tls_client): the
// system's trusted certificates, extraCaFile (PEM) as well unless it is empty,
// whether a failed verification ends the handshake, and the protocol versions.
// Returns "" when all is set, or a sentence saying what failed (a CA file that
// cannot be read or holds no certificate). Call it before any SSL object (or asio
// stream) is made from ctx: each copies the context's settings when it is made,
// and so learns to note the version the server answers with (dkExplainTlsFailure).
std::string dkSetUpTlsClient(SSL_CTX* ctx, dkTlsVerify verify, const std::string& extraCaFile,
                             dkTlsVersions versions = dkTlsVersions::Modern);

// Sets up one connection to host (a name, an IPv4 literal or an IPv6 literal, with
// or without brackets): the name is sent as SNI (never an address, as RFC 6066
// asks) and the certificate must cover it (a DNS entry, or an IP entry for an
// address). The expected name is set even with dkTlsVerify::Off, so that the
// verification result says whether the certificate would have been accepted.
// Returns "" or a sentence saying what failed.
std::string dkSetUpTlsConnection(SSL* ssl, std::string_view host);

// Why a handshake failed, as the user reads it.
enum class dkTlsFailureKind
{
    HandshakeFailed,       // the library's reason: no common protocol, not TLS, cut short, ...
    CertificateNotTrusted, // the handshake was ended because the certificate failed verification
};

struct dkTlsFailure
{
    dkTlsFailureKind kind = dkTlsFailureKind::HandshakeFailed;
    std::string reason;
};

// Explains a failed handshake on ssl, made from a context dkSetUpTlsClient set up:
// a server that answered with a version older than the client agrees to ("the
// server offers only TLS 1.0"), or that answered the hello with nothing but a
// protocol_version alert ("the server does not offer TLS 1.2 or newer"); a failed
// verification that ended it (the verifier's reason, "certificate has expired");
// else libraryReason, the error the caller got (asio's error_code::message(), or
// dkTakeTlsError()).
dkTlsFailure dkExplainTlsFailure(const SSL* ssl, const std::string& libraryReason);

// The oldest error OpenSSL queued on this thread as "reason (library)", the way
// asio's error category words it, and the queue emptied; "" when none was queued.
std::string dkTakeTlsError();
