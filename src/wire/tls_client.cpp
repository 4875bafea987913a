/*
 * Prepares OpenSSL for a TLS client and puts its errors into words. dkSetUpTlsClient sets the
 * trusted certificates and verify mode on a context; dkSetUpTlsConnection then ties one connection
 * to the host its certificate must match, and has to run before the handshake. Both return an
 * empty string on success. OpenSSL's error queue is shared by all calls on a thread, so both clear
 * it first and dkTakeTlsError empties it after reading.
 */
#include "wire/tls_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

// Codes without a registered reason text fall back to OpenSSL's generic numeric form.
std::string ErrorText(unsigned long error)
{
    const char* reason = ERR_reason_error_string(error);
    if (!reason) {
        char text[256] = "";
        ERR_error_string_n(error, text, sizeof text);
        return text;
    }
    std::string result = reason;
    if (const char* library = ERR_lib_error_string(error))
        result.append(" (").append(library).append(")");
    return result;
}

// "[::1]" as a host names the address ::1.
std::string WithoutBrackets(std::string_view host)
{
    // "[]" becomes empty here, which dkSetUpTlsConnection then rejects.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::string(host);
}

} // namespace

std::string dkTakeTlsError()
{
    // Takes the oldest entry and drops the others, so they cannot be reported for a later call.
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    return error == 0 ? std::string() : ErrorText(error);
}

std::string dkSetUpTlsClient(SSL_CTX* ctx, dkTlsVerify verify, const std::string& extraCaFile)
{
    ERR_clear_error();
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        return "cannot use the system's trusted certificates: " + dkTakeTlsError();
    if (!extraCaFile.empty() && SSL_CTX_load_verify_file(ctx, extraCaFile.c_str()) != 1)
        return "cannot load the CA file " + extraCaFile + ": " + dkTakeTlsError();
    // The library's own verifier is kept (no callback): its result carries the
    // reason a certificate failed, which the summary shows.
    SSL_CTX_set_verify(ctx, verify == dkTlsVerify::Peer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    return {};
}

std::string dkSetUpTlsConnection(SSL* ssl, std::string_view host)
{
    ERR_clear_error();
    const std::string name = WithoutBrackets(host);
    if (name.empty() || name.find('\0') != std::string::npos)
        return "the host name is empty or holds a NUL byte";
    // Owned by ssl, so it must not be freed here.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // An address is expected among the certificate's IP entries; anything that does
    // not read as one is a name.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1)
        return {};
    // The failed address attempt may have queued an error. Only names get this far, so no server
    // name is sent for an address.
    ERR_clear_error();
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1)
        return "cannot send " + name + " as the server name: " + dkTakeTlsError();
    // Refuses wildcards that cover part of a label, such as "w*.example.com"; "*.example.com"
    // still matches.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, name.c_str()) != 1)
        return "cannot expect " + name + " in the certificate: " + dkTakeTlsError();
    return {};
}

dkTlsFailure dkExplainTlsFailure(const SSL* ssl, const std::string& libraryReason)
{
    dkTlsFailure failure;
    // The result counts only when the peer is verified: with verification off, a certificate error
    // may be recorded although it did not stop the handshake.
    const long result = SSL_get_verify_result(ssl);
    if ((SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0 && result != X509_V_OK) {
        failure.kind = dkTlsFailureKind::CertificateNotTrusted;
        failure.reason = X509_verify_cert_error_string(result);
        return failure;
    }
    failure.kind = dkTlsFailureKind::HandshakeFailed;
    failure.reason = libraryReason;
    return failure;
}
